// The crash program (crash_program.cpp) run as a child process: the dump it
// leaves, what the debugger makes of it, and the folder and file it refuses.
#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/planted_dumps.h"
#include "support/read_to_end.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = 0;
    std::string output;  // standard output and error together
};

// Runs a program with TMPDIR set, without a core file from the kernel (the
// test wants only the one the guard writes).
Outcome RunChild(const std::vector<std::string>& arguments, const std::string& tempFolder) {
    int pipeEnds[2];
    Outcome outcome;
    if (pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe: " << errno;
        return outcome;
    }
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setenv("TMPDIR", tempFolder.c_str(), 1);
        unsetenv("DEBUGINFOD_URLS");  // the debugger must not go to the network
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    while (waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}

// The dump files in a folder; anything else there fails the test.
std::vector<fs::path> DumpsIn(const fs::path& folder) {
    std::vector<fs::path> dumps;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) {
        return dumps;
    }
    static const std::regex pattern("Quillory_Dump_[0-9]{8}_[0-9]{6}_[0-9]{3}\\.dmp");
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        dumps.push_back(entry.path());
    }
    return dumps;
}

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// UndefinedBehaviorSanitizer reports a store through a null pointer and ends
// the process before the store can fault.
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

struct CrashRow {
    const char* mode;
    int signal;
    const char* backtrace;  // the debugger's command
    const char* function;   // the frame it must name
};

void PrintTo(const CrashRow& row, std::ostream* out) { *out << row.mode; }

std::string CrashName(const ::testing::TestParamInfo<CrashRow>& crash) {
    std::string name;
    bool upper = true;
    for (const char* c = crash.param.mode; *c != '\0'; ++c) {
        if (*c == '-') {
            upper = true;
        } else {
            name.push_back(upper ? static_cast<char>(*c - 'a' + 'A') : *c);
            upper = false;
        }
    }
    return name;
}

// Each crash is a test of its own so that they run side by side.
class CrashDumpRows : public ::testing::TestWithParam<CrashRow> {};

