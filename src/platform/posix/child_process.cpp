#include "platform/posix/child_process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace Platform {
namespace Posix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kErrorsKept = 4096;
constexpr std::size_t kChunk = 64 * 1024;

class FileDescriptor {
public:
    FileDescriptor() = default;
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Our ends of the pipes: close on exec, non-blocking, and above 2, so that
// placing the child's ends on its standard descriptors never overwrites one
// with another.
bool RaiseAbove2(int fd, FileDescriptor& target) {
    if (fd > 2) {
        target.Reset(fd);
        return true;
    }
    const int raised = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    if (raised < 0) {
        return false;
    }
    target.Reset(raised);
    return true;
}

// Standard error goes to an unnamed file rather than a pipe: a server the tool
// leaves behind may keep it open, and a file is read without waiting for that.
bool MakeErrorFile(FileDescriptor& file) {
#ifdef MFD_CLOEXEC
    const int fd = memfd_create("tool-errors", MFD_CLOEXEC);
#else
    const int fd = -1;
#endif
    if (fd >= 0) {
        return RaiseAbove2(fd, file);
    }
    FILE* temporary = std::tmpfile();
    if (temporary == nullptr) {
        return false;
    }
    const int copy = fcntl(fileno(temporary), F_DUPFD_CLOEXEC, 3);
    std::fclose(temporary);
    if (copy < 0) {
        return false;
    }
    file.Reset(copy);
    return true;
}

std::string StartOfFile(const FileDescriptor& file) {
    std::string text(kErrorsKept, '\0');
    ssize_t n;
    do {
        n = pread(file.Get(), &text[0], text.size(), 0);
    } while (n < 0 && errno == EINTR);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool MakePipe(FileDescriptor& readEnd, FileDescriptor& writeEnd, bool parentReads) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    const bool readOk = RaiseAbove2(ends[0], readEnd);
    const bool writeOk = RaiseAbove2(ends[1], writeEnd);
    if (!readOk || !writeOk) {
        return false;
    }
    const int parentEnd = parentReads ? readEnd.Get() : writeEnd.Get();
    return fcntl(parentEnd, F_SETFL, fcntl(parentEnd, F_GETFL) | O_NONBLOCK) == 0;
}

// Which way descriptors we did not mean to pass are kept from the tools: 0 the
// spawn call closes them (glibc 2.34 and later), 1 they are marked close-on-exec
// beforehand with close_range, 2 the same through /proc/self/fd. Builds may
// choose 1 or 2 to test those paths; older C libraries and musl get 1.
#ifndef QUILLORY_DESCRIPTOR_CLEANUP
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define QUILLORY_DESCRIPTOR_CLEANUP 0
#else
#define QUILLORY_DESCRIPTOR_CLEANUP 1
#endif
#endif

#if QUILLORY_DESCRIPTOR_CLEANUP != 0

void MarkCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
        fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Every descriptor above 2 is marked close-on-exec; the child's standard
// descriptors are placed by the spawn's own actions, which clear the mark.
// Our process runs one thread, so nothing opens a descriptor meanwhile.
void MarkInheritedCloseOnExec() {
#if QUILLORY_DESCRIPTOR_CLEANUP == 1 && defined(SYS_close_range)
    constexpr unsigned kCloseRangeCloexec = 4;  // CLOSE_RANGE_CLOEXEC, Linux 5.11
    if (syscall(SYS_close_range, 3u, ~0u, kCloseRangeCloexec) == 0) {
        return;
    }
#endif
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own && fd <= INT_MAX) {
                MarkCloseOnExec(static_cast<int>(fd));
            }
        }
        closedir(folder);
        return;
    }
    // No /proc: every number up to the descriptor limit, bounded.
    const long limit = std::min<long>(sysconf(_SC_OPEN_MAX), 65536);
    for (int fd = 3; fd < limit; ++fd) {
        MarkCloseOnExec(fd);
    }
}

#endif

