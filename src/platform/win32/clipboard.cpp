#include "platform/clipboard.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/diagnostics.h"
#include "platform/utf_conversion.h"
#include "platform/win32/clipboard_clearer.h"
#include "platform/win32/system_library.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

// user32 is loaded by the first clipboard call, not at every start.
#define USER32(name) QUILLORY_LATE_BOUND(L"user32.dll", name)

namespace Platform {

namespace {

// Programs commonly hold the clipboard for a few milliseconds; about a second
// of retries rides that out.
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryMilliseconds = 50;

// How long the clipboard's owner may take to answer before it counts as hung.
constexpr UINT kOwnerAnswerMilliseconds = 1000;

// How the run's writes are made (SetClipboardSecrecy).
bool sensitiveText = false;
int clearAfterSeconds = 0;

// The formats by which Windows' clipboard history, its cloud clipboard and
// clipboard monitors leave a copy alone. Each gets a DWORD 0: the first is
// looked at only for being there, and a block of no bytes is refused.
constexpr const wchar_t* kSecretFormats[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                                             L"CanIncludeInClipboardHistory",
                                             L"CanUploadToCloudClipboard"};

// EmptyClipboard makes the window that opened the clipboard its owner, and
// SetClipboardData fails when that is no window; a message-only window serves.
class OwnerWindow {
public:
    OwnerWindow()
        : window_(USER32(CreateWindowExW)(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          GetModuleHandleW(nullptr), nullptr)) {}
    ~OwnerWindow() {
        if (window_ != nullptr) {
            USER32(DestroyWindow)(window_);
        }
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND Get() const { return window_; }

private:
    HWND window_;
};

class OpenedClipboard {
public:
    explicit OpenedClipboard(HWND owner) {
        for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
            if (attempt > 0) {
                Sleep(kOpenRetryMilliseconds);
            }
            if (USER32(OpenClipboard)(owner)) {
                open_ = true;
                return;
            }
        }
    }
    ~OpenedClipboard() {
        if (open_) {
            USER32(CloseClipboard)();
        }
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;

    bool IsOpen() const { return open_; }

private:
    bool open_ = false;
};

// Global memory that is ours until Release hands it to the clipboard.
class GlobalMemory {
public:
    // A block that will be written through need not be cleared first.
    explicit GlobalMemory(SIZE_T bytes, bool written = false)
        : memory_(GlobalAlloc(written ? GMEM_MOVEABLE : GMEM_MOVEABLE | GMEM_ZEROINIT, bytes)) {}
    ~GlobalMemory() {
        if (memory_ != nullptr) {
            GlobalFree(memory_);
        }
    }
    GlobalMemory(const GlobalMemory&) = delete;
    GlobalMemory& operator=(const GlobalMemory&) = delete;

    HGLOBAL Get() const { return memory_; }
    void Release() { memory_ = nullptr; }
    // Gives back the end of an unlocked block that the text did not need.
    bool Shrink(SIZE_T bytes) {
        if (HGLOBAL smaller = GlobalReAlloc(memory_, bytes, 0)) {
            memory_ = smaller;
            return true;
        }
        return false;
    }

private:
    HGLOBAL memory_;
};

// GlobalLock returns a pointer to the block's memory, or nullptr.
class LockedMemory {
public:
    explicit LockedMemory(HGLOBAL memory) : memory_(memory), pointer_(GlobalLock(memory)) {}
    ~LockedMemory() {
        if (pointer_ != nullptr) {
            GlobalUnlock(memory_);
        }
    }
    LockedMemory(const LockedMemory&) = delete;
    LockedMemory& operator=(const LockedMemory&) = delete;

