#pragma once

#include <string>

namespace Platform {

// Tells the user, in one line, why the run did not do what was asked
// ("no display: neither WAYLAND_DISPLAY nor DISPLAY is set"): "quillory: "
// and the line on standard error. The Windows program has one only when it
// was redirected (a file or a pipe), and is silent otherwise. utf8Line
// carries no line break of its own.
void ReportFailure(const std::string& utf8Line);

// Whether the lines of ReportFailure reach the user. Where they do not (the
// Windows program has no console), what the user must see goes into a box.
bool FailureLinesReachTheUser();

// The system's own words for why the last failed system call of this thread
// failed ("No such file or directory"), in UTF-8; empty when it recorded none.
// Meaningful only right after the failure.
std::string LastSystemErrorText();
// Forgets the last failure, so that a failure the system gave no words for
// is not told with an older one's.
void ClearSystemError();

// Redirects the lines of ReportFailure into lines (one string a call, without
// the prefix) instead of the system; nullptr restores the system. For tests.
void CaptureFailuresForTesting(std::string* lines);

}  // namespace Platform
