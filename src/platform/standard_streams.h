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
};

// Reads standard input to its end into bytes (which it replaces). A program
// that was given no standard input fails; so does an input longer than limit
// bytes, as soon as more arrives, so that an endless input cannot take more
// memory than the limit.
StreamResult ReadStandardInput(std::string& bytes, std::size_t limit);

// Writes all of the count bytes to standard output. A closed or full output
// fails; a reader that went away is a failure too, never the end of the process.
StreamResult WriteStandardOutput(const char* bytes, std::size_t count);
inline StreamResult WriteStandardOutput(const std::string& bytes) {
    return WriteStandardOutput(bytes.data(), bytes.size());
}

}  // namespace Platform
