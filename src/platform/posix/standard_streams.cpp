#include "platform/standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/child_process.h"

namespace Platform {

namespace {

StreamResult Failed(int error) {
    StreamResult result;
    result.reason = std::strerror(error);
    result.brokenPipe = error == EPIPE;
    return result;
}

StreamResult TooLong() {
    StreamResult result;
    result.tooLong = true;
    return result;
}

}  // namespace

StreamResult ReadStandardInput(std::string& bytes, std::size_t limit) {
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            bytes.clear();
            return Failed(error);
        }
        if (n == 0) {
            return StreamResult{true, std::string()};
        }
        if (static_cast<std::size_t>(n) > limit - bytes.size()) {
            std::string().swap(bytes);
            return TooLong();
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

StreamResult WriteStandardOutput(const char* bytes, std::size_t count) {
    // A reader that closed the pipe must give EPIPE, which the caller reports.
    Posix::SigpipeIgnored guard;
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes + done, count - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Failed(errno);
        }
        if (n == 0) {
            return Failed(ENOSPC);
        }
        done += static_cast<std::size_t>(n);
    }
    // An output that accepts nothing at all is still one the user asked for:
    // a closed descriptor must not pass for a written empty text.
    if (count == 0 && ::write(STDOUT_FILENO, "", 0) < 0) {
        return Failed(errno);
    }
    return StreamResult{true, std::string()};
}

void EndAfterBrokenPipe() {
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
    ::raise(SIGPIPE);
    ::_exit(128 + SIGPIPE);  // only if the signal could not end the process
}

}  // namespace Platform
