// The safe rewrite against what another user or another program can do to
// the names beside a file: links, foreign files, FIFOs, devices and modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/stream_rows.h"
#include "platform/diagnostics.h"
#include "platform/posix/system_calls.h"
#include "profile/profile_file.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using RawLayer::ProfileFailure;
using RawLayer::ProfileFile;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

const std::string kFirst = "[Common]\r\nProgram=Quillory\r\n\r\n";
const std::string kStored = kFirst + "[SaveClip]\r\nt=x\r\n\r\n";
// A user that owns nothing here.
constexpr uid_t kOther = 65534;

bool Store(const ScratchFolder& folder, const std::string& name, ProfileFile* result = nullptr) {
    ProfileFile profile(folder.PathOf(name));
    const bool stored = RawLayer::WriteValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("x"));
    if (result != nullptr) {
        *result = profile;
    }
    return stored;
}

bool Output(const ScratchFolder& folder, const std::string& name, const std::string& text) {
    return Quillory::WriteStreamOutput(Utf8(text), folder.PathOf(name));
}

bool IsRoot() { return geteuid() == 0; }

struct stat StatusOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// The names in the folder that end in ".tmp".
std::vector<std::string> Temporaries(const ScratchFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path(""))) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Failure lines go to a string instead of standard error while it lives.
class CapturedFailures {
public:
    CapturedFailures() { Platform::CaptureFailuresForTesting(&lines); }
    ~CapturedFailures() { Platform::CaptureFailuresForTesting(nullptr); }
    std::string lines;
};

TEST(SafeWrite, PlantedLinksAtTheTemporaryAndLockNamesAreNotFollowed) {
    const struct {
        const char* planted;
        bool dangling;  // the link points to a name that does not exist yet
    } rows[] = {
        {"p.ini.tmp", false},
        {"p.ini.tmp", true},
        {"p.ini.lock", false},
        {"p.ini.lock", true},
        {"out.txt.tmp", false},
        {"out.txt.tmp", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.planted) + (row.dangling ? " dangling" : " to a file"));
        const ScratchFolder folder;
        folder.Write("p.ini", kFirst);
        folder.Write("out.txt", "old");
        folder.Write("victim", "precious");
        fs::create_symlink(folder.Path(row.dangling ? "created" : "victim"), folder.Path(row.planted));
        if (std::string(row.planted).rfind("out", 0) == 0) {
            ASSERT_TRUE(Output(folder, "out.txt", "new"));
            EXPECT_EQ(folder.Read("out.txt"), "new");
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.Path("out.txt"))));
        } else {
            ASSERT_TRUE(Store(folder, "p.ini"));
            EXPECT_EQ(folder.Read("p.ini"), kStored);
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder.Path("p.ini"))));
        }
        EXPECT_EQ(folder.Read("victim"), "precious");
        EXPECT_FALSE(folder.Exists("created"));
    }
}

TEST(SafeWrite, AForeignTemporaryNeverReceivesTheStore) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst);
    folder.Write("p.ini.tmp", "foreign");
    ASSERT_EQ(chmod(folder.Path("p.ini.tmp").c_str(), 0666), 0);
    if (IsRoot()) {
        ASSERT_EQ(chown(folder.Path("p.ini.tmp").c_str(), kOther, kOther), 0);
    }
    // Whoever planted it keeps a second name for it, to read what it receives.
    fs::create_hard_link(folder.Path("p.ini.tmp"), folder.Path("spy"));
    ASSERT_TRUE(Store(folder, "p.ini"));
    EXPECT_EQ(folder.Read("spy"), "foreign");
    EXPECT_EQ(folder.Read("p.ini"), kStored);
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));
}

// Makes a node of the kind a row names; false (with the reason) where it cannot.
bool MakeNode(const ScratchFolder& folder, const std::string& kind, const std::string& name,
              std::string* reason) {
    const fs::path path = folder.Path(name);
    if (kind == "FIFO") {
        return mkfifo(path.c_str(), 0600) == 0;
    }
    if (kind == "folder") {
        return fs::create_directory(path);
    }
    if (kind == "link to /dev/null") {
        fs::create_symlink("/dev/null", path);
        return true;
    }
    if (kind == "character device") {
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
            return true;
        }
        *reason = std::string("mknod needs root: ") + std::strerror(errno);
        return false;
    }
    return false;
}

