#include "platform/crash_guard.h"

#include <windows.h>
// dbghelp.h needs the types of windows.h first.
#include <dbghelp.h>

#include <cstdlib>
#include <exception>

#include "platform/dump_pile.h"
#include "platform/win32/system_library.h"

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

// --- who may touch the dump ---

// The security calls, loaded only for a crash: the program imports no more
// than its runs need.
struct SecurityCalls {
    decltype(::OpenProcessToken)* OpenProcessToken = nullptr;
    decltype(::GetTokenInformation)* GetTokenInformation = nullptr;
    decltype(::InitializeAcl)* InitializeAcl = nullptr;
    decltype(::AddAccessAllowedAceEx)* AddAccessAllowedAceEx = nullptr;
    decltype(::InitializeSecurityDescriptor)* InitializeSecurityDescriptor = nullptr;
    decltype(::SetSecurityDescriptorDacl)* SetSecurityDescriptorDacl = nullptr;
    decltype(::SetSecurityDescriptorControl)* SetSecurityDescriptorControl = nullptr;
    decltype(::GetKernelObjectSecurity)* GetKernelObjectSecurity = nullptr;
    decltype(::GetSecurityDescriptorOwner)* GetSecurityDescriptorOwner = nullptr;
    decltype(::EqualSid)* EqualSid = nullptr;
    decltype(::SetKernelObjectSecurity)* SetKernelObjectSecurity = nullptr;
} advapi;

template <typename Function>
bool Load(Function*& slot, const char* name) {
    slot = Win32::SystemFunctionAs<Function>(L"advapi32.dll", name);
    return slot != nullptr;
}

bool LoadSecurityCalls() {
    return Load(advapi.OpenProcessToken, "OpenProcessToken") &&
           Load(advapi.GetTokenInformation, "GetTokenInformation") &&
           Load(advapi.InitializeAcl, "InitializeAcl") &&
           Load(advapi.AddAccessAllowedAceEx, "AddAccessAllowedAceEx") &&
           Load(advapi.InitializeSecurityDescriptor, "InitializeSecurityDescriptor") &&
           Load(advapi.SetSecurityDescriptorDacl, "SetSecurityDescriptorDacl") &&
           Load(advapi.SetSecurityDescriptorControl, "SetSecurityDescriptorControl") &&
           Load(advapi.GetKernelObjectSecurity, "GetKernelObjectSecurity") &&
           Load(advapi.GetSecurityDescriptorOwner, "GetSecurityDescriptorOwner") &&
           Load(advapi.EqualSid, "EqualSid") &&
           Load(advapi.SetKernelObjectSecurity, "SetKernelObjectSecurity");
}

// The user's account and the owner the system gives what the user creates
// (an administrator's files may belong to the Administrators group).
alignas(8) unsigned char userBuffer[256];
alignas(8) unsigned char ownerBuffer[256];
PSID userSid = nullptr;
PSID defaultOwnerSid = nullptr;

// A DACL that grants the user alone everything, inherited by what the folder
// holds and not inheriting from the folder above.
alignas(8) unsigned char aclBuffer[512];
SECURITY_DESCRIPTOR privateDescriptor;
SECURITY_ATTRIBUTES privateAttributes;

bool PreparePrivateSecurity() {
    if (!LoadSecurityCalls()) {
        return false;
    }
    HANDLE token = nullptr;
    if (!advapi.OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    const bool user =
        advapi.GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &size);
    const bool owner =
        advapi.GetTokenInformation(token, TokenOwner, ownerBuffer, sizeof ownerBuffer, &size);
    CloseHandle(token);
    if (!user) {
        return false;
    }
    userSid = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
    defaultOwnerSid = owner ? reinterpret_cast<TOKEN_OWNER*>(ownerBuffer)->Owner : nullptr;
    PACL acl = reinterpret_cast<PACL>(aclBuffer);
    if (!advapi.InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) ||
        !advapi.AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                      FILE_ALL_ACCESS, userSid) ||
        !advapi.InitializeSecurityDescriptor(&privateDescriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !advapi.SetSecurityDescriptorDacl(&privateDescriptor, TRUE, acl, FALSE) ||
        !advapi.SetSecurityDescriptorControl(&privateDescriptor, SE_DACL_PROTECTED,
                                             SE_DACL_PROTECTED)) {
        return false;
    }
    privateAttributes.nLength = sizeof privateAttributes;
    privateAttributes.lpSecurityDescriptor = &privateDescriptor;
    privateAttributes.bInheritHandle = FALSE;
    return true;
}

alignas(8) unsigned char folderSecurity[4096];

