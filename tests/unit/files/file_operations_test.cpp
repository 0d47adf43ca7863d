#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "files/file_handle.h"
#include "files/file_operations.h"
#include "files/path_form.h"
#include "support/by_system.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

using Platform::FileError;
using RawLayer::EnsureDirectory;
using RawLayer::FileHandle;
using RawLayer::MovePath;
using RawLayer::PathAttributes;
using RawLayer::RawEncoding;
using RawLayer::RawString;
using RawLayer::ReplacePath;
using TestFiles::ScratchFolder;
using TestText::Utf8;

namespace fs = std::filesystem;

std::string ReadAll(FileHandle& file) {
    std::string bytes;
    char block[7];  // small, so that reading takes several calls
    while (file.Read(block, sizeof block) && file.LastCount() > 0) {
        bytes.append(block, file.LastCount());
    }
    return bytes;
}

// The same path in each form the operations choose a system call by.
struct PathFormCase {
    const char* label;
    RawEncoding encoding;
};

void PrintTo(const PathFormCase& row, std::ostream* out) { *out << row.label; }

class PathForms : public ::testing::TestWithParam<PathFormCase> {};

TEST_P(PathForms, WriteReadMoveReplaceThroughEveryForm) {
    const ScratchFolder folder;
    // Non-ASCII names take the wide call (or UTF-8 on POSIX) however they are given.
    const auto path = [&](const std::string& name) {
        return Utf8(folder.PathText(name)).AsEncoding(GetParam().encoding);
    };
    FileHandle file;
    ASSERT_TRUE(file.CreateForWriting(path("テスト.txt")));
    ASSERT_TRUE(file.Write("one\r\ntwo", 8));
    EXPECT_EQ(file.LastCount(), 8u);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(folder.Read("テスト.txt"), "one\r\ntwo");

    ASSERT_TRUE(file.OpenForReading(path("テスト.txt")));
    EXPECT_EQ(ReadAll(file), "one\r\ntwo");
    EXPECT_TRUE(file.Close());

    ASSERT_TRUE(MovePath(path("テスト.txt"), path("moved.txt")));
    EXPECT_FALSE(folder.Exists("テスト.txt"));
    folder.Write("new.txt", "new");
    ASSERT_TRUE(ReplacePath(path("moved.txt"), path("new.txt")));
    EXPECT_EQ(folder.Read("moved.txt"), "new");
    EXPECT_FALSE(folder.Exists("new.txt"));
    EXPECT_EQ(PathAttributes(path("moved.txt")) & Platform::kAttributeDirectory, 0u);
    EXPECT_NE(PathAttributes(path("")) & Platform::kAttributeDirectory, 0u);
    EXPECT_EQ(PathAttributes(path("new.txt")), Platform::kAttributesInvalid);
}

INSTANTIATE_TEST_SUITE_P(Files, PathForms,
                         ::testing::Values(PathFormCase{"Utf8", RawEncoding::Utf8},
                                           PathFormCase{"Wide", RawEncoding::Wide},
                                           PathFormCase{"Utf16LE", RawEncoding::Utf16LE}),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(PathForm, ThePathsOfOneCallTakeOneForm) {
    const RawString narrow = Utf8("C:\\a.ini");
    const RawString ansi = RawString::FromUnits(RawEncoding::Ansi, "b.ini", 5);
    const RawString wide = TestText::Wide(u"c.ini");
    const RawString needsWide = Utf8("\xE3\x83\x86.ini");  // テ.ini
    const RawString empty;
    struct Case {
        const char* label;
        const RawString* a;
        const RawString* b;
        const RawString* c;
        int count;
        bool wide;
    };
    const Case cases[] = {
        {"one narrow", &narrow, &empty, &empty, 1, false},
        {"one empty", &empty, &empty, &empty, 1, false},
        {"one wide", &wide, &empty, &empty, 1, true},
        {"one needing wide", &needsWide, &empty, &empty, 1, true},
        {"narrow and empty", &narrow, &empty, &empty, 2, false},
        {"empty and wide", &empty, &wide, &empty, 2, true},
        {"narrow and wide", &ansi, &wide, &empty, 2, true},
        {"narrow, narrow, needing wide", &narrow, &ansi, &needsWide, 3, true},
        {"narrow, narrow, empty", &narrow, &ansi, &empty, 3, false},
    };
    for (const Case& c : cases) {
        const RawLayer::PathForm form(*c.a, *c.b, *c.c, c.count);
        EXPECT_EQ(form.IsWide(), c.wide) << c.label;
        EXPECT_TRUE(form.IsUsable()) << c.label;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(form[i].IsWide(), c.wide) << c.label << " path " << i;
        }
    }
    const RawLayer::PathForm converted(ansi, wide, RawString(), 2);
    EXPECT_EQ(std::u16string(converted[0].wide), u"b.ini");
    EXPECT_EQ(std::u16string(converted[1].wide), u"c.ini");
    const RawLayer::PathForm utf8(needsWide);
    EXPECT_EQ(std::u16string(utf8[0].wide), u"\u30C6.ini");
}

