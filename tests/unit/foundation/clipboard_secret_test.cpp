#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "platform/win32/clipboard_clearer.h"

// Windows: a secret's text goes with the formats that clipboard history and
// monitors skip a copy for, and a detached copy of Quillory.exe takes it off
// the clipboard later unless something else was copied.

namespace {

using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::SetClipboardText;

constexpr const wchar_t* kSecretFormats[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                                             L"CanIncludeInClipboardHistory",
                                             L"CanUploadToCloudClipboard"};

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

// What the clipboard holds, read from inside Wine: the text, and each
// secret format's bytes (or "missing").
struct Seen {
    std::wstring text;
    bool hasText = false;
    std::string marks[3];
};

Seen Look() {
    Seen seen;
    for (int attempt = 0; attempt < 100 && !OpenClipboard(nullptr); ++attempt) {
        Sleep(20);
    }
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
            seen.text = units;
            seen.hasText = true;
            GlobalUnlock(data);
        }
    }
    for (int i = 0; i < 3; ++i) {
        const UINT format = RegisterClipboardFormatW(kSecretFormats[i]);
        HANDLE data = IsClipboardFormatAvailable(format) ? GetClipboardData(format) : nullptr;
        if (data == nullptr) {
            seen.marks[i] = "missing";
            continue;
        }
        const auto* bytes = static_cast<const unsigned char*>(GlobalLock(data));
        for (SIZE_T n = 0; bytes != nullptr && n < GlobalSize(data) && n < 8; ++n) {
            seen.marks[i] += std::to_string(bytes[n]) + " ";
        }
        GlobalUnlock(data);
    }
    CloseClipboard();
    return seen;
}

// The clearer copies of Quillory.exe still running.
int ClearersRunning() {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        count += _wcsicmp(entry.szExeFile, L"Quillory.exe") == 0;
    }
    CloseHandle(snapshot);
    return count;
}

bool Write(const char* text) {
    const RawString s = RawString::FromProgramText(text);
    return SetClipboardText(s, RawRange{0, s.Length()});
}

class SecretClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no DISPLAY: the clipboard tests need an X display (the test script "
                            "starts one)";
        }
        Platform::Win32::SetClipboardClearerProgramForTesting(Widen(QUILLORY_PROGRAM).c_str());
    }
    void TearDown() override {
        Platform::SetClipboardSecrecy(false, 0);
        Platform::Win32::SetClipboardClearerProgramForTesting(nullptr);
    }
};

TEST_F(SecretClipboardTest, ASensitiveTextGoesWithTheFormatsHistoriesSkip) {
    Platform::SetClipboardSecrecy(true, 0);
    ASSERT_TRUE(Write("hunter2"));
    const Seen secret = Look();
    EXPECT_EQ(secret.text, L"hunter2");
    for (const std::string& mark : secret.marks) {
        EXPECT_EQ(mark, "0 0 0 0 ");
    }
    Platform::SetClipboardSecrecy(false, 0);
    ASSERT_TRUE(Write("plain"));
    const Seen plain = Look();
    EXPECT_EQ(plain.text, L"plain");
    for (const std::string& mark : plain.marks) {
        EXPECT_EQ(mark, "missing");
    }
}

TEST_F(SecretClipboardTest, ClearEmptiesTheClipboardLaterUnlessSomethingElseWasCopied) {
    Platform::SetClipboardSecrecy(true, 2);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Write("one-time"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
        << "the write does not wait for the deadline";
    EXPECT_EQ(Look().text, L"one-time");
    std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
    const Seen cleared = Look();
    EXPECT_FALSE(cleared.hasText) << "still there: " << cleared.text.size() << " units";
    EXPECT_EQ(ClearersRunning(), 0) << "the copy has ended after the deadline";

    ASSERT_TRUE(Write("one-time"));
    Platform::SetClipboardSecrecy(false, 0);
    ASSERT_TRUE(Write("theirs"));  // another copy before the deadline
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(Look().text, L"theirs");
}

}  // namespace