class SpawnActions {
public:
    SpawnActions() { initialised_ = ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (initialised_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // The child's descriptor target becomes fd, or /dev/null when fd is closed.
    void Place(const FileDescriptor& fd, int target) {
        if (!ok_) {
            return;
        }
        const int rc = fd.IsOpen() ? posix_spawn_file_actions_adddup2(&actions_, fd.Get(), target)
                                   : posix_spawn_file_actions_addopen(
                                         &actions_, target, "/dev/null",
                                         target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        ok_ = rc == 0;
    }
    // Nothing else of ours reaches the child: a selection server that outlives
    // us must not hold a descriptor someone waits on.
    void CloseOthers() {
#if QUILLORY_DESCRIPTOR_CLEANUP == 0
        if (ok_) {
            ok_ = posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0;
        }
#else
        MarkInheritedCloseOnExec();
#endif
    }
    bool Ok() const {
        return ok_;
    }
    const posix_spawn_file_actions_t* Get() const {
        return &actions_;
    }

private:
    posix_spawn_file_actions_t actions_;
    bool initialised_ = false;
    bool ok_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        initialised_ = posix_spawnattr_init(&attr_) == 0;
        if (!initialised_) {
            return;
        }
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGCHLD);
        ok_ = posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
              posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
              posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                   POSIX_SPAWN_SETSIGDEF) == 0;
    }
    ~SpawnAttributes() {
        if (initialised_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool Ok() const { return ok_; }
    const posix_spawnattr_t* Get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
    bool initialised_ = false;
    bool ok_ = false;
};

// The tool running now, for the handler below; 0 when none.
volatile sig_atomic_t runningChild = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A tool runs in a process group of its own, out of reach of the terminal's
// signals: when one ends us, the tool and its group go first, then we die by
// the same signal so that our caller sees it.
extern "C" void EndToolAndDie(int signalNumber) {
    const pid_t pid = runningChild;
    if (pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signalNumber);
}

// Installs EndToolAndDie while a tool may run, for the ending signals whose
// action is the default one; a signal our caller ignores stays ignored.
class EndingSignalsForwarded {
public:
    EndingSignalsForwarded() {
        struct sigaction forward;
        std::memset(&forward, 0, sizeof forward);
        forward.sa_handler = EndToolAndDie;
        sigfillset(&forward.sa_mask);
        for (std::size_t i = 0; i < kCount; ++i) {
            installed_[i] = sigaction(kEndingSignals[i], nullptr, &previous_[i]) == 0 &&
                            (previous_[i].sa_flags & SA_SIGINFO) == 0 &&
                            previous_[i].sa_handler == SIG_DFL &&
                            sigaction(kEndingSignals[i], &forward, nullptr) == 0;
        }
    }
    ~EndingSignalsForwarded() {
        for (std::size_t i = 0; i < kCount; ++i) {
            if (installed_[i]) {
                sigaction(kEndingSignals[i], &previous_[i], nullptr);
            }
        }
    }
    EndingSignalsForwarded(const EndingSignalsForwarded&) = delete;
    EndingSignalsForwarded& operator=(const EndingSignalsForwarded&) = delete;

private:
    static constexpr std::size_t kCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
    struct sigaction previous_[kCount];
    bool installed_[kCount] = {};
};

// Holds the ending signals back while a tool is started, so that none comes
// between its start and the handler knowing of it.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signalNumber : kEndingSignals) {
            sigaddset(&held, signalNumber);
        }
        saved_ = sigprocmask(SIG_BLOCK, &held, &previous_) == 0;
    }
    ~EndingSignalsHeld() {
        if (saved_) {
            sigprocmask(SIG_SETMASK, &previous_, nullptr);
        }
    }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
    bool saved_ = false;
};

// A child in its own process group; one still running when this goes away is
// killed with its group and reaped.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            KillGroup();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Spawn(const std::string& path, const char* const* argv, const SpawnActions& actions,
               const SpawnAttributes& attributes) {
        const EndingSignalsHeld held;
        pid_t pid = -1;
        // posix_spawn takes char* const[] for historical reasons; it does not write.
        if (posix_spawn(&pid, path.c_str(), actions.Get(), attributes.Get(),
                        const_cast<char* const*>(argv), environ) != 0) {
            return false;
        }
        pid_ = pid;
        runningChild = pid;
        return true;
    }

    bool WaitUntil(Clock::time_point deadline) {
        // A process descriptor becomes readable when the child exits, so the
        // run goes on the moment the tool is done; kernels without one get
        // short polling pauses instead.
        FileDescriptor exited;
#ifdef SYS_pidfd_open
        exited.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
#endif
        std::chrono::microseconds pause(100);
        for (;;) {
            const pid_t rc = waitpid(pid_, &status_, WNOHANG);
            if (rc == pid_) {
                Reaped();
                return true;
            }
            if (rc < 0 && errno != EINTR) {
                Reaped();  // not ours to wait for any more
                status_ = -1;
                return true;
            }
            const auto now = Clock::now();
            if (now >= deadline) {
                return false;
            }
            if (exited.IsOpen()) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
                pollfd entry{exited.Get(), POLLIN, 0};
                poll(&entry, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
                continue;
            }
            std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(2));
        }
    }

    void KillGroup() {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        Reaped();
    }

    int Status() const {
        return status_;
    }

private:
    void Reaped() {
        reaped_ = true;
        runningChild = 0;
    }

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, 60000));
}

// One read of what fd has now into sink, keeping at most keep bytes; a
// child that writes without end is bounded by the deadline, not by this. At
// end of file or on error fd is closed.
void ReadSome(FileDescriptor& fd, std::string& sink, std::size_t keep) {
    char buffer[kChunk];
    ssize_t n;
    do {
        n = read(fd.Get(), buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        const std::size_t room = keep > sink.size() ? keep - sink.size() : 0;
        sink.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        fd.Reset();
    }
}

}  // namespace

