#include "platform/posix/owner_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace Platform {
namespace Posix {

namespace {

// The owner's end of the pipe to the run: 3, or the first after those it keeps.
int reportFd = 3;

// The descriptors an owner keeps from the run (-1 for none): a connection it
// takes over, the socket its text comes through.
struct Kept {
    int fds[2] = {-1, -1};
    bool Has(int fd) const { return fd == fds[0] || fd == fds[1]; }
};

// Closes every descriptor from `first` on but the kept ones: the owner
// outlives the run and must hold none of its caller's pipes or files open.
void CloseFrom(int first, const Kept& kept) {
#ifdef SYS_close_range
    // The gaps between the kept descriptors, in order.
    const int low = std::min(kept.fds[0], kept.fds[1]);
    const int high = std::max(kept.fds[0], kept.fds[1]);
    bool closed = true;
    int from = first;
    for (const int keep : {low, high}) {
        if (keep < from) {
            continue;
        }
        closed = closed && (keep == from || ::syscall(SYS_close_range, static_cast<unsigned>(from),
                                                      static_cast<unsigned>(keep - 1), 0) == 0);
        from = keep + 1;
    }
    if (closed && ::syscall(SYS_close_range, static_cast<unsigned>(from), ~0U, 0) == 0) {
        return;
    }
#endif
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        std::vector<int> open;
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != own && !kept.Has(fd)) {
                open.push_back(fd);
            }
        }
        ::closedir(folder);
        for (const int fd : open) {
            ::close(fd);
        }
        return;
    }
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (most > 0 && most < INT_MAX ? most : 1024); ++fd) {
        if (!kept.Has(fd)) {
            ::close(fd);
        }
    }
}

