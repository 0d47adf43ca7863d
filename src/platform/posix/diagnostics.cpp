#include "platform/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

std::string* capture = nullptr;

void WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to tell it; the exit status still does
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void ReportFailure(const std::string& utf8Line) {
    if (capture != nullptr) {
        capture->append(utf8Line);
        capture->push_back('\n');
        return;
    }
    WriteAll(STDERR_FILENO, "quillory: " + utf8Line + "\n");
}

bool FailureLinesReachTheUser() {
    return true;
}

std::string LastSystemErrorText() {
    const int error = errno;
    return error == 0 ? std::string() : std::string(std::strerror(error));
}

void ClearSystemError() {
    errno = 0;
}

void CaptureFailuresForTesting(std::string* lines) { capture = lines; }

}  // namespace Platform
