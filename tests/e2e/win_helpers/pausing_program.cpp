// Quillory.exe with a pause after each clipboard read, built for the tests
// only: the row where another program copies something while the run works
// needs that copy to land between the run's read and its write.
//
// After a read it creates the file named by QUILLORY_TEST_READ_DONE and waits
// (up to 20 s) until the file named by QUILLORY_TEST_RESUME exists.
#include <windows.h>

#include "app/clip_pipeline.h"
#include "foundation/clipboard.h"

namespace {

bool Exists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

class PausingClipboard final : public Quillory::PipelineClipboard {
public:
    RawLayer::RawString ReadText(std::int32_t maxLength, RawLayer::ClipboardRead& read) override {
        RawLayer::RawString text = RawLayer::ReadClipboardText(maxLength, read);
        wchar_t done[MAX_PATH];
        wchar_t resume[MAX_PATH];
        if (GetEnvironmentVariableW(L"QUILLORY_TEST_READ_DONE", done, MAX_PATH) == 0 ||
            GetEnvironmentVariableW(L"QUILLORY_TEST_RESUME", resume, MAX_PATH) == 0) {
            return text;
        }
        HANDLE marker = CreateFileW(done, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (marker != INVALID_HANDLE_VALUE) {
            CloseHandle(marker);
        }
        for (int i = 0; i < 2000 && !Exists(resume); ++i) {
            Sleep(10);
        }
        return text;
    }
    RawLayer::ClipboardWrite WriteText(const RawLayer::RawString& text,
                                       std::uint32_t& sequence) override {
        return RawLayer::SetClipboardTextUnlessChanged(text, text.Whole(), sequence);
    }
};

PausingClipboard pausing;

struct Install {
    Install() { Quillory::SetSystemClipboardForTesting(&pausing); }
} install;

}  // namespace