TEST(SafeWrite, AProfileThatIsNoRegularFileIsRefusedWithoutWaitingOnIt) {
    for (const std::string kind : {"FIFO", "folder", "link to /dev/null", "character device"}) {
        SCOPED_TRACE(kind);
        const ScratchFolder folder;
        std::string reason;
        if (!MakeNode(folder, kind, "p.ini", &reason)) {
            std::cout << "row skipped: " << reason << "\n";
            continue;
        }
        // A FIFO opened blocking would wait here for a writer that never comes.
        ProfileFile profile(folder.PathOf("p.ini"));
        EXPECT_EQ(BytesOf(RawLayer::ReadValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("-"))),
                  "-");
        EXPECT_EQ(profile.cause, Platform::FileError::NotAFile);
        EXPECT_FALSE(Store(folder, "p.ini", &profile));
        EXPECT_EQ(profile.failure, ProfileFailure::NotAFile);
        EXPECT_TRUE(Temporaries(folder).empty());
    }
}

TEST(SafeWrite, OutputToAFifoADeviceOrATerminalIsWrittenIntoAsItIs) {
    for (const std::string kind : {"FIFO", "link to /dev/null", "character device"}) {
        SCOPED_TRACE(kind);
        const ScratchFolder folder;
        std::string reason;
        if (!MakeNode(folder, kind, "out", &reason)) {
            std::cout << "row skipped: " << reason << "\n";
            continue;
        }
        const fs::file_type before = fs::symlink_status(folder.Path("out")).type();
        std::string received;
        std::thread reader;
        if (kind == "FIFO") {
            reader = std::thread([&] { received = folder.Read("out"); });
        }
        EXPECT_TRUE(Output(folder, "out", "text for the reader"));
        if (reader.joinable()) {
            reader.join();
            EXPECT_EQ(received, "text for the reader");
        }
        EXPECT_EQ(fs::symlink_status(folder.Path("out")).type(), before);
        EXPECT_TRUE(Temporaries(folder).empty());
    }

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
        GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    }
    const std::string side = ptsname(terminal);
    EXPECT_TRUE(Quillory::WriteStreamOutput(Utf8("to the terminal"), Utf8(side)));
    char buffer[64] = {};
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "to the terminal");
    EXPECT_TRUE(fs::is_character_file(side));
    close(terminal);
}

// True when a process of another user can open path for reading.
bool OthersCanRead(const fs::path& path) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kOther) != 0 || setuid(kOther) != 0) {
            _exit(2);
        }
        _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not become another user";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The umask for one scope.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

TEST(SafeWrite, TheTemporaryIsTheUsersAloneWhileItExistsAndNewFilesGetTheirModes) {
    const Umask open(0);
    const struct {
        const char* target;
        bool exists;
        mode_t finalMode;  // of the file once in place
    } rows[] = {
        {"p.ini", true, 0644},  // an existing file keeps its mode
        {"p.ini", false, 0600},  // a new clip file holds the user's clips
        {"out.txt", true, 0644},
        {"out.txt", false, 0666},  // a new output follows the umask, as a tool's output does
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.target) + (row.exists ? " existing" : " new"));
        const ScratchFolder folder;
        if (row.exists) {
            folder.Write(row.target, kFirst);
            ASSERT_EQ(chmod(folder.Path(row.target).c_str(), 0644), 0);
        }
        int seen = 0;
        {
            FaultFileSystem faults;
            // Each write into the temporary stops here while another user tries to read it.
            faults.Before(FaultCall::Write, [&] {
                for (const std::string& name : Temporaries(folder)) {
                    ++seen;
                    EXPECT_EQ(StatusOf(folder.Path(name)).st_mode & 07777, 0600u) << name;
                    if (IsRoot()) {
                        EXPECT_FALSE(OthersCanRead(folder.Path(name))) << name;
                    }
                }
            });
            if (std::string(row.target) == "p.ini") {
                ASSERT_TRUE(Store(folder, "p.ini"));
            } else {
                ASSERT_TRUE(Output(folder, "out.txt", "new"));
            }
        }
        EXPECT_GT(seen, 0);
        EXPECT_EQ(StatusOf(folder.Path(row.target)).st_mode & 07777, row.finalMode);
        EXPECT_TRUE(Temporaries(folder).empty());
    }
    if (!IsRoot()) {
        GTEST_SKIP() << "the read by another user needs root to become one; the modes were checked";
    }
}