    void* Get() const { return pointer_; }

private:
    HGLOBAL memory_;
    void* pointer_;
};

// A delay-rendered format is fetched from its owner through a message, which
// blocks for as long as the owner does not answer, with the clipboard held
// open all the while: ask first whether the owner answers at all.
bool OwnerAnswers() {
    HWND owner = USER32(GetClipboardOwner)();
    if (owner == nullptr) {
        return true;
    }
    DWORD_PTR result = 0;
    if (USER32(SendMessageTimeoutW)(owner, WM_NULL, 0, 0, SMTO_ABORTIFHUNG,
                                    kOwnerAnswerMilliseconds, &result) != 0) {
        return true;
    }
    return !USER32(IsWindow)(owner);  // an owner that is gone left its data behind
}

bool HasTextFormat() {
    return USER32(IsClipboardFormatAvailable)(CF_UNICODETEXT) ||
           USER32(IsClipboardFormatAvailable)(CF_TEXT) ||
           USER32(IsClipboardFormatAvailable)(CF_OEMTEXT);
}

// The units before the first zero unit among the first `limit`, four at a
// time where no zero is among them.
std::size_t UnitsBeforeZero(const char16_t* units, std::size_t limit) {
    constexpr std::uint64_t kOnes = 0x0001000100010001;
    constexpr std::uint64_t kHighs = 0x8000800080008000;
    std::size_t count = 0;
    for (; count + 4 <= limit; count += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + count, sizeof word);
        if (((word - kOnes) & ~word & kHighs) != 0) {
            break;
        }
    }
    while (count < limit && units[count] != 0) {
        ++count;
    }
    return count;
}

}  // namespace

namespace {

// Opens the clipboard and hands its text's units, up to the first zero unit
// and at most maxUnits of them, to take while the block is locked.
template <typename Take>
ClipboardReadStatus WithClipboardUnits(std::size_t maxUnits, Take take) {
    if (!OwnerAnswers()) {
        return ClipboardReadStatus::Unavailable;
    }
    OpenedClipboard clipboard(nullptr);
    if (!clipboard.IsOpen()) {
        return ClipboardReadStatus::Unavailable;
    }
    // The text is asked for first: only a clipboard that does not give it
    // is asked why, each question costing a call to the system.
    HANDLE data = USER32(GetClipboardData)(CF_UNICODETEXT);
    if (data == nullptr) {
        if (USER32(CountClipboardFormats)() == 0) {
            return ClipboardReadStatus::Empty;
        }
        if (!HasTextFormat()) {
            return ClipboardReadStatus::NoText;
        }
        // Listed but not delivered (an owner that declined to render it): the
        // text is there but out of reach, and must not be replaced by an empty one.
        return ClipboardReadStatus::Unavailable;
    }
    LockedMemory locked(data);
    if (locked.Get() == nullptr) {
        return ClipboardReadStatus::Unavailable;
    }
    // Another program wrote this block: never read past its end, whether or
    // not it holds the zero unit it should.
    const std::size_t room = GlobalSize(data) / sizeof(char16_t);
    const std::size_t limit = room < maxUnits ? room : maxUnits;
    const char16_t* units = static_cast<const char16_t*>(locked.Get());
    const std::size_t count = UnitsBeforeZero(units, limit);
    return take(units, count) ? ClipboardReadStatus::Text : ClipboardReadStatus::Unavailable;
}

// Puts the secret marks on the clipboard opened for a write (the blocks
// come zeroed).
bool MarkSecret() {
    for (const wchar_t* name : kSecretFormats) {
        const UINT secretFormat = USER32(RegisterClipboardFormatW)(name);
        GlobalMemory mark(sizeof(DWORD));
        if (secretFormat == 0 || mark.Get() == nullptr ||
            USER32(SetClipboardData)(secretFormat, mark.Get()) == nullptr) {
            return false;
        }
        mark.Release();
    }
    return true;
}

}  // namespace

ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits) {
    out.clear();
    return WithClipboardUnits(maxUnits, [&out](const char16_t* units, std::size_t count) {
        out.assign(units, count);
        return true;
    });
}

bool ClipboardHoldsUnits() {
    return true;
}

ClipboardReadStatus ReadClipboardUnits(TextRoom& room, std::size_t maxUnits, std::size_t* count) {
    *count = 0;
    return WithClipboardUnits(maxUnits, [&](const char16_t* units, std::size_t n) {
        if (n == 0) {
            return true;
        }
        char* to = n <= static_cast<std::size_t>(-1) / sizeof(char16_t)
                       ? room.Room(n * sizeof(char16_t))
                       : nullptr;
        if (to == nullptr) {
            return false;
        }
        std::memcpy(to, units, n * sizeof(char16_t));
        *count = n;
        return true;
    });
}

