#include "platform/message_box.h"

#include <windows.h>

#include "platform/win32/system_library.h"

// user32 is loaded by the first box, not at every start.
#define USER32(name) QUILLORY_LATE_BOUND_EACH_TIME(L"user32.dll", name)

namespace Platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide calls take 16-bit units");

// The program has no window of its own and is mostly started by a hotkey or a
// launcher: without this the box can open behind the window the user works in.
constexpr UINT kStyle = MB_OK | MB_ICONWARNING | MB_SETFOREGROUND;

int ShowWarningNarrow(const char* text, const char* caption) {
    return USER32(MessageBoxA)(nullptr, text, caption, kStyle);
}

int ShowWarningWide(const char16_t* text, const char16_t* caption) {
    return USER32(MessageBoxW)(nullptr, reinterpret_cast<const wchar_t*>(text),
                               reinterpret_cast<const wchar_t*>(caption), kStyle);
}

}  // namespace Platform
