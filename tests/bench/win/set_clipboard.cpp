// set_clipboard FILE   puts FILE's UTF-8 text on the clipboard as CF_UNICODETEXT
// set_clipboard -o     writes the clipboard's CF_UNICODETEXT to standard output as UTF-8
// The Windows benchmark rows give the clipboard its text, and compare the
// results, from inside Wine: its bridge to X11 would change line ends.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int Show() {
    if (!OpenClipboard(nullptr)) {
        return 1;
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text != nullptr) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string bytes(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &bytes[0], n, nullptr, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size() - 1, stdout);
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text != nullptr ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    if (std::string(argv[1]) == "-o") {
        return Show();
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        return 1;
    }
    std::string bytes;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, n);
    }
    std::fclose(file);
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (static_cast<SIZE_T>(units) + 1) * sizeof(wchar_t));
    wchar_t* text = memory != nullptr ? static_cast<wchar_t*>(GlobalLock(memory)) : nullptr;
    if (text == nullptr) {
        return 1;
    }
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text, units);
    text[units] = 0;
    GlobalUnlock(memory);
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    const bool ok = window != nullptr && OpenClipboard(window) && EmptyClipboard() &&
                    SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    CloseClipboard();
    return ok ? 0 : 1;
}
