#include "platform/diagnostics.h"

namespace Platform {

namespace {

std::string* capture = nullptr;

}  // namespace

// A GUI-subsystem program has no console to tell; the exit status says it.
void ReportFailure(const std::string& utf8Line) {
    if (capture != nullptr) {
        capture->append(utf8Line);
        capture->push_back('\n');
    }
}

void CaptureFailuresForTesting(std::string* lines) { capture = lines; }

}  // namespace Platform
