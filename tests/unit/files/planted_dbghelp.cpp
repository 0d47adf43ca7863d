// A stand-in dbghelp.dll, planted beside the crash program and in its current
// folder: if anything loads it, it leaves the marker file that
// QUILLORY_PLANTED_MARKER names.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[1024];
        const DWORD length = GetEnvironmentVariableW(L"QUILLORY_PLANTED_MARKER", marker, 1024);
        if (length > 0 && length < 1024) {
            const HANDLE file =
                CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
            }
        }
    }
    return TRUE;
}

// Writes nothing: a dump can only come from the system's own library.
extern "C" __declspec(dllexport) BOOL WINAPI MiniDumpWriteDump(HANDLE, DWORD, HANDLE, int, void*,
                                                               void*, void*) {
    return FALSE;
}
