#include "platform/message_box.h"

#include <windows.h>

namespace Platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide calls take 16-bit units");

int ShowWarningNarrow(const char* text, const char* caption) {
    return MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONWARNING);
}

int ShowWarningWide(const char16_t* text, const char16_t* caption) {
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text),
                       reinterpret_cast<const wchar_t*>(caption), MB_OK | MB_ICONWARNING);
}

}  // namespace Platform
