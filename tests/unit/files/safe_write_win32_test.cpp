// The safe rewrite on Windows: attributes kept, read-only files refused,
// readers that never block a replace, and paths the narrow calls could not
// reach (past MAX_PATH, or a current folder outside the ANSI code page).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/stream_rows.h"
#include "files/file_handle.h"
#include "files/file_operations.h"
#include "platform/diagnostics.h"
#include "profile/profile_file.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using RawLayer::ProfileFailure;
using RawLayer::ProfileFile;
using RawLayer::RawString;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

const std::string kFirst = "[Common]\r\nProgram=Quillory\r\n\r\n";
const std::string kStored = kFirst + "[SaveClip]\r\nt=x\r\n\r\n";

bool Store(const RawString& path, ProfileFile* result = nullptr) {
    ProfileFile profile(path);
    const bool stored = RawLayer::WriteValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("x"));
    if (result != nullptr) {
        *result = profile;
    }
    return stored;
}

std::string Load(const RawString& path) {
    ProfileFile profile(path);
    return BytesOf(RawLayer::ReadValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("-")));
}

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.wstring().c_str()); }

bool NoTemporaries(const ScratchFolder& folder) {
    for (const auto& entry : fs::directory_iterator(folder.Path(""))) {
        if (entry.path().extension() == ".tmp") {
            return false;
        }
    }
    return true;
}

// The system's own answer for the file at path, beside the program's.
bool SystemIdentity(const fs::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool got = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return got;
}

// A file's volume is asked once per open handle; a handle closed and its
// value given to a file elsewhere (under Wine the temporary folder and the
// program's folder are two drives) must not answer with the old volume. The
// volume a handle gives is the one its path gives, and files on volumes the
// system tells apart are told apart.
TEST(FileIdentity, EveryOpenAnswersForItsOwnFile) {
    ScratchFolder folder;
    folder.Write("a.txt", "abc");
    wchar_t program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
    const fs::path paths[] = {folder.Path("a.txt"), fs::path(program)};
    BY_HANDLE_FILE_INFORMATION info[2];
    std::uint64_t volumes[2] = {};
    for (int round = 0; round < 4; ++round) {
        const int which = round % 2;
        const fs::path& path = paths[which];
        SCOPED_TRACE(path.u8string());
        ASSERT_TRUE(SystemIdentity(path, info[which]));
        const std::uint64_t index = static_cast<std::uint64_t>(info[which].nFileIndexHigh) << 32 |
                                    info[which].nFileIndexLow;
        RawLayer::FileHandle handle;
        ASSERT_TRUE(handle.OpenForReading(Utf8(path.u8string())));
        Platform::FileIdentity identity;
        for (int again = 0; again < 2; ++again) {
            ASSERT_TRUE(handle.Identity(identity));
            EXPECT_EQ(identity.index, index);
            EXPECT_EQ(identity.size, static_cast<std::uint64_t>(info[which].nFileSizeHigh) << 32 |
                                         info[which].nFileSizeLow);
        }
        handle.Close();
        Platform::FileIdentity named;
        ASSERT_TRUE(RawLayer::PathIdentity(Utf8(path.u8string()), named));
        EXPECT_EQ(named.volume, identity.volume);
        EXPECT_EQ(named.index, index);
        if (round >= 2) {
            EXPECT_EQ(identity.volume, volumes[which]);
        }
        volumes[which] = identity.volume;
    }
    if (info[0].dwVolumeSerialNumber != info[1].dwVolumeSerialNumber) {
        EXPECT_NE(volumes[0], volumes[1]);
    }
}

