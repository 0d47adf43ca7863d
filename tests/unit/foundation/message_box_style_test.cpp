#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/message_box.h"
#include "support/raw_text.h"

// Windows: the style the warning box is shown with. The box is not shown:
// this program's import of MessageBoxA/W is pointed at a recorder.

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

// Points this program's import slot of user32's `name` at replacement and
// returns what it held (nullptr when there is no such import).
void* ReplaceImport(const char* name, void* replacement) {
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + dll->Name), "user32.dll") != 0) {
            continue;
        }
        const DWORD namesAt =
            dll->OriginalFirstThunk != 0 ? dll->OriginalFirstThunk : dll->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) {
                continue;
            }
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return previous;
        }
    }
    return nullptr;
}

// The program has no window of its own: without MB_SETFOREGROUND the box can
// open behind the window the user works in.
TEST(WarningBoxStyle, WarningIconOkButtonAndForeground) {
    void* narrow = ReplaceImport("MessageBoxA", reinterpret_cast<void*>(&RecordNarrow));
    void* wide = ReplaceImport("MessageBoxW", reinterpret_cast<void*>(&RecordWide));
    ASSERT_NE(narrow, nullptr) << "no import of MessageBoxA to record";
    ASSERT_NE(wide, nullptr) << "no import of MessageBoxW to record";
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
    ReplaceImport("MessageBoxA", narrow);
    ReplaceImport("MessageBoxW", wide);
}

}  // namespace
