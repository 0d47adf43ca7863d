#include "platform/standard_streams.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

StreamResult Failed(int error) {
    StreamResult result;
    result.reason = std::strerror(error);
    return result;
}

// A reader that closed the pipe must give EPIPE, which the caller reports,
// not a SIGPIPE that ends the process without a word.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        restore_ = sigaction(SIGPIPE, &ignore, &previous_) == 0;
    }
    ~IgnoredBrokenPipe() {
        if (restore_) {
            sigaction(SIGPIPE, &previous_, nullptr);
        }
    }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    struct sigaction previous_ {};
    bool restore_ = false;
};

}  // namespace

StreamResult ReadStandardInput(std::string& bytes) {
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
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

StreamResult WriteStandardOutput(const std::string& bytes) {
    IgnoredBrokenPipe guard;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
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
    if (bytes.empty() && ::write(STDOUT_FILENO, "", 0) < 0) {
        return Failed(errno);
    }
    return StreamResult{true, std::string()};
}

}  // namespace Platform