TEST_P(CrashDumpRows, LeaveACoreFileThatTheDebuggerReads) {
    const CrashRow& row = GetParam();
    if (SanitizerBuild() && row.signal == SIGSEGV) {
        GTEST_SKIP() << "the sanitizers stop a null store before it faults and end a stack "
                        "overflow with their own report";
    }
    if (!OnPath("gdb")) {
        GTEST_SKIP() << "gdb is not installed (scripts/common.sh installs it)";
    }
    TestFiles::ScratchFolder temp;
    const Outcome crash = RunChild({QUILLORY_CRASH_PROGRAM, row.mode}, temp.RootText());
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
    EXPECT_EQ(WTERMSIG(crash.status), row.signal);

    const fs::path folder = temp.Path("Quillory");
    const std::vector<fs::path> dumps = DumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u) << crash.output;
    struct stat status;
    ASSERT_EQ(lstat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat(dumps[0].c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const std::string core = temp.Read("Quillory/" + dumps[0].filename().string());
    ASSERT_GT(core.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, core.data(), sizeof header);
    EXPECT_EQ(header.e_type, ET_CORE);

    const Outcome debugger =
        RunChild({"gdb", "-nx", "-batch", "-ex", row.backtrace, QUILLORY_CRASH_PROGRAM,
                  dumps[0].string()},
                 temp.RootText());
    EXPECT_NE(debugger.output.find(row.function), std::string::npos) << debugger.output;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashDumpRows,
    ::testing::Values(CrashRow{"null-write", SIGSEGV, "bt", "CrashThroughNullPointer"},
                      // The exception escapes the run: the dump is taken before anything unwinds.
                      CrashRow{"throw", SIGABRT, "bt", "ThrowOutOfMemory"},
                      CrashRow{"abort", SIGABRT, "bt", "AbortOnPurpose"},
                      // A signal the program sends itself comes back only if the guard sends it again.
                      CrashRow{"raise-segv", SIGSEGV, "bt", "RaiseSegvOnPurpose"},
                      CrashRow{"trap", SIGILL, "bt", "RunInvalidInstruction"},
                      // No stack is left: the handler runs on a stack of its own. The
                      // innermost frames suffice (the whole stack is a million).
                      CrashRow{"stack-overflow", SIGSEGV, "bt 3", "RecurseWithoutEnd"}),
    CrashName);

// Whether the process is blocked reading its standard input: the system call
// it waits in, as /proc shows it, is read(0, ...).
bool WaitsReadingStandardInput(pid_t process) {
    std::ifstream file("/proc/" + std::to_string(process) + "/syscall");
    std::string syscall;
    std::getline(file, syscall);
    return syscall.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0;
}

// A fatal signal sent from outside (kill -SEGV) ends the run by that signal,
// with one dump: after the dump the run must not carry on as if nothing happened.
TEST(CrashDump, ASignalFromOutsideEndsTheRunByThatSignal) {
    if (SanitizerBuild()) {
        GTEST_SKIP() << "the sanitizers take SIGSEGV over and end the process their own way";
    }
    TestFiles::ScratchFolder temp;
    int input[2];
    int output[2];
    ASSERT_EQ(pipe(input), 0);
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    if (child == 0) {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        setenv("TMPDIR", temp.RootText().c_str(), 1);
        setenv("XDG_CONFIG_HOME", temp.PathText("config").c_str(), 1);
        setenv("XDG_CACHE_HOME", temp.PathText("cache").c_str(), 1);
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        for (int end : {input[0], input[1], output[0], output[1]}) close(end);
        execl(QUILLORY_PROGRAM, QUILLORY_PROGRAM, "-i", "-wu", "-o", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(input[0]);
    close(output[1]);
    ASSERT_EQ(write(input[1], "hello", 5), 5);
    for (int wait = 0; wait < 1000 && !WaitsReadingStandardInput(child); ++wait) {
        usleep(10000);
    }
    EXPECT_TRUE(WaitsReadingStandardInput(child)) << "the run never waited for its input";
    kill(child, SIGSEGV);
    // A run that carried on would now read the end of its input and print HELLO.
    close(input[1]);
    const std::string printed = TestFiles::ReadToEnd(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status << ", printed: " << printed;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(printed.find("HELLO"), std::string::npos) << printed;
    EXPECT_EQ(DumpsIn(temp.Path("Quillory")).size(), 1u) << printed;
}

TEST(CrashDump, NothingIsWrittenWithoutACrash) {
    TestFiles::ScratchFolder temp;
    const Outcome run = RunChild({QUILLORY_CRASH_PROGRAM, "clean"}, temp.RootText());
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_FALSE(temp.Exists("Quillory"));
}

// The temporary folder is shared: a Quillory folder that another user made,
// or a link someone planted there, must not receive the dump.
TEST(CrashDump, AFolderThatIsALinkGetsNoDump) {
    TestFiles::ScratchFolder temp;
    fs::create_directory(temp.Path("elsewhere"));
    fs::create_directory_symlink(temp.Path("elsewhere"), temp.Path("Quillory"));
    const Outcome crash = RunChild({QUILLORY_CRASH_PROGRAM, "throw"}, temp.RootText());
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
    EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
    EXPECT_TRUE(fs::is_empty(temp.Path("elsewhere")));
}

TEST(CrashDump, AFolderOfAnotherUserGetsNoDump) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    TestFiles::ScratchFolder temp;
    fs::create_directory(temp.Path("Quillory"));
    ASSERT_EQ(chown(temp.PathText("Quillory").c_str(), 65534, 65534), 0);  // nobody
    const Outcome crash = RunChild({QUILLORY_CRASH_PROGRAM, "throw"}, temp.RootText());
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
    EXPECT_TRUE(fs::is_empty(temp.Path("Quillory")));
}

// A folder of ours that others may enter, made by hand or under a loose
// umask, is made private before the dump goes in.
TEST(CrashDump, AFolderOfOursThatOthersMayEnterBecomesPrivate) {
    TestFiles::ScratchFolder temp;
    fs::create_directory(temp.Path("Quillory"));
    fs::permissions(temp.Path("Quillory"), fs::perms::all);
    const Outcome crash = RunChild({QUILLORY_CRASH_PROGRAM, "throw"}, temp.RootText());
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;
    EXPECT_EQ(fs::status(temp.Path("Quillory")).permissions(), fs::perms::owner_all);
    EXPECT_EQ(DumpsIn(temp.Path("Quillory")).size(), 1u);
}

// The folder keeps the newest five dumps of this program, the new one
// included; whatever else lies there stays, and a link is never followed.
TEST(CrashDump, TheFolderKeepsTheFiveNewestDumps) {
    TestFiles::ScratchFolder temp;
    fs::create_directory(temp.Path("Quillory"));
    fs::permissions(temp.Path("Quillory"), fs::perms::owner_all);
    const TestFiles::PlantedDumps planted;
    planted.Plant(temp, "Quillory");
    // Named as an old dump, but a link: it goes nowhere, nor does what it points to.
    temp.Write("precious", "kept");
    fs::create_symlink(temp.Path("precious"), temp.Path("Quillory/Quillory_Dump_20000101_000000_001.dmp"));

    const Outcome crash = RunChild({QUILLORY_CRASH_PROGRAM, "throw"}, temp.RootText());
    ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.output;

    std::vector<std::string> kept;
    int newDumps = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(temp.Path("Quillory"))) {
        const std::string name = entry.path().filename().string();
        if (fs::is_regular_file(entry.symlink_status()) &&
            temp.Read("Quillory/" + name).compare(0, 4, "\x7f" "ELF") == 0) {
            ++newDumps;
        } else {
            kept.push_back(name);
        }
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = planted.Kept();
    expected.push_back("Quillory_Dump_20000101_000000_001.dmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(newDumps, 1);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(temp.Read("precious"), "kept");
}

}  // namespace