TEST(FileHandle, CreatingEmptiesAnExistingFileAndClosingIsIdempotent) {
    const ScratchFolder folder;
    folder.Write("a.txt", "old content");
    FileHandle file;
    ASSERT_TRUE(file.CreateForWriting(folder.PathOf("a.txt")));
    EXPECT_EQ(file.Access(), Platform::kAccessWrite);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(folder.Read("a.txt"), "");
}

TEST(FileHandle, OpeningAMissingFileOrAFolderFails) {
    const ScratchFolder folder;
    FileHandle file;
    EXPECT_FALSE(file.OpenForReading(folder.PathOf("missing.txt")));
    EXPECT_EQ(file.LastError(), FileError::NotFound);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.OpenForReading(Utf8(folder.RootText())));
    EXPECT_FALSE(file.IsOpen());
    // A folder on the path that is a file.
    folder.Write("plain", "x");
    EXPECT_FALSE(file.CreateForWriting(folder.PathOf("plain/inside.txt")));
    EXPECT_FALSE(file.Read(nullptr, 0));
}

TEST(FileHandle, SeekMovesFromTheCurrentPosition) {
    const ScratchFolder folder;
    folder.Write("a.txt", "0123456789");
    FileHandle file;
    ASSERT_TRUE(file.OpenForReading(folder.PathOf("a.txt")));
    char block[4];
    ASSERT_TRUE(file.Read(block, 4));
    ASSERT_TRUE(file.Seek(-2));
    EXPECT_EQ(ReadAll(file), "23456789");
}

// On POSIX a "\\" is a character of a name: "sub\\a.txt" is a file of its own,
// never sub/a.txt; bytes that are no UTF-8 name their own file too.
TEST(FileHandle, BackslashesSeparateFoldersOnlyWhereTheSystemSaysSo) {
    const ScratchFolder folder;
    fs::create_directory(folder.Path("sub"));
    FileHandle file;
    ASSERT_TRUE(file.CreateForWriting(Utf8(folder.RootText() + "/sub\\a.txt")));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(folder.Exists("sub/a.txt"), BY_SYSTEM(true, false));
#ifndef _WIN32
    EXPECT_TRUE(folder.Exists("sub\\a.txt"));
    for (const char* name : {"caf\xE9.txt", "caf\xE8.txt"}) {
        const std::string bytes = folder.RootText() + "/" + name;
        const RawString path = RawString::FromUnits(RawEncoding::Ansi, bytes.data(),
                                                    static_cast<std::int32_t>(bytes.size()));
        ASSERT_TRUE(file.CreateForWriting(path));
        ASSERT_TRUE(file.Write(name, 4));
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(RawLayer::PathText(path), bytes);
    }
    for (const char* name : {"caf\xE9.txt", "caf\xE8.txt"}) {
        std::ifstream in(folder.RootText() + "/" + name, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(name, 4));
    }
#endif
}

