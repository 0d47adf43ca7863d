#pragma once

namespace Platform {

// A warning box with the OK button and no owner; returns the system's result
// once the user has closed it. Narrow strings are in the ANSI code page; all
// strings are zero-terminated.
int ShowWarningNarrow(const char* text, const char* caption);
int ShowWarningWide(const char16_t* text, const char16_t* caption);

}  // namespace Platform