ClipboardReadStatus ReadClipboardUtf8(TextRoom& room, std::size_t maxUnits, std::size_t* length,
                                      bool* cut) {
    *length = 0;
    *cut = false;
    // One unit beyond the limit shows whether the text goes on.
    const std::size_t ask = maxUnits < static_cast<std::size_t>(-1) ? maxUnits + 1 : maxUnits;
    return WithClipboardUnits(ask, [&](const char16_t* units, std::size_t count) {
        *cut = count > maxUnits;
        std::size_t n = count < maxUnits ? count : maxUnits;
        if (n > 0 && n < count && units[n - 1] >= 0xD800 && units[n - 1] <= 0xDBFF &&
            units[n] >= 0xDC00 && units[n] <= 0xDFFF) {
            --n;
        }
        if (n == 0) {
            return true;
        }
        // One conversion into room for the most a unit can take (three
        // bytes); the portable one, which gives what the system's gives, is
        // the faster under Wine.
        if (n > static_cast<std::size_t>(-1) / 3) {
            return false;
        }
        char* to = room.Room(3 * n);
        if (to == nullptr) {
            return false;
        }
        *length = Utf16ToUtf8(units, n, to).written;
        return true;
    });
}

std::uint32_t ClipboardSequenceNumber() {
    return USER32(GetClipboardSequenceNumber)();
}

bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count) {
    std::uint32_t after = 0;
    return PublishClipboardTextUnlessChanged(0, format, units, count, &after) ==
           ClipboardWriteStatus::Written;
}

ClipboardWriteStatus PublishClipboardTextUnlessChanged(std::uint32_t expected,
                                                       ClipboardFormat format, const void* units,
                                                       std::size_t count, std::uint32_t* after) {
    *after = expected;
    // UTF-8 goes out as Unicode text, converted once straight into the block:
    // a byte never gives more than one unit.
    const bool utf8 = format == ClipboardFormat::Utf8Text;
    const std::size_t unitSize = format == ClipboardFormat::AnsiText ? 1 : sizeof(char16_t);
    if (count >= static_cast<SIZE_T>(-1) / unitSize) {
        return ClipboardWriteStatus::Failed;
    }
    const std::size_t bytes = count * unitSize;
    // Every byte of the block is written below, or cleared once shrinking fails.
    GlobalMemory memory(bytes + unitSize, true);
    if (memory.Get() == nullptr) {
        return ClipboardWriteStatus::Failed;
    }
    std::size_t used = bytes + unitSize;
    {
        LockedMemory locked(memory.Get());
        if (locked.Get() == nullptr) {
            return ClipboardWriteStatus::Failed;
        }
        unsigned char* target = static_cast<unsigned char*>(locked.Get());
        if (utf8 && count > 0) {
            const std::size_t written =
                Utf8ToUtf16(static_cast<const char*>(units), count,
                            reinterpret_cast<char16_t*>(target))
                    .written;
            used = (written + 1) * sizeof(char16_t);
            std::memset(target + used - sizeof(char16_t), 0, sizeof(char16_t));
        } else {
            if (bytes > 0) {
                std::memcpy(target, units, bytes);
            }
            std::memset(target + bytes, 0, unitSize);
        }
    }
    if (used < bytes + unitSize && !memory.Shrink(used)) {
        // Kept whole, the uncleared end is cleared after all.
        LockedMemory locked(memory.Get());
        if (locked.Get() == nullptr) {
            return ClipboardWriteStatus::Failed;
        }
        std::memset(static_cast<unsigned char*>(locked.Get()) + used, 0, bytes + unitSize - used);
    }

    OwnerWindow owner;
    if (owner.Get() == nullptr) {
        return ClipboardWriteStatus::Failed;
    }
    {
        OpenedClipboard clipboard(owner.Get());
        if (!clipboard.IsOpen()) {
            return ClipboardWriteStatus::Failed;
        }
        // Opened with our window, the clipboard is ours alone: nobody can
        // copy between this check and the write.
        if (expected != 0 && USER32(GetClipboardSequenceNumber)() != expected) {
            return ClipboardWriteStatus::Changed;
        }
        if (!USER32(EmptyClipboard)()) {
            return ClipboardWriteStatus::Failed;
        }
        const UINT clipboardFormat = format == ClipboardFormat::AnsiText ? CF_TEXT : CF_UNICODETEXT;
        if (USER32(SetClipboardData)(clipboardFormat, memory.Get()) == nullptr) {
            return ClipboardWriteStatus::Failed;
        }
        memory.Release();  // the clipboard owns it now
        if (sensitiveText && !MarkSecret()) {
            USER32(EmptyClipboard)();  // a secret is never left on it unmarked
            return ClipboardWriteStatus::Failed;
        }
    }
    // Closing counts as a change too (Wine adds the formats it derives then).
    *after = USER32(GetClipboardSequenceNumber)();
    if (clearAfterSeconds > 0 && !Win32::StartClipboardClearer(clearAfterSeconds, *after)) {
        ReportFailure(
            "the clipboard holds the text, but nothing could be started to clear it later");
    }
    return ClipboardWriteStatus::Written;
}

