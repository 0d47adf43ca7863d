#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/message_box.h"
#include "platform/win32/system_library.h"
#include "support/raw_text.h"

// Windows: the style the warning box is shown with. The box is not shown:
// MessageBoxA/W, which the program finds in user32 on first use, are pointed
// at a recorder.

namespace {

using TestText::Utf8;

UINT recordedStyle = 0;
int recordedCalls = 0;

int WINAPI RecordNarrow(HWND, LPCSTR, LPCSTR, UINT style) {
    recordedStyle = style;
    ++recordedCalls;
    return IDOK;
}

int WINAPI RecordWide(HWND, LPCWSTR, LPCWSTR, UINT style) {
    recordedStyle = style;
    ++recordedCalls;
    return IDOK;
}

// Points `name` at replacement for the calls that follow (nullptr: the system's again).
void Replace(const char* name, void* replacement) {
    Platform::Win32::ReplaceSystemFunctionForTesting(
        name, reinterpret_cast<Platform::Win32::AnyFunction>(replacement));
}

// The program has no window of its own: without MB_SETFOREGROUND the box can
// open behind the window the user works in.
TEST(WarningBoxStyle, WarningIconOkButtonAndForeground) {
    Replace("MessageBoxA", reinterpret_cast<void*>(&RecordNarrow));
    Replace("MessageBoxW", reinterpret_cast<void*>(&RecordWide));
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"narrow", "usage"},
        {"wide", "\xEF\xBC\x9E full-width"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        recordedStyle = 0;
        const int calls = recordedCalls;
        EXPECT_EQ(RawLayer::ShowWarning(Utf8(row.text), Utf8("Quillory")), IDOK);
        EXPECT_EQ(recordedCalls, calls + 1);
        EXPECT_EQ(recordedStyle, static_cast<UINT>(MB_OK | MB_ICONWARNING | MB_SETFOREGROUND));
    }
    Replace("MessageBoxA", nullptr);
    Replace("MessageBoxW", nullptr);
}

}  // namespace
