#include "platform/diagnostics.h"

#include <windows.h>

namespace Platform {

namespace {

std::string* capture = nullptr;

}  // namespace

// A GUI-subsystem program has a standard error only when its starter
// redirected it (a file, a pipe); without one the exit status says it.
void ReportFailure(const std::string& utf8Line) {
    if (capture != nullptr) {
        capture->append(utf8Line);
        capture->push_back('\n');
        return;
    }
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = "quillory: " + utf8Line + "\r\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool FailureLinesReachTheUser() {
    return false;
}

std::string LastSystemErrorText() {
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) {
        return std::string();
    }
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        if (size > 0) {
            utf8.resize(static_cast<std::size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &utf8[0], size, nullptr,
                                nullptr);
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    // The system's texts end with a line break; the caller's line has its own.
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) {
        utf8.pop_back();
    }
    return utf8.empty() ? "error " + std::to_string(error) : utf8;
}

void ClearSystemError() {
    SetLastError(ERROR_SUCCESS);
}

void CaptureFailuresForTesting(std::string* lines) { capture = lines; }

}  // namespace Platform