void SetClipboardSecrecy(bool sensitive, int clearAfter) {
    sensitiveText = sensitive;
    clearAfterSeconds = clearAfter > 0 ? clearAfter : 0;
}

namespace Win32 {

namespace {
// The clearer's command line: the program, this word, the moment to clear at
// (GetTickCount64's milliseconds, the same in every process, so that however
// long the copy takes to start, the text goes when the run said) and the
// sequence number.
constexpr wchar_t kClearerWord[] = L"--clear-clipboard-later";

std::wstring& ClearerProgramForTesting() {
    static std::wstring program;
    return program;
}
}  // namespace

void SetClipboardClearerProgramForTesting(const wchar_t* program) {
    ClearerProgramForTesting() = program != nullptr ? program : L"";
}

bool StartClipboardClearer(int seconds, std::uint32_t sequence) {
    std::wstring program = ClearerProgramForTesting();
    if (program.empty()) {
        wchar_t own[32768];
        const DWORD length = GetModuleFileNameW(nullptr, own, sizeof own / sizeof *own);
        if (length == 0 || length >= sizeof own / sizeof *own) {
            return false;
        }
        program.assign(own, length);
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    std::wstring line = L"\"" + program + L"\" " + kClearerWord + L" " +
                        std::to_wstring(deadline) + L" " + std::to_wstring(sequence);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No handle is inherited: a caller waiting for the run's output pipes
    // must not wait for the copy as well.
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                        nullptr, &startup, &started)) {
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

bool RunAsClipboardClearer() {
    // Splitting the line takes shell32, and with it user32, which most runs
    // never load: only a line that holds the word is split.
    const wchar_t* line = GetCommandLineW();
    if (line == nullptr || std::wcsstr(line, kClearerWord) == nullptr) {
        return false;
    }
    int count = 0;
    LPWSTR* words = QUILLORY_LATE_BOUND(L"shell32.dll", CommandLineToArgvW)(line, &count);
    if (words == nullptr) {
        return false;
    }
    const bool clearer = count == 4 && std::wcscmp(words[1], kClearerWord) == 0;
    const ULONGLONG deadline = clearer ? std::wcstoull(words[2], nullptr, 10) : 0;
    const unsigned long sequence = clearer ? std::wcstoul(words[3], nullptr, 10) : 0;
    LocalFree(words);
    if (!clearer) {
        return false;
    }
    const ULONGLONG now = GetTickCount64();
    constexpr ULONGLONG kLongestWait = 3600 * 1000;  // what --clear accepts
    if (deadline > now + kLongestWait) {
        return true;
    }
    if (deadline > now) {
        Sleep(static_cast<DWORD>(deadline - now));
    }
    if (USER32(GetClipboardSequenceNumber)() != sequence) {
        return true;  // another program copied something: it stays
    }
    OwnerWindow owner;
    OpenedClipboard clipboard(owner.Get());
    // Opened with a window, the clipboard is ours alone while it is checked again.
    if (owner.Get() != nullptr && clipboard.IsOpen() &&
        USER32(GetClipboardSequenceNumber)() == sequence) {
        USER32(EmptyClipboard)();
    }
    return true;
}

}  // namespace Win32

// Windows has one clipboard.
void ExpectClipboardWrite() {}

bool UsePrimarySelection() {
    return false;
}

bool SetClipboardToolsForTesting(const char*, int) {
    return false;
}

}  // namespace Platform
