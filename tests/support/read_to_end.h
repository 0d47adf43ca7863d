#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>

namespace TestFiles {

// Everything a descriptor gives until its end (a pipe's last writer gone); the
// descriptor is closed then.
inline std::string ReadToEnd(int descriptor) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(descriptor);
    return bytes;
}

}  // namespace TestFiles