TEST(SafeWrite, HiddenAndSystemAttributesAreKept) {
    for (const std::string name : {"p.ini", "out.txt"}) {
        SCOPED_TRACE(name);
        const ScratchFolder folder;
        folder.Write(name, kFirst);
        const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
        ASSERT_TRUE(SetFileAttributesW(folder.Path(name).wstring().c_str(), kept));
        ASSERT_TRUE(name == "p.ini" ? Store(folder.PathOf(name))
                                    : Quillory::WriteStreamOutput(Utf8("new"), folder.PathOf(name)));
        EXPECT_EQ(AttributesOf(folder.Path(name)) & kept, kept);
        EXPECT_EQ(folder.Read(name), name == "p.ini" ? kStored : "new");
        SetFileAttributesW(folder.Path(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(SafeWrite, ReadOnlyFilesAreRefusedAndLeaveNoTemporary) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst);
    folder.Write("out.txt", "old");
    for (const char* name : {"p.ini", "out.txt"}) {
        ASSERT_TRUE(
            SetFileAttributesW(folder.Path(name).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    }
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_FALSE(Store(folder.PathOf("p.ini"), &profile));
    EXPECT_EQ(profile.failure, ProfileFailure::ReadOnly);
    std::string lines;
    Platform::CaptureFailuresForTesting(&lines);
    EXPECT_FALSE(Quillory::WriteStreamOutput(Utf8("new"), folder.PathOf("out.txt")));
    Platform::CaptureFailuresForTesting(nullptr);
    EXPECT_NE(lines.find("it is read-only"), std::string::npos) << lines;
    EXPECT_EQ(folder.Read("p.ini"), kFirst);
    EXPECT_EQ(folder.Read("out.txt"), "old");
    EXPECT_TRUE(NoTemporaries(folder));
    for (const char* name : {"p.ini", "out.txt"}) {
        SetFileAttributesW(folder.Path(name).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(SafeWrite, ReadersNeverMakeAStoreFail) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst);
    bool storing = true;
    int reads = 0;
    // Another run reading the profile over and over, as runs do that load clips.
    std::thread reader([&] {
        while (storing) {
            EXPECT_EQ(Load(folder.PathOf("p.ini")).size(), 1u);
            ++reads;
        }
    });
    bool stored = true;
    for (int i = 0; i < 20; ++i) {
        ProfileFile profile(folder.PathOf("p.ini"));
        stored = stored && RawLayer::WriteValue(profile, Utf8("SaveClip"), Utf8("t"),
                                                Utf8(std::to_string(i % 10)));
    }
    storing = false;
    reader.join();
    EXPECT_TRUE(stored);
    EXPECT_GT(reads, 0);
    EXPECT_TRUE(NoTemporaries(folder));
}

TEST(SafeWrite, AProfileHeldWithoutSharingForAMomentIsReadOnceItIsFree) {
    const ScratchFolder folder;
    folder.Write("p.ini", kStored);
    const HANDLE holder = CreateFileW(folder.Path("p.ini").wstring().c_str(), GENERIC_READ, 0,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseHandle(holder);
    });
    // A sharing violation is someone else's moment, not a damaged profile.
    EXPECT_EQ(Load(folder.PathOf("p.ini")), "x");
    release.join();
}

TEST(SafeWrite, PathsPastMaxPathAndCurrentFoldersOutsideTheAnsiCodePage) {
    const ScratchFolder folder;
    // ASCII only: such a path goes to the system in the narrow form.
    std::string deep = folder.RootText();
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + fs::path(deep).wstring()).c_str(), nullptr));
    }
    const RawString profile = Utf8(deep + "\\p.ini");
    ASSERT_TRUE(Store(profile));
    ASSERT_TRUE(Store(profile));
    EXPECT_EQ(Load(profile), "x");
    const RawString out = Utf8(deep + "\\out.txt");
    ASSERT_TRUE(Quillory::WriteStreamOutput(Utf8("one"), out));
    ASSERT_TRUE(Quillory::WriteStreamOutput(Utf8("two"), out));

    // A folder name no ANSI code page of the West holds, as the current folder.
    const fs::path foreign = folder.Path("\xE6\x97\xA5\xE6\x9C\xAC");
    fs::create_directory(foreign);
    const fs::path previous = fs::current_path();
    fs::current_path(foreign);
    const bool first = Quillory::WriteStreamOutput(Utf8("old"), Utf8("out.txt"));
    const bool second = Quillory::WriteStreamOutput(Utf8("new"), Utf8("out.txt"));
    const bool stored = Store(Utf8("p.ini")) && Store(Utf8("p.ini"));
    fs::current_path(previous);
    EXPECT_TRUE(first && second && stored);
    EXPECT_EQ(folder.Read("\xE6\x97\xA5\xE6\x9C\xAC/out.txt"), "new");
    EXPECT_EQ(folder.Read("\xE6\x97\xA5\xE6\x9C\xAC/p.ini"), "[SaveClip]\r\nt=x\r\n\r\n");
}

TEST(SafeWrite, ALinkedProfileIsRewrittenWhereItLives) {
    const ScratchFolder folder;
    fs::create_directory(folder.Path("mine"));
    folder.Write("mine/real.ini", kFirst);
    if (!CreateSymbolicLinkW(folder.Path("p.ini").wstring().c_str(),
                             folder.Path("mine/real.ini").wstring().c_str(), 0)) {
        GTEST_SKIP() << "no symbolic link can be made here (error " << GetLastError() << ")";
    }
    const DWORD link = AttributesOf(folder.Path("p.ini"));
    if (link == INVALID_FILE_ATTRIBUTES || (link & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "the call reported a link but made none (Wine's is a stub)";
    }
    ASSERT_TRUE(Store(folder.PathOf("p.ini")));
    EXPECT_NE(AttributesOf(folder.Path("p.ini")) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(folder.Read("mine/real.ini"), kStored);
}

}  // namespace
