#include "platform/program_entry.h"

#include <windows.h>

#include "platform/win32/clipboard_clearer.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // A copy started to take a secret off the clipboard does only that.
    if (Platform::Win32::RunAsClipboardClearer()) {
        return 0;
    }
    return RunProgram();
}
