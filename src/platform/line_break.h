#pragma once

namespace Platform {

// The line break that text written for this system's users ends lines with:
// "\r\n" on Windows, "\n" on POSIX systems.
const char* TextLineBreak();

}  // namespace Platform
