#include "platform/crash_guard.h"

#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <cstdlib>
#include <exception>

namespace Platform {

struct CrashContext {
    EXCEPTION_POINTERS* pointers;
};

namespace {

// The code GCC's runtime raises a C++ exception with ("GCC " backwards).
constexpr DWORD kCppExceptionCode = 0x20474343;

CrashCallback crashCallback = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
std::terminate_handler previousTerminate = nullptr;
volatile LONG crashTaken = 0;

// One dump per crash: an uncaught C++ exception may pass the filter and then
// the terminate handler.
void ReportOnce(const CrashContext& context) {
    if (InterlockedExchange(&crashTaken, 1) != 0) {
        return;
    }
    const CrashCallback callback = crashCallback;
    if (callback != nullptr) {
        callback(context);
    }
}

// Never handles the exception: it goes on to the filter that was there before
// (the C runtime's), and from there to the system.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
    const CrashContext crash{pointers};
    ReportOnce(crash);
    const LPTOP_LEVEL_EXCEPTION_FILTER next = previousFilter;
    return next != nullptr ? next(pointers) : EXCEPTION_CONTINUE_SEARCH;
}

// A C++ exception that nobody catches ends here before anything unwinds, so
// the captured context still shows where it was thrown.
void OnTerminate() {
    if (crashTaken == 0) {
        static CONTEXT context;
        static EXCEPTION_RECORD record;
        static EXCEPTION_POINTERS pointers;
        RtlCaptureContext(&context);
        record = EXCEPTION_RECORD{};
        record.ExceptionCode = kCppExceptionCode;
        record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
#if defined(__x86_64__)
        record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
#else
        record.ExceptionAddress = reinterpret_cast<PVOID>(context.Eip);
#endif
        pointers.ExceptionRecord = &record;
        pointers.ContextRecord = &context;
        const CrashContext crash{&pointers};
        ReportOnce(crash);
    }
    const std::terminate_handler next = previousTerminate;
    std::set_terminate(next);
    if (next != nullptr) {
        next();
    }
    std::abort();
}

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// Only the system folder's copy: a dbghelp.dll beside the program or in the
// current folder would otherwise run inside the crashing process.
MiniDumpWriteDumpFunction LoadMiniDumpWriter() {
    const HMODULE library = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) {
        return nullptr;
    }
    const FARPROC function = GetProcAddress(library, "MiniDumpWriteDump");
    return reinterpret_cast<MiniDumpWriteDumpFunction>(reinterpret_cast<void (*)()>(function));
}

constexpr int kPathCapacity = 1024;
wchar_t folderPath[kPathCapacity];
wchar_t fileName[kPathCapacity];
wchar_t filePath[2 * kPathCapacity + 1];

bool ToWide(const char* utf8, wchar_t* target, int capacity) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, target, capacity) > 1;
}

// Creates the folder and whichever of its parents are missing; failures
// (a drive, a parent that exists) show only in the file that cannot be opened.
void CreateFolders(wchar_t* folder) {
    for (wchar_t* p = folder + 1; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            const wchar_t separator = *p;
            *p = L'\0';
            CreateDirectoryW(folder, nullptr);
            *p = separator;
        }
    }
    CreateDirectoryW(folder, nullptr);
}

}  // namespace

int RunGuarded(int (*body)(), CrashCallback onCrash) {
    crashCallback = onCrash;
    crashTaken = 0;
    previousFilter = SetUnhandledExceptionFilter(OnUnhandledException);
    previousTerminate = std::set_terminate(OnTerminate);

    const int result = body();

    std::set_terminate(previousTerminate);
    SetUnhandledExceptionFilter(previousFilter);
    crashCallback = nullptr;
    return result;
}

UtcTime CurrentUtcTime() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME fileTime;
    if (SystemTimeToFileTime(&now, &fileTime)) {
        FileTimeToSystemTime(&fileTime, &now);
    }
    return UtcTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

bool WriteCrashDump(const CrashContext& context, const char* utf8Folder, const char* utf8FileName) {
    if (!ToWide(utf8Folder, folderPath, kPathCapacity) ||
        !ToWide(utf8FileName, fileName, kPathCapacity)) {
        return false;
    }
    for (const wchar_t* p = fileName; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            return false;
        }
    }
    const MiniDumpWriteDumpFunction writeDump = LoadMiniDumpWriter();
    if (writeDump == nullptr) {
        return false;
    }
    CreateFolders(folderPath);

    lstrcpyW(filePath, folderPath);
    lstrcatW(filePath, L"\\");
    lstrcatW(filePath, fileName);

    const HANDLE file = CreateFileW(filePath, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                                    nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = context.pointers;
    exception.ClientPointers = TRUE;
    const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                   MiniDumpWithFullMemory, &exception, nullptr, nullptr);
    CloseHandle(file);
    return written != FALSE;
}

}  // namespace Platform