SigpipeIgnored::SigpipeIgnored() {
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
}

SigpipeIgnored::~SigpipeIgnored() {
    if (saved_) {
        sigaction(SIGPIPE, &previous_, nullptr);
    }
}

std::string FindExecutable(const char* name, const char* searchPath) {
    std::string systemPath;
    if (searchPath == nullptr) {
        // As execvp does without PATH: the system's default path.
        const std::size_t size = confstr(_CS_PATH, nullptr, 0);
        if (size == 0) {
            return std::string();
        }
        systemPath.resize(size);
        confstr(_CS_PATH, &systemPath[0], size);
        systemPath.resize(size - 1);
        searchPath = systemPath.c_str();
    }
    const char* start = searchPath;
    for (;;) {
        const char* end = std::strchr(start, ':');
        const std::size_t length = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
        // Only absolute folders: an empty or relative entry would run whatever
        // file of that name lies in the folder we were started in.
        if (length > 0 && start[0] == '/') {
            std::string candidate(start, length);
            candidate += '/';
            candidate += name;
            struct stat info;
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == nullptr) {
            return std::string();
        }
        start = end + 1;
    }
}

namespace {

// A launcher may start us with SIGCHLD ignored, and that survives exec: the
// kernel would then reap our children itself and no exit status could be had.
void WaitableChildren() {
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        sigaction(SIGCHLD, &standard, nullptr);
    }
}

}  // namespace

ChildResult RunChild(const std::string& path, const char* const* argv,
                     const ChildOptions& options) {
    WaitableChildren();
    ChildResult result;
    const auto deadline = Clock::now() + options.timeout;

    FileDescriptor inRead, inWrite, outRead, outWrite, errors;
    if ((options.input && !MakePipe(inRead, inWrite, false)) ||
        (options.captureOutput && !MakePipe(outRead, outWrite, true)) ||
        (options.captureErrors && !MakeErrorFile(errors))) {
        return result;
    }

    SpawnActions actions;
    actions.Place(inRead, STDIN_FILENO);
    actions.Place(outWrite, STDOUT_FILENO);
    actions.Place(errors, STDERR_FILENO);
    actions.CloseOthers();
    SpawnAttributes attributes;
    const EndingSignalsForwarded forwarded;
    ChildProcess child;
    if (!actions.Ok() || !attributes.Ok() || !child.Spawn(path, argv, actions, attributes)) {
        return result;
    }
    inRead.Reset();
    outWrite.Reset();

    SigpipeIgnored sigpipeIgnored;
    std::size_t written = 0;
    if (options.input && options.input->empty()) {
        inWrite.Reset();
    }
    while (inWrite.IsOpen() || outRead.IsOpen()) {
        pollfd polled[2];
        nfds_t count = 0;
        const auto add = [&](const FileDescriptor& fd, short events) {
            if (fd.IsOpen()) {
                polled[count++] = pollfd{fd.Get(), events, 0};
            }
        };
        add(inWrite, POLLOUT);
        add(outRead, POLLIN);
        const int wait = MillisecondsLeft(deadline);
        if (wait == 0) {
            result.outcome = ChildOutcome::TimedOut;
            return result;  // child's destructor kills the group
        }
        const int ready = poll(polled, count, wait);
        if (ready < 0 && errno != EINTR) {
            return result;
        }
        if (ready <= 0) {
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            if (polled[i].fd == inWrite.Get()) {
                const std::string& input = *options.input;
                const ssize_t n = write(inWrite.Get(), input.data() + written,
                                        std::min(kChunk, input.size() - written));
                if (n > 0) {
                    written += static_cast<std::size_t>(n);
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    inWrite.Reset();  // the child stopped reading; its exit code tells
                }
                if (written == input.size()) {
                    inWrite.Reset();
                }
            } else if (polled[i].fd == outRead.Get()) {
                const std::size_t keep =
                    options.outputLimit < SIZE_MAX ? options.outputLimit + 1 : options.outputLimit;
                ReadSome(outRead, result.output, keep);
                if (result.output.size() > options.outputLimit) {
                    result.output.resize(options.outputLimit);
                    result.outcome = ChildOutcome::OutputCut;
                    return result;
                }
            }
        }
    }

    if (!child.WaitUntil(deadline)) {
        result.outcome = ChildOutcome::TimedOut;
        return result;
    }
    if (errors.IsOpen()) {
        result.errors = StartOfFile(errors);
    }
    const int status = child.Status();
    if (status >= 0 && WIFEXITED(status)) {
        result.outcome = ChildOutcome::Exited;
        result.exitCode = WEXITSTATUS(status);
    } else {
        result.outcome = ChildOutcome::Signalled;
    }
    return result;
}

}  // namespace Posix
}  // namespace Platform
