#include "platform/standard_streams.h"

#include <windows.h>

namespace Platform {

namespace {

StreamResult Failed(const char* reason) {
    StreamResult result;
    result.reason = reason;
    return result;
}

StreamResult Absent(const char* reason) {
    StreamResult result = Failed(reason);
    result.absent = true;
    return result;
}

// A GUI-subsystem program has standard handles only when its starter
// redirected them; anything else (no handle, a stale value) counts as none.
HANDLE RedirectedHandle(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    SetLastError(NO_ERROR);
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
        return nullptr;
    }
    return handle;
}

}  // namespace

StreamResult ReadStandardInput(std::string& bytes, std::size_t limit) {
    bytes.clear();
    const HANDLE input = RedirectedHandle(STD_INPUT_HANDLE);
    if (input == nullptr) {
        return Absent("no standard input");
    }
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr)) {
            // The writer closing its end of a pipe is the end of the input.
            if (GetLastError() == ERROR_BROKEN_PIPE) {
                return StreamResult{true, std::string()};
            }
            bytes.clear();
            return Failed("standard input could not be read");
        }
        if (n == 0) {
            return StreamResult{true, std::string()};
        }
        if (n > limit - bytes.size()) {
            std::string().swap(bytes);
            StreamResult result;
            result.tooLong = true;
            return result;
        }
        bytes.append(buffer, n);
    }
}

StreamResult WriteStandardOutput(const char* bytes, std::size_t count) {
    const HANDLE output = RedirectedHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr) {
        return Absent("no standard output");
    }
    std::size_t done = 0;
    while (done < count) {
        const std::size_t rest = count - done;
        const DWORD chunk = rest > 0x10000000 ? 0x10000000 : static_cast<DWORD>(rest);
        DWORD n = 0;
        if (!WriteFile(output, bytes + done, chunk, &n, nullptr) || n == 0) {
            // A pipe whose reader closed its end answers ERROR_NO_DATA.
            const DWORD error = GetLastError();
            StreamResult failed = Failed("standard output could not be written");
            failed.brokenPipe = error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
            return failed;
        }
        done += n;
    }
    return StreamResult{true, std::string()};
}

// Windows has no SIGPIPE: the run ends as a failed one, without a word.
void EndAfterBrokenPipe() {
    ExitProcess(1);
}

}  // namespace Platform
