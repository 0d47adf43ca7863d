// Starts a program with an exact Windows command line, which the usual ways of
// starting a program under Wine would rebuild from argv words: the cases with
// double quotes, glued words or an unbalanced quote in the program name need
// it as written.
//
//   win_launcher.exe PROGRAM      command line from QUILLORY_LAUNCH_COMMAND_LINE
//
// With QUILLORY_LAUNCH_STD_HANDLES set, the program gets the launcher's own
// standard handles, as from a shell that redirects them; otherwise it has none,
// as when started from a desktop.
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
    // Explicitly none: Wine would otherwise hand a GUI program the launcher's own.
    startup.dwFlags = STARTF_USESTDHANDLES;
    BOOL inherit = FALSE;
    if (GetEnvironmentVariableW(L"QUILLORY_LAUNCH_STD_HANDLES", nullptr, 0) != 0) {
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        inherit = TRUE;
    }
    PROCESS_INFORMATION process{};
    // Under a loaded Wine a start fails now and then for no reason of the
    // program's (a copy made a moment ago, say): try a few times.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        std::wstring line = commandLine;  // CreateProcessW may write into it
        started = CreateProcessW(argv[1], &line[0], nullptr, nullptr, inherit, 0, nullptr,
                                 nullptr, &startup, &process) != FALSE;
    }
    if (!started) {
        return 120;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 121;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