TEST(FileOperations, APathHoldingAZeroUnitNamesNoFile) {
    const ScratchFolder folder;
    folder.Write("a", "a");
    for (const RawEncoding encoding : {RawEncoding::Utf8, RawEncoding::Wide}) {
        // The system would read each of these only up to the zero: "a", "b", "x", "d".
        const auto path = [&](const std::string& name) {
            return Utf8(folder.PathText("") + name).AsEncoding(encoding);
        };
        FileHandle file;
        EXPECT_FALSE(file.OpenForReading(path(std::string("a\0b", 3))));
        EXPECT_EQ(PathAttributes(path(std::string("a\0b", 3))), Platform::kAttributesInvalid);
        EXPECT_FALSE(MovePath(path("a"), path(std::string("b\0c", 3))));
        EXPECT_FALSE(file.CreateForWriting(path(std::string("x\0y", 3))));
        EXPECT_FALSE(EnsureDirectory(path(std::string("d\0e", 3))));
        EXPECT_FALSE(ReplacePath(path(std::string("a\0b", 3)), path("a")));
        RawLayer::FileLock lock;
        EXPECT_FALSE(lock.Acquire(path(std::string("l\0m", 3)), 0));
    }
    EXPECT_EQ(folder.Read("a"), "a");
    for (const char* name : {"b", "x", "d", "l"}) {
        EXPECT_FALSE(folder.Exists(name)) << name;
    }
}

// Windows takes these names as devices wherever they stand; opening one talks
// to a port, the console or the printer, and can wait for ever. POSIX has no
// such names: there each is a file like any other.
TEST(DeviceOfPath, DeviceNamesInAnyFolderAndWithAnyExtension) {
    using Platform::PathDevice;
    struct Row {
        const char* path;
        PathDevice windows;
    };
    const Row rows[] = {
        {"COM1", PathDevice::Other},
        {"aux.ini", PathDevice::Other},
        {"C:\\some\\folder\\Con.txt", PathDevice::Other},
        {"folder/lpt9.tar.gz", PathDevice::Other},
        {"prn ", PathDevice::Other},           // trailing blanks are dropped
        {"AUX .ini", PathDevice::Other},       // so are the blanks before the extension
        {"com1:", PathDevice::Other},
        {"C:com3", PathDevice::Other},         // a drive-relative name
        {"conout$", PathDevice::Other},
        {"COM\xc2\xb9", PathDevice::Other},     // COM with a superscript one
        {"\\\\.\\COM1", PathDevice::Other},
        {"\\\\.\\pipe\\name", PathDevice::Other},
        {"\\\\?\\GLOBALROOT\\Device\\Null", PathDevice::Other},
        {"NUL", PathDevice::Discard},
        {"out\\nul.txt", PathDevice::Discard},
        // Files whose names only look alike.
        {"COM10", PathDevice::None},
        {"COMX", PathDevice::None},
        {"console.ini", PathDevice::None},
        {"nul\\x.txt", PathDevice::None},    // a folder of that name is not the device
        {"x.aux", PathDevice::None},
        {"", PathDevice::None},
        {"\\\\?\\C:\\folder\\nul", PathDevice::None},  // taken as written: a file named nul
        {"\\\\server\\share\\notes.txt", PathDevice::None},
    };
    for (const Row& row : rows) {
#ifdef _WIN32
        const PathDevice expected = row.windows;
#else
        const PathDevice expected = PathDevice::None;
#endif
        for (const RawEncoding encoding : {RawEncoding::Utf8, RawEncoding::Wide}) {
            EXPECT_EQ(RawLayer::DeviceOfPath(Utf8(row.path).AsEncoding(encoding)), expected)
                << row.path;
        }
    }
}