bool OwnedByUser(HANDLE folder) {
    DWORD needed = 0;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!advapi.GetKernelObjectSecurity(folder, OWNER_SECURITY_INFORMATION, folderSecurity,
                                        sizeof folderSecurity, &needed) ||
        !advapi.GetSecurityDescriptorOwner(folderSecurity, &owner, &defaulted) ||
        owner == nullptr) {
        return false;
    }
    return advapi.EqualSid(owner, userSid) ||
           (defaultOwnerSid != nullptr && advapi.EqualSid(owner, defaultOwnerSid));
}

bool IsRealFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Creates the folder's missing parents as the system would, and the folder
// itself private to the user; then opens it, but only a real folder (no
// junction or link, by its name and by the handle) that the user owns. The
// handle shares no deletion, so the folder cannot be swapped while it is
// held. A folder of the user's with a wider DACL is made private.
HANDLE OpenDumpFolder(wchar_t* folder) {
    for (wchar_t* p = folder + 1; *p != L'\0'; ++p) {
        if (*p == L'\\' || *p == L'/') {
            const wchar_t separator = *p;
            *p = L'\0';
            CreateDirectoryW(folder, nullptr);
            *p = separator;
        }
    }
    CreateDirectoryW(folder, &privateAttributes);
    if (!IsRealFolder(GetFileAttributesW(folder))) {
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle =
        CreateFileW(folder, READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information) ||
        !IsRealFolder(information.dwFileAttributes) || !IsRealFolder(GetFileAttributesW(folder)) ||
        !OwnedByUser(handle)) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    advapi.SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, &privateDescriptor);
    return handle;
}

// --- the pile of dumps ---

wchar_t searchPath[kPathCapacity + 8];
wchar_t removedPath[2 * kPathCapacity + 1];
char foundName[3 * MAX_PATH + 1];

// Calls each (name in UTF-8, its attributes) for every entry of the folder.
template <typename Each>
void ForEachEntry(const wchar_t* folder, Each each) {
    lstrcpyW(searchPath, folder);
    lstrcatW(searchPath, L"\\*");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(searchPath, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, foundName, sizeof foundName,
                                nullptr, nullptr) > 0) {
            each(foundName, found.cFileName, found.dwFileAttributes);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Removes the earlier dumps beyond the newest ones kept: only files (no
// folder, no link) named as this program's dumps.
void RemoveSurplusDumps(const wchar_t* folder, const char* utf8FileName, int stampAt,
                        int stampLength) {
    const auto isFile = [](DWORD attributes) {
        return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    };
    DumpPile pile(utf8FileName, stampAt, stampLength);
    ForEachEntry(folder, [&](const char* name, const wchar_t*, DWORD attributes) {
        if (isFile(attributes)) {
            pile.Count(name);
        }
    });
    ForEachEntry(folder, [&](const char* name, const wchar_t* wideName, DWORD attributes) {
        if (isFile(attributes) && pile.IsSurplus(name)) {
            lstrcpyW(removedPath, folder);
            lstrcatW(removedPath, L"\\");
            lstrcatW(removedPath, wideName);
            DeleteFileW(removedPath);
        }
    });
}

}  // namespace

int RunGuarded(int (*body)(), CrashCallback onCrash, GuardEnd end) {
    crashCallback = onCrash;
    crashTaken = 0;
    previousFilter = SetUnhandledExceptionFilter(OnUnhandledException);
    previousTerminate = std::set_terminate(OnTerminate);

    const int result = body();
    if (end == GuardEnd::KeptToExit) {
        return result;
    }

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
    return UtcTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

bool WriteCrashDump(const CrashContext& context, const char* utf8Folder, const char* utf8FileName,
                    int stampAt, int stampLength) {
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
    if (writeDump == nullptr || !PreparePrivateSecurity()) {
        return false;
    }
    const HANDLE folder = OpenDumpFolder(folderPath);
    if (folder == INVALID_HANDLE_VALUE) {
        return false;
    }
    lstrcpyW(filePath, folderPath);
    lstrcatW(filePath, L"\\");
    lstrcatW(filePath, fileName);

    const HANDLE file = CreateFileW(filePath, GENERIC_READ | GENERIC_WRITE, 0, &privateAttributes,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
        return false;
    }
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = GetCurrentThreadId();
    exception.ExceptionPointers = context.pointers;
    exception.ClientPointers = TRUE;
    const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file,
                                   MiniDumpWithFullMemory, &exception, nullptr, nullptr);
    CloseHandle(file);
    if (written) {
        RemoveSurplusDumps(folderPath, utf8FileName, stampAt, stampLength);
    }
    CloseHandle(folder);
    return written != FALSE;
}

}  // namespace Platform
