// Prints, in UTF-8, the text of the message box captioned "Quillory": the X11
// side shows only a box's caption. Exits 1 when there is no such box.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
    HWND box = FindWindowW(L"#32770", L"Quillory");
    if (box == nullptr) {
        return 1;
    }
    // A message box keeps its text in the static control numbered 0xFFFF.
    HWND text = GetDlgItem(box, 0xFFFF);
    if (text == nullptr) {
        return 1;
    }
    std::wstring wide(static_cast<std::size_t>(GetWindowTextLengthW(text)) + 1, L'\0');
    wide.resize(
        static_cast<std::size_t>(GetWindowTextW(text, &wide[0], static_cast<int>(wide.size()))));
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size,
                            nullptr, nullptr);
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    return 0;
}
