// clipboard_holder MILLISECONDS [MARKER_FILE [RELEASE_EVENT]]
//
// Opens the clipboard and keeps it open for the given time, so that a test can
// see how a program copes with a busy clipboard. Under Wine only an open with
// an owner window keeps other programs out, hence the window. Once it holds
// the clipboard it creates MARKER_FILE, or without one prints a line. With
// RELEASE_EVENT (the name of an event) it holds until that event is set, at
// most for the given time: a busy machine then cannot end the hold early.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: clipboard_holder MILLISECONDS [MARKER_FILE]\n");
        return 2;
    }
    const DWORD milliseconds = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "clipboard_holder: no window\n");
        return 1;
    }
    // Someone else may hold it for a moment; wait for our turn, up to 10 s.
    bool open = false;
    for (int attempt = 0; attempt < 1000 && !open; ++attempt) {
        open = OpenClipboard(window) != 0;
        if (!open) {
            Sleep(10);
        }
    }
    if (!open) {
        std::fprintf(stderr, "clipboard_holder: the clipboard stayed busy\n");
        DestroyWindow(window);
        return 1;
    }
    if (argc < 3) {
        std::printf("holding\n");
        std::fflush(stdout);
    } else {
        HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) {
            CloseHandle(marker);
        }
    }
    if (argc > 3) {
        HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[3]);
        if (release == nullptr) {
            std::fprintf(stderr, "clipboard_holder: no event %s\n", argv[3]);
        } else {
            WaitForSingleObject(release, milliseconds);
            CloseHandle(release);
        }
    } else {
        Sleep(milliseconds);
    }
    CloseClipboard();
    DestroyWindow(window);
    return 0;
}
