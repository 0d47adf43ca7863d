#pragma once

#include <string>

namespace Platform {

struct StreamResult {
    bool ok = false;
    // When !ok: what went wrong, in UTF-8 words a user can act on
    // ("Bad file descriptor"); never ends with a line break.
    std::string reason;
};

// Reads standard input to its end into bytes (which it replaces). A program
// that was given no standard input fails.
StreamResult ReadStandardInput(std::string& bytes);

// Writes all of bytes to standard output. A closed or full output fails; a
// reader that went away is a failure too, never the end of the process.
StreamResult WriteStandardOutput(const std::string& bytes);

}  // namespace Platform
