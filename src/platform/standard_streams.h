#pragma once

#include <cstddef>
#include <string>

namespace Platform {

struct StreamResult {
    bool ok = false;
    // When !ok: what went wrong, in UTF-8 words a user can act on
    // ("Bad file descriptor"); never ends with a line break.
    std::string reason;
    // The input held more than the limit: reading stopped there.
    bool tooLong = false;
    // The program was given no such stream at all (a Windows program started
    // from a shortcut), as against one that failed.
    bool absent = false;
    // The reader of standard output went away (EPIPE).
    bool brokenPipe = false;
};

// Reads standard input to its end into bytes (which it replaces). A program
// that was given no standard input fails; so does an input longer than limit
// bytes, as soon as more arrives, so that an endless input cannot take more
// memory than the limit.
StreamResult ReadStandardInput(std::string& bytes, std::size_t limit);

// Writes all of the count bytes to standard output. A closed or full output
// fails; a reader that went away is a failure too (brokenPipe), never the end
// of the process: the caller decides with EndAfterBrokenPipe.
StreamResult WriteStandardOutput(const char* bytes, std::size_t count);
inline StreamResult WriteStandardOutput(const std::string& bytes) {
    return WriteStandardOutput(bytes.data(), bytes.size());
}

// Ends the process at once, silently, as a filter whose reader went away
// ends: on POSIX killed by SIGPIPE, so that a shell sees the usual status.
[[noreturn]] void EndAfterBrokenPipe();

}  // namespace Platform