TEST(DeviceOfPath, NoFileOperationTouchesADevice) {
#ifndef _WIN32
    GTEST_SKIP() << "POSIX names no device by its name";
#else
    TestFiles::FaultFileSystem system;
    for (const char* device : {"COM1", "aux.ini", "NUL"}) {
        const RawString path = Utf8(device);
        FileHandle file;
        EXPECT_FALSE(file.OpenForReading(path));
        EXPECT_EQ(file.LastError(), FileError::NotAFile);
        EXPECT_FALSE(file.CreateForWriting(path));
        EXPECT_EQ(file.LastError(), FileError::NotAFile);
        EXPECT_EQ(PathAttributes(path), Platform::kAttributesInvalid);
        EXPECT_FALSE(MovePath(Utf8("a.txt"), path));
        EXPECT_FALSE(ReplacePath(path, Utf8("a.txt")));
        EXPECT_FALSE(EnsureDirectory(Utf8(std::string("folder\\") + device)));
        RawLayer::FileLock lock;
        RawString lockPath = path;
        lockPath.AppendAscii(".lock");  // COM1.lock is COM1 too
        EXPECT_FALSE(lock.Acquire(lockPath, 1000));
    }
    for (const TestFiles::FaultCall call :
         {TestFiles::FaultCall::Open, TestFiles::FaultCall::Create, TestFiles::FaultCall::Move,
          TestFiles::FaultCall::Replace, TestFiles::FaultCall::Lock}) {
        EXPECT_EQ(system.Calls(call), 0) << static_cast<int>(call);
    }
    EXPECT_EQ(system.Pauses(), 0);
#endif
}

TEST(MovePath, RefusesAnExistingTargetAndLeavesBothFiles) {
    const ScratchFolder folder;
    folder.Write("from", "from");
    folder.Write("to", "to");
    EXPECT_FALSE(MovePath(folder.PathOf("from"), folder.PathOf("to")));
    EXPECT_EQ(folder.Read("from"), "from");
    EXPECT_EQ(folder.Read("to"), "to");
    EXPECT_FALSE(MovePath(folder.PathOf("missing"), folder.PathOf("other")));
    EXPECT_FALSE(folder.Exists("other"));
}

TEST(ReplacePath, AMissingReplacedFileFailsAndKeepsTheReplacement) {
    const ScratchFolder folder;
    folder.Write("new", "new");
    EXPECT_FALSE(ReplacePath(folder.PathOf("missing"), folder.PathOf("new")));
    EXPECT_EQ(folder.Read("new"), "new");
    EXPECT_FALSE(folder.Exists("missing"));
}

TEST(ReplacePath, MakesTheBackup) {
    const ScratchFolder folder;
    folder.Write("profile", "old");
    folder.Write("profile.tmp", "new");
    ASSERT_TRUE(ReplacePath(folder.PathOf("profile"), folder.PathOf("profile.tmp"),
                            folder.PathOf("profile.bak")));
    EXPECT_EQ(folder.Read("profile"), "new");
    EXPECT_EQ(folder.Read("profile.bak"), "old");
    EXPECT_FALSE(folder.Exists("profile.tmp"));
}

TEST(ReplacePath, RidesOutAReaderThatHoldsTheFileForAMoment) {
    const ScratchFolder folder;
    folder.Write("profile", "old");
    folder.Write("profile.tmp", "new");
    // Opened for reading, the file lets others read and write it but not
    // delete or rename it: on Windows the replace must wait for the close.
    FileHandle reader;
    ASSERT_TRUE(reader.OpenForReading(folder.PathOf("profile")));
    std::thread closer([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.Close();
    });
    const bool replaced = ReplacePath(folder.PathOf("profile"), folder.PathOf("profile.tmp"));
    closer.join();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(folder.Read("profile"), "new");
    EXPECT_FALSE(folder.Exists("profile.tmp"));
}

TEST(EnsureDirectory, CreatesMissingParentsAndRefusesFilesAndBareNames) {
    const ScratchFolder folder;
    EXPECT_TRUE(EnsureDirectory(folder.PathOf("a/b\\c")));
    EXPECT_TRUE(fs::is_directory(folder.Path(BY_SYSTEM("a/b/c", "a/b\\c"))));
    EXPECT_TRUE(EnsureDirectory(folder.PathOf("a")));
    EXPECT_NE(PathAttributes(folder.PathOf("a")) & Platform::kAttributeDirectory, 0u);

    folder.Write("file", "x");
    EXPECT_FALSE(EnsureDirectory(folder.PathOf("file")));
    EXPECT_FALSE(EnsureDirectory(folder.PathOf("file/below")));
    EXPECT_EQ(folder.Read("file"), "x");

    const std::string bare = "quillory-bare-name-that-does-not-exist";
    EXPECT_FALSE(EnsureDirectory(Utf8(bare)));
    EXPECT_FALSE(fs::exists(fs::u8path(bare)));
}

