#include "platform/clipboard.h"

#include <windows.h>

#include <cstring>

namespace Platform {

namespace {

// Programs commonly hold the clipboard for a few milliseconds; about a second
// of retries rides that out.
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryMilliseconds = 50;

// EmptyClipboard makes the window that opened the clipboard its owner, and
// SetClipboardData fails when that is no window; a message-only window serves.
class OwnerWindow {
public:
    OwnerWindow()
        : window_(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr)) {}
    ~OwnerWindow() {
        if (window_ != nullptr) {
            DestroyWindow(window_);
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
            if (OpenClipboard(owner)) {
                open_ = true;
                return;
            }
        }
    }
    ~OpenedClipboard() {
        if (open_) {
            CloseClipboard();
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
    explicit GlobalMemory(SIZE_T bytes)
        : memory_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes)) {}
    ~GlobalMemory() {
        if (memory_ != nullptr) {
            GlobalFree(memory_);
        }
    }
    GlobalMemory(const GlobalMemory&) = delete;
    GlobalMemory& operator=(const GlobalMemory&) = delete;

    HGLOBAL Get() const { return memory_; }
    void Release() { memory_ = nullptr; }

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

}  // namespace

ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits) {
    out.clear();
    OpenedClipboard clipboard(nullptr);
    if (!clipboard.IsOpen()) {
        return ClipboardReadStatus::Unavailable;
    }
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) {
        return ClipboardReadStatus::NoText;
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
    std::size_t count = 0;
    while (count < limit && units[count] != 0) {
        ++count;
    }
    out.assign(units, count);
    return ClipboardReadStatus::Text;
}

bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count) {
    const std::size_t unitSize = format == ClipboardFormat::UnicodeText ? sizeof(char16_t) : 1;
    if (count >= static_cast<SIZE_T>(-1) / unitSize) {
        return false;
    }
    const std::size_t bytes = count * unitSize;
    GlobalMemory memory(bytes + unitSize);
    if (memory.Get() == nullptr) {
        return false;
    }
    {
        LockedMemory locked(memory.Get());
        if (locked.Get() == nullptr) {
            return false;
        }
        unsigned char* target = static_cast<unsigned char*>(locked.Get());
        if (bytes > 0) {
            std::memcpy(target, units, bytes);
        }
        std::memset(target + bytes, 0, unitSize);
    }

    OwnerWindow owner;
    if (owner.Get() == nullptr) {
        return false;
    }
    OpenedClipboard clipboard(owner.Get());
    if (!clipboard.IsOpen() || !EmptyClipboard()) {
        return false;
    }
    const UINT clipboardFormat = format == ClipboardFormat::UnicodeText ? CF_UNICODETEXT : CF_TEXT;
    if (SetClipboardData(clipboardFormat, memory.Get()) == nullptr) {
        return false;
    }
    memory.Release();  // the clipboard owns it now
    return true;
}

bool SetClipboardToolsForTesting(const char*, int) {
    return false;
}

}  // namespace Platform