// A POSIX access list that also lets user kOther read and write.
std::string AccessList() {
    std::string bytes;
    auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(2, 4);  // version
    const struct {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    } entries[] = {
        {0x01, 6, 0xFFFFFFFF},  // owner
        {0x02, 6, kOther},      // a named user
        {0x04, 6, 0xFFFFFFFF},  // owning group
        {0x10, 6, 0xFFFFFFFF},  // mask
        {0x20, 0, 0xFFFFFFFF},  // others
    };
    for (const auto& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

std::string AttributeOf(const fs::path& path, const char* name) {
    char value[256];
    const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? std::string("<none>") : std::string(value, static_cast<std::size_t>(size));
}

TEST(SafeWrite, OwnerGroupModeAndExtendedAttributesAreKept) {
    if (!IsRoot()) {
        GTEST_SKIP() << "a file of another user and group can be made by root only";
    }
    for (const std::string name : {"group.ini", "out.txt"}) {
        SCOPED_TRACE(name);
        const ScratchFolder folder;
        folder.Write(name, kFirst);
        const fs::path path = folder.Path(name);
        ASSERT_EQ(chown(path.c_str(), kOther, kOther), 0);
        ASSERT_EQ(chmod(path.c_str(), 0660), 0);
        const std::string list = AccessList();
        if (setxattr(path.c_str(), "user.origin", "kept", 4, 0) != 0 ||
            setxattr(path.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0) {
            GTEST_SKIP() << "this file system takes no extended attributes or access lists: "
                         << std::strerror(errno);
        }
        const struct stat before = StatusOf(path);
        ASSERT_TRUE(name == "out.txt" ? Output(folder, name, "new") : Store(folder, name));
        const struct stat after = StatusOf(path);
        EXPECT_NE(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
        EXPECT_EQ(after.st_uid, kOther);
        EXPECT_EQ(after.st_gid, kOther);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(AttributeOf(path, "user.origin"), "kept");
        EXPECT_EQ(AttributeOf(path, "system.posix_acl_access"), list);
    }
}

TEST(SafeWrite, ReadOnlyTargetsAreRefused) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst);
    folder.Write("out.txt", "old");
    for (const char* name : {"p.ini", "out.txt"}) {
        ASSERT_EQ(chmod(folder.Path(name).c_str(), 0444), 0);
    }
    // Root may write any file, yet a file without a write bit is read-only for it too.
    // A store of the value the file already holds is refused alike.
    for (const std::string& held : {kFirst, kFirst + "[SaveClip]\r\nt=x\r\n"}) {
        SCOPED_TRACE(held);
        ASSERT_EQ(chmod(folder.Path("p.ini").c_str(), 0644), 0);
        folder.Write("p.ini", held);
        ASSERT_EQ(chmod(folder.Path("p.ini").c_str(), 0444), 0);
        ProfileFile profile(folder.PathOf("p.ini"));
        EXPECT_FALSE(Store(folder, "p.ini", &profile));
        EXPECT_EQ(profile.failure, ProfileFailure::ReadOnly);
        EXPECT_EQ(folder.Read("p.ini"), held);
    }
    {
        CapturedFailures failures;
        EXPECT_FALSE(Output(folder, "out.txt", "new"));
        EXPECT_NE(failures.lines.find("it is read-only"), std::string::npos) << failures.lines;
    }
    EXPECT_EQ(folder.Read("out.txt"), "old");
    EXPECT_TRUE(Temporaries(folder).empty());

    // A link that points nowhere names no file to replace.
    fs::create_symlink(folder.Path("nowhere"), folder.Path("dangling.txt"));
    {
        CapturedFailures failures;
        EXPECT_FALSE(Output(folder, "dangling.txt", "new"));
        EXPECT_NE(failures.lines.find("it is not a regular file"), std::string::npos)
            << failures.lines;
    }
    EXPECT_FALSE(folder.Exists("nowhere"));
    EXPECT_TRUE(Temporaries(folder).empty());
}

// The durable-rewrite calls as they reach the system, the file each names.
std::vector<std::string>* callLog = nullptr;

std::string NameOf(int descriptor) {
    std::error_code ignored;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), ignored)
        .filename()
        .string();
}