TEST(EnsureDirectory, FoldersAreTheUsersOwn) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows folders have no permission bits";
#else
    const ScratchFolder folder;
    ASSERT_TRUE(EnsureDirectory(folder.PathOf("x/y")));
    EXPECT_EQ(fs::status(folder.Path("x")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder.Path("x/y")).permissions(), fs::perms::owner_all);
#endif
}

TEST(FileLock, ExcludesASecondHolderUntilReleased) {
    const ScratchFolder folder;
    const RawString lockPath = folder.PathOf("profile.ini.lock");
    RawLayer::FileLock first;
    ASSERT_TRUE(first.Acquire(lockPath, 0));
    RawLayer::FileLock second;
    EXPECT_FALSE(second.Acquire(lockPath, 100));
    EXPECT_FALSE(second.IsHeld());
    first.Release();
    EXPECT_TRUE(second.Acquire(lockPath, 100));
    // A lock file in a folder that cannot exist fails at once.
    folder.Write("plain", "x");
    RawLayer::FileLock third;
    EXPECT_FALSE(third.Acquire(folder.PathOf("plain/x.lock"), 5000));
}

TEST(FileLock, AHolderThatDiesLeavesNoLockBehind) {
#ifdef _WIN32
    GTEST_SKIP() << "needs fork; Windows closes a dead process's handles, which the lock is";
#else
    const ScratchFolder folder;
    const RawString lockPath = folder.PathOf("profile.ini.lock");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        RawLayer::FileLock lock;
        const char held = lock.Acquire(lockPath, 0) ? 'y' : 'n';
        (void)!write(ready[1], &held, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    EXPECT_EQ(held, 'y');
    RawLayer::FileLock lock;
    EXPECT_FALSE(lock.Acquire(lockPath, 50));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(lock.Acquire(lockPath, 0));
#endif
}

TEST(ResolveLinkPath, FollowsLinksToTheFileTheyFinallyName) {
    const ScratchFolder folder;
    folder.Write("real.ini", "x");
    RawString target = Utf8("untouched");
    EXPECT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("real.ini"), target),
              Platform::LinkResolution::Same);
    EXPECT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("missing.ini"), target),
              Platform::LinkResolution::Same);
    EXPECT_EQ(TestText::BytesOf(target), "untouched");
#ifdef _WIN32
    GTEST_SKIP() << "links are followed by the POSIX build only";
#else
    fs::create_directory(folder.Path("store"));
    folder.Write("store/クリップ.ini", "x");
    fs::create_symlink(folder.Path("store/クリップ.ini"), folder.Path("middle.ini"));
    fs::create_symlink("middle.ini", folder.Path("profile.ini"));
    const std::string expected = fs::canonical(folder.Path("store/クリップ.ini")).u8string();
    ASSERT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("profile.ini"), target),
              Platform::LinkResolution::Resolved);
    EXPECT_EQ(target.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(TestText::BytesOf(target), expected);
    ASSERT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("profile.ini").AsEncoding(RawEncoding::Wide),
                                        target),
              Platform::LinkResolution::Resolved);
    EXPECT_EQ(TestText::BytesOf(target.AsEncoding(RawEncoding::Utf8)), expected);

    fs::create_symlink(folder.Path("nowhere.ini"), folder.Path("dangling.ini"));
    EXPECT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("dangling.ini"), target),
              Platform::LinkResolution::Dangling);
    fs::create_symlink("loop.ini", folder.Path("loop.ini"));
    EXPECT_EQ(RawLayer::ResolveLinkPath(folder.PathOf("loop.ini"), target),
              Platform::LinkResolution::Dangling);
#endif
}

}  // namespace
