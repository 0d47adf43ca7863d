// clipboard_owner decline|hang   take the clipboard as an owner that cannot deliver its text
// clipboard_owner set TEXT        put TEXT (ASCII) on the clipboard and exit
// clipboard_owner show            print what the clipboard holds, without asking its owner
//
// decline and hang put a delay-rendered CF_UNICODETEXT and real "HTML Format"
// data on the clipboard and print "ready <owner window>" once they own it.
// decline then answers every request to render by rendering nothing; hang
// stops handling messages at all. Both run until they are killed.
//
// clipboard_owner clear           empty the clipboard and exit
//
// show prints one line per format in the clipboard's order: the format's name,
// then for "HTML Format" "=" and its data (CR and LF written as \r and \n),
// then a last line "owner <window>".
// It never fetches a delay-rendered format, so it never waits for an owner.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kHtml[] =
    "Version:0.9\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:-1\r\n"
    "EndFragment:-1\r\n<b>kept</b>";

UINT HtmlFormat() {
    return RegisterClipboardFormatW(L"HTML Format");
}

LRESULT CALLBACK DecliningProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RENDERFORMAT || message == WM_RENDERALLFORMATS) {
        return 0;  // asked for the text: give nothing
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool OpenWithRetries(HWND window) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (OpenClipboard(window)) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

HGLOBAL Block(const void* bytes, std::size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory != nullptr) {
        std::memcpy(GlobalLock(memory), bytes, size);
        GlobalUnlock(memory);
    }
    return memory;
}

int TakeAndKeep(bool hang) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DecliningProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuilloryTestOwner";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr || !OpenWithRetries(window)) {
        std::fprintf(stderr, "clipboard_owner: cannot take the clipboard\n");
        return 1;
    }
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, nullptr);
    SetClipboardData(HtmlFormat(), Block(kHtml, sizeof kHtml));
    CloseClipboard();
    std::printf("ready %p\n", static_cast<void*>(window));
    std::fflush(stdout);
    if (hang) {
        Sleep(INFINITE);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    return 0;
}

// Empties the clipboard, then puts text there unless it is null.
int Set(const char* text) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr || !OpenWithRetries(window)) {
        return 1;
    }
    EmptyClipboard();
    const bool set =
        text == nullptr || SetClipboardData(CF_TEXT, Block(text, std::strlen(text) + 1)) != nullptr;
    CloseClipboard();
    return set ? 0 : 1;
}

int Show() {
    if (!OpenWithRetries(nullptr)) {
        return 1;
    }
    for (UINT format = EnumClipboardFormats(0); format != 0;
         format = EnumClipboardFormats(format)) {
        char name[256] = "";
        if (format == CF_UNICODETEXT) {
            std::strcpy(name, "CF_UNICODETEXT");
        } else if (format == CF_TEXT) {
            std::strcpy(name, "CF_TEXT");
        } else if (format == CF_OEMTEXT) {
            std::strcpy(name, "CF_OEMTEXT");
        } else if (format == CF_LOCALE) {
            std::strcpy(name, "CF_LOCALE");
        } else if (GetClipboardFormatNameA(format, name, sizeof name) == 0) {
            std::snprintf(name, sizeof name, "#%u", format);
        }
        std::printf("%s", name);
        if (format == HtmlFormat()) {
            HANDLE data = GetClipboardData(format);
            const char* bytes = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
            if (bytes != nullptr) {
                std::printf("=");
                for (const char* c = bytes; c < bytes + strnlen(bytes, GlobalSize(data)); ++c) {
                    std::printf(*c == '\r' ? "\\r" : *c == '\n' ? "\\n" : "%c", *c);
                }
                GlobalUnlock(data);
            }
        }
        std::printf("\n");
    }
    std::printf("owner %p\n", static_cast<void*>(GetClipboardOwner()));
    CloseClipboard();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decline" || mode == "hang") {
        return TakeAndKeep(mode == "hang");
    }
    if (mode == "set" && argc > 2) {
        return Set(argv[2]);
    }
    if (mode == "clear") {
        return Set(nullptr);
    }
    if (mode == "show") {
        return Show();
    }
    std::fprintf(stderr, "usage: clipboard_owner decline|hang|show|clear|set TEXT\n");
    return 2;
}
