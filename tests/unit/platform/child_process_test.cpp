#include "platform/posix/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_folder.h"

// The same tests are built three times: with the descriptor cleanup this
// system's C library offers, and with each of the fallbacks for older ones.

namespace {

using Platform::Posix::ChildOptions;
using Platform::Posix::ChildOutcome;
using Platform::Posix::ChildResult;
using Platform::Posix::FindExecutable;
using Platform::Posix::RunChild;
using TestFiles::ScratchFolder;

namespace fs = std::filesystem;

ChildResult RunShell(const std::string& script, ChildOptions options = ChildOptions()) {
    const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
    return RunChild("/bin/sh", argv, options);
}

// Alive, and not a zombie waiting for its parent.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A pipe of our caller's, open without close-on-exec, as a shell's $(...) gives one.
TEST(RunChild, AnInheritedDescriptorReachesNeitherTheToolNorWhatItLeavesBehind) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ChildOptions options;
    options.captureOutput = true;
    options.outputLimit = 1000;
    const ChildResult run =
        RunShell("test -e /proc/$$/fd/" + std::to_string(ends[1]) +
                     " && echo leaked || echo closed; /bin/sleep 5 </dev/null >/dev/null 2>&1 & "
                     "echo $!",
                 options);
    close(ends[1]);
    ASSERT_EQ(run.outcome, ChildOutcome::Exited);
    std::istringstream lines(run.output);
    std::string state;
    pid_t server = 0;
    lines >> state >> server;
    EXPECT_EQ(state, "closed");

    // The caller reading to the end is not kept waiting by the process left behind.
    pollfd entry{ends[0], POLLIN, 0};
    char byte;
    const bool ended = poll(&entry, 1, 2000) == 1 && read(ends[0], &byte, 1) == 0;
    close(ends[0]);
    if (server > 0) {
        kill(server, SIGKILL);
    }
    EXPECT_TRUE(ended) << "the pipe is held open";
}

TEST(RunChild, ErrorsAreCapturedEvenWhileAServerKeepsThemOpen) {
    ChildOptions options;
    options.captureErrors = true;
    options.timeout = std::chrono::milliseconds(3000);
    const auto start = std::chrono::steady_clock::now();
    const ChildResult run = RunShell("echo 'no server' >&2; /bin/sleep 2 & exit 1", options);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_EQ(run.outcome, ChildOutcome::Exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "no server\n");
}

// Runs a tool that leaves a process of its own group behind in a separate
// process, ends that process by signalNumber once the tool runs, and returns
// its wait status; pids gets the tool and what it left behind.
int EndWhileAToolRuns(int signalNumber, const ScratchFolder& folder, std::vector<pid_t>& pids,
                      int ignoredSignal = 0) {
    const fs::path pidFile = folder.Path("pids");
    const pid_t runner = fork();
    if (runner == 0) {
        if (ignoredSignal != 0) {
            signal(ignoredSignal, SIG_IGN);
        }
        ChildOptions options;
        options.timeout = std::chrono::milliseconds(20000);
        RunShell("/bin/sleep 30 & echo $$ $! > '" + pidFile.string() + ".new'; mv '" +
                     pidFile.string() + ".new' '" + pidFile.string() + "'; wait",
                 options);
        _exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(pidFile) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::ifstream in(pidFile);
    pid_t pid;
    while (in >> pid) {
        pids.push_back(pid);
    }
    kill(runner, signalNumber);
    if (ignoredSignal != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(runner, SIGTERM);
    }
    int status = 0;
    waitpid(runner, &status, 0);
    return status;
}

TEST(RunChild, AnEndingSignalEndsTheToolsGroupAndThenThisProcessBySameSignal) {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ScratchFolder folder;
        std::vector<pid_t> pids;
        const int status = EndWhileAToolRuns(signalNumber, folder, pids);
        ASSERT_EQ(pids.size(), 2u) << "the tool did not start";
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const pid_t pid : pids) {
            EXPECT_FALSE(Running(pid)) << pid;
            kill(pid, SIGKILL);
        }
    }
}

TEST(RunChild, ASignalTheCallerIgnoresStaysIgnored) {
    ScratchFolder folder;
    std::vector<pid_t> pids;
    const int status = EndWhileAToolRuns(SIGHUP, folder, pids, SIGHUP);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);  // the SIGHUP before it did nothing
    for (const pid_t pid : pids) {
        kill(pid, SIGKILL);
    }
}

TEST(FindExecutable, SearchesOnlyAbsoluteFolders) {
    ScratchFolder folder;
    const fs::path tool = folder.Path("quillory-fake-tool");
    std::ofstream(tool) << "#!/bin/sh\n";
    fs::permissions(tool, fs::perms::owner_all);
    const fs::path previous = fs::current_path();
    const std::string absolute = folder.RootText();
    fs::current_path(absolute);
    EXPECT_EQ(FindExecutable("quillory-fake-tool", ".:/usr/bin"), "");
    EXPECT_EQ(FindExecutable("quillory-fake-tool", ":"), "");
    const std::string upward = "../" + fs::path(absolute).filename().string();
    EXPECT_EQ(FindExecutable("quillory-fake-tool", upward.c_str()), "");
    EXPECT_EQ(FindExecutable("quillory-fake-tool", ("bin:" + absolute).c_str()),
              absolute + "/quillory-fake-tool");
    fs::current_path(previous);
    // Without PATH, the system's default path, as execvp has it.
    EXPECT_EQ(FindExecutable("sh", nullptr).substr(0, 1), "/");
    EXPECT_EQ(FindExecutable("quillory-fake-tool", nullptr), "");
}

}  // namespace
