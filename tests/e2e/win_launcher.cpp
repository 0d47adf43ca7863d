// Starts a program with an exact Windows command line, which the usual ways of
// starting a program under Wine would rebuild from argv words: the cases with
// double quotes, glued words or an unbalanced quote in the program name need
// it as written.
//
//   win_launcher.exe PROGRAM      command line from QUILLORY_LAUNCH_COMMAND_LINE
//
// Exits with the program's exit code, or 120 when it could not be started.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 120;
    }
    const DWORD size = GetEnvironmentVariableW(L"QUILLORY_LAUNCH_COMMAND_LINE", nullptr, 0);
    if (size == 0) {
        return 120;
    }
    std::wstring commandLine(size, L'\0');
    const DWORD length =
        GetEnvironmentVariableW(L"QUILLORY_LAUNCH_COMMAND_LINE", &commandLine[0], size);
    commandLine.resize(length);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(argv[1], &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return 120;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 121;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