void Detach(int pipeToRun, const Kept& kept) {
    // The run's signal handlers and masks are not the owner's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM}) {
        ::signal(signal, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_IGN);  // a reader or server that goes away is an error, not a signal
    if (::chdir("/") != 0) {
        // It stays where it was; it opens no file by a relative name.
    }
    // Copies above the descriptors being placed, since either may be one of them.
    constexpr int kAbove = 16;
    const int null = ::open("/dev/null", O_RDWR);
    const int nullCopy = null >= 0 ? ::fcntl(null, F_DUPFD, kAbove) : -1;
    const int reportCopy = ::fcntl(pipeToRun, F_DUPFD, kAbove);
    for (int fd = 0; fd <= 2; ++fd) {
        if (nullCopy >= 0 && !kept.Has(fd)) {
            ::dup2(nullCopy, fd);
        }
    }
    for (reportFd = 3; kept.Has(reportFd); ++reportFd) {
    }
    ::dup2(reportCopy, reportFd);
    CloseFrom(reportFd + 1, kept);
}

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; they arrive after.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        ::sigprocmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Owners this process started and still has to reap once they exit (a
// caller that lives on, such as a test, starts many).
std::vector<pid_t>& OwnersStarted() {
    static std::vector<pid_t> owners;
    return owners;
}

void ReapOwnersGone() {
    std::vector<pid_t>& owners = OwnersStarted();
    owners.erase(std::remove_if(owners.begin(), owners.end(),
                                [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                 owners.end());
}

}  // namespace

void TellRun(char word, const std::string& reason) {
    const std::string message = word + reason;
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(reportFd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(reportFd);
}

namespace {

// Forks an owner that runs serve; -1 when it cannot. The owner's end of the
// report pipe is placed by Detach, the run keeps *report.
pid_t ForkOwner(const std::function<void()>& serve, const Kept& kept, int* report) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return -1;
    }
    ReapOwnersGone();
    const pid_t owner = ::fork();
    if (owner < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return -1;
    }
    if (owner == 0) {
        ::close(pipe[0]);
        ::setsid();
        Detach(pipe[1], kept);
        serve();
        ::_exit(1);
    }
    ::close(pipe[1]);
    *report = pipe[0];
    return owner;
}

// Waits for the word of an owner until deadline, killing an owner that did
// not say kOwnerOwned by then; closes report.
OwnerStart AwaitWord(pid_t owner, int report, std::chrono::steady_clock::time_point deadline) {
    OwnerStart start;
    std::string word;
    for (;;) {
        pollfd ready{report, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        const int polled = ::poll(&ready, 1, left <= 0 ? 0 : static_cast<int>(left) + 1);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled != 1) {
            start.silent = word.empty();
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(report, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || word.size() > 1024) {
            break;
        }
        word.append(buffer, static_cast<std::size_t>(got));
        // The owner says it owns the selection with a lone byte: waiting for
        // it to close the pipe too would cost the run another wake-up.
        if (word == std::string(1, kOwnerOwned)) {
            break;
        }
    }
    ::close(report);
    start.word = word.empty() ? 0 : word[0];
    start.reason = word.empty() ? std::string() : word.substr(1);
    if (start.word != kOwnerOwned) {
        ::kill(owner, SIGKILL);
        while (::waitpid(owner, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        OwnersStarted().push_back(owner);
    }
    return start;
}

// Writes all of bytes to a socket whose reader may be gone (no SIGPIPE).
bool SendAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ReceiveAll(int fd, char* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

OwnerStart StartOwner(const std::function<void()>& serve,
                      std::chrono::steady_clock::time_point deadline, int keep) {
    // An interrupted run must not leave an owner behind that takes the
    // selection later: ending signals wait until it has answered (or been
    // killed), for the limit at most.
    const EndingSignalsHeld held;
    // One fork, not the two of a daemon: a fork costs about as much as the
    // rest of a write. The run exits right after, leaving the owner to init.
    int report = -1;
    Kept kept;
    kept.fds[0] = keep;
    const pid_t owner = ForkOwner(serve, kept, &report);
    if (owner < 0) {
        return OwnerStart();
    }
    return AwaitWord(owner, report, deadline);
}

PreparedOwner PrepareOwner(const std::function<void(int)>& serve, int keep) {
    PreparedOwner prepared;
    int text[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, text) != 0) {
        return prepared;
    }
    // Until it has the text the owner can take nothing: the ending signals
    // are held only from when the run hands it over.
    Kept kept;
    kept.fds[0] = text[1];
    kept.fds[1] = keep;
    prepared.pid = ForkOwner([&] { serve(text[1]); }, kept, &prepared.report);
    ::close(text[1]);
    if (prepared.pid < 0) {
        ::close(text[0]);
        return prepared;
    }
    prepared.text = text[0];
    return prepared;
}

bool HandOwnerText(PreparedOwner& owner, std::string_view text,
                   std::chrono::steady_clock::time_point deadline, OwnerStart* start) {
    const EndingSignalsHeld held;
    const std::uint64_t size = text.size();
    const bool sent = SendAll(owner.text, reinterpret_cast<const char*>(&size), sizeof size) &&
                      SendAll(owner.text, text.data(), text.size());
    ::close(owner.text);
    owner.text = -1;
    if (!sent) {
        ::close(owner.report);
        ::kill(owner.pid, SIGKILL);
        while (::waitpid(owner.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        owner = PreparedOwner();
        return false;
    }
    *start = AwaitWord(owner.pid, owner.report, deadline);
    owner = PreparedOwner();
    return true;
}

void DropPreparedOwner(PreparedOwner& owner) {
    if (owner.pid < 0) {
        return;
    }
    ::close(owner.text);
    ::close(owner.report);
    OwnersStarted().push_back(owner.pid);  // reaped once it has gone
    owner = PreparedOwner();
}

bool ReceiveOwnerText(int fd, std::string& text) {
    std::uint64_t size = 0;
    if (!ReceiveAll(fd, reinterpret_cast<char*>(&size), sizeof size) || size > text.max_size()) {
        return false;
    }
    text.resize(static_cast<std::size_t>(size));
    return ReceiveAll(fd, text.data(), text.size());
}

int RunPipe() {
    return reportFd;
}

bool ForkWaitingOwner(const std::function<void()>& serve, int keep, WaitingOwner& owner) {
    // A socket rather than a pipe: a word sent to an owner that has died
    // fails with an error instead of a signal that would end the run.
    int word[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, word) != 0) {
        return false;
    }
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    ::sigprocmask(SIG_BLOCK, &ending, &owner.previous);
    ReapOwnersGone();
    owner.pid = ::fork();
    if (owner.pid < 0) {
        ::sigprocmask(SIG_SETMASK, &owner.previous, nullptr);
        ::close(word[0]);
        ::close(word[1]);
        return false;
    }
    if (owner.pid == 0) {
        ::close(word[1]);
        ::setsid();
        Kept kept;
        kept.fds[0] = keep;
        Detach(word[0], kept);
        serve();
        ::_exit(1);
    }
    ::close(word[0]);
    owner.toOwner = word[1];
    return true;
}

bool OwnerWaits(const WaitingOwner& owner) {
    pollfd gone{owner.toOwner, POLLIN, 0};
    return ::poll(&gone, 1, 0) == 0;  // the owner never writes: only its end shows
}

bool SettleOwner(WaitingOwner& owner, const std::string* word) {
    bool taken = word != nullptr;
    std::size_t done = 0;
    while (taken && done < word->size()) {
        const ssize_t n =
            ::send(owner.toOwner, word->data() + done, word->size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        taken = n > 0;
        done += taken ? static_cast<std::size_t>(n) : 0;
    }
    ::close(owner.toOwner);
    owner.toOwner = -1;
    if (taken) {
        OwnersStarted().push_back(owner.pid);
    } else {
        ::kill(owner.pid, SIGKILL);
        while (::waitpid(owner.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    ::sigprocmask(SIG_SETMASK, &owner.previous, nullptr);
    return taken;
}

}  // namespace Posix
}  // namespace Platform
