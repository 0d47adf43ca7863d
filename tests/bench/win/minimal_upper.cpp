// The least a Win32 program can do for what `Quillory -wu` does to the
// clipboard: the Windows benchmark rows' peer. Reads CF_UNICODETEXT,
// upper-cases its ASCII letters, and puts it back.
#include <windows.h>

#include <cstring>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // EmptyClipboard makes the opening window the owner; SetClipboardData
    // needs one.
    HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr || !OpenClipboard(window)) {
        return 1;
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const wchar_t* text = data != nullptr ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (text == nullptr) {
        CloseClipboard();
        return 1;
    }
    const SIZE_T length = static_cast<SIZE_T>(lstrlenW(text));
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t));
    wchar_t* out = copy != nullptr ? static_cast<wchar_t*>(GlobalLock(copy)) : nullptr;
    if (out == nullptr) {
        GlobalUnlock(data);
        CloseClipboard();
        return 1;
    }
    for (SIZE_T i = 0; i <= length; ++i) {
        const wchar_t c = text[i];
        out[i] = c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c;
    }
    GlobalUnlock(copy);
    GlobalUnlock(data);
    const bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, copy) != nullptr;
    CloseClipboard();
    DestroyWindow(window);
    return ok ? 0 : 1;
}