TEST(SafeWrite, TheTemporaryIsSyncedBeforeTheRenameAndTheFolderAfter) {
    Platform::SystemCalls& calls = Platform::PosixSystemCalls();
    const Platform::SystemCalls real = calls;
    std::vector<std::string> log;
    callLog = &log;
    calls.fsync = [](int descriptor) {
        callLog->push_back("fsync " + NameOf(descriptor));
        return ::fsync(descriptor);
    };
    calls.rename = [](const char* from, const char* to) {
        callLog->push_back("rename " + fs::path(from).filename().string() + " " +
                           fs::path(to).filename().string());
        return ::rename(from, to);
    };
    calls.renameat2 = [](int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned flags) {
        callLog->push_back("rename " + fs::path(from).filename().string() + " " +
                           fs::path(to).filename().string());
        return ::renameat2(fromFolder, from, toFolder, to, flags);
    };
    const ScratchFolder folder;
    const std::string folderName = folder.Path("").parent_path().filename().string();
    ASSERT_TRUE(Store(folder, "p.ini"));  // a new file: moved into place
    ProfileFile profile(folder.PathOf("p.ini"));
    // An existing one, with a new value (the same value is not written at all): renamed over.
    ASSERT_TRUE(RawLayer::WriteValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("y")));
    ASSERT_TRUE(Output(folder, "out.txt", "new"));
    calls = real;
    callLog = nullptr;

    const std::vector<std::string> expected = {
        "fsync p.ini.tmp", "rename p.ini.tmp p.ini", "fsync " + folderName,
        "fsync p.ini.tmp", "rename p.ini.tmp p.ini", "fsync " + folderName,
    };
    ASSERT_GE(log.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 6), expected);
    // The output's temporary has a name of its own.
    const std::string temporary = log[6].substr(6);
    EXPECT_EQ(temporary.rfind("out.txt.", 0), 0u) << temporary;
    EXPECT_EQ(log[7], "rename " + temporary + " out.txt");
    EXPECT_EQ(log[8], "fsync " + folderName);
}

TEST(SafeWrite, AProfileLeftOnlyUnderItsTemporaryNameIsPutBack) {
    const ScratchFolder folder;
    folder.Write("p.ini.tmp", kStored);
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(BytesOf(RawLayer::ReadValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("-"))), "x");
    EXPECT_EQ(folder.Read("p.ini"), kStored);
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));

    if (!IsRoot()) {
        GTEST_SKIP() << "a temporary file of another user can be made by root only";
    }
    // Another user's file at that name is not taken for the user's clips.
    const ScratchFolder shared;
    shared.Write("p.ini.tmp", kStored);
    ASSERT_EQ(chown(shared.Path("p.ini.tmp").c_str(), kOther, kOther), 0);
    ProfileFile planted(shared.PathOf("p.ini"));
    EXPECT_EQ(BytesOf(RawLayer::ReadValue(planted, Utf8("SaveClip"), Utf8("t"), Utf8("-"))), "-");
    EXPECT_FALSE(shared.Exists("p.ini"));
}

TEST(SafeWrite, TwoOutputsAtOnceNeverShareATemporary) {
    const ScratchFolder folder;
    const std::string a(300000, 'a');
    const std::string b(200000, 'b');
    bool allWritten = true;
    auto run = [&](const std::string& text) {
        for (int round = 0; round < 50; ++round) {
            if (!Output(folder, "out.txt", text)) {
                allWritten = false;
            }
        }
    };
    std::thread first(run, a);
    std::thread second(run, b);
    first.join();
    second.join();
    EXPECT_TRUE(allWritten);
    const std::string result = folder.Read("out.txt");
    EXPECT_TRUE(result == a || result == b) << "a blend of " << result.size() << " bytes";
    EXPECT_TRUE(Temporaries(folder).empty());
}

}  // namespace
