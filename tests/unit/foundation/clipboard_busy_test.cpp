#include <process.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "foundation/clipboard.h"

// Windows: another program holds the clipboard open. clipboard_holder opens it
// with an owner window, which is what keeps other programs out.

namespace {

using RawLayer::GetClipboardText;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::SetClipboardText;

namespace fs = std::filesystem;

class BusyClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no DISPLAY: the clipboard tests need an X display (the test script "
                            "starts one)";
        }
        const std::string test =
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        marker_ = fs::temp_directory_path() / ("quillory-holder-" + test);
        releaseName_ = "quillory-holder-release-" + std::to_string(GetCurrentProcessId()) + "-" + test;
        release_ = CreateEventA(nullptr, TRUE, FALSE, releaseName_.c_str());
        ASSERT_NE(release_, nullptr);
    }
    void TearDown() override {
        Release();
        WaitForHolder();
        if (release_ != nullptr) {
            CloseHandle(release_);
        }
        std::error_code ignored;
        fs::remove(marker_, ignored);
    }

    void WaitForHolder() {
        if (holder_ != -1) {
            int status = 0;
            _cwait(&status, holder_, 0);
            holder_ = -1;
        }
    }

    // Starts the holder and returns once it has the clipboard open; it holds
    // it until Release (or a minute, should the test never release it).
    void Hold() {
        WaitForHolder();
        ResetEvent(release_);
        fs::remove(marker_);
        const std::string marker = "\"" + marker_.string() + "\"";
        holder_ = _spawnl(_P_NOWAIT, QUILLORY_CLIPBOARD_HOLDER, "clipboard_holder", "60000",
                          marker.c_str(), releaseName_.c_str(), nullptr);
        ASSERT_NE(holder_, -1) << "cannot start " << QUILLORY_CLIPBOARD_HOLDER;
        for (int i = 0; i < 200 && !fs::exists(marker_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(marker_)) << "the holder never got the clipboard";
    }

    void Release() {
        if (release_ != nullptr) {
            SetEvent(release_);
        }
    }

    // Releases the hold after milliseconds, from another thread, while this
    // one waits for the clipboard.
    std::thread ReleaseAfter(int milliseconds) {
        return std::thread([this, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            Release();
        });
    }

    fs::path marker_;
    std::string releaseName_;
    HANDLE release_ = nullptr;
    intptr_t holder_ = -1;
};

TEST_F(BusyClipboardTest, AShortHoldIsWaitedOut) {
    const RawString before = RawString::FromCString("before the hold");
    ASSERT_TRUE(SetClipboardText(before, before.Whole()));
    Hold();
    std::thread releaser = ReleaseAfter(300);
    bool opened = false;
    const RawString text = GetClipboardText(100, &opened);
    releaser.join();
    EXPECT_TRUE(opened);
    EXPECT_EQ(std::u16string(text.Units(), static_cast<std::size_t>(text.Length())),
              u"before the hold");
    const RawString after = RawString::FromCString("after the hold");
    Hold();
    releaser = ReleaseAfter(300);
    EXPECT_TRUE(SetClipboardText(after, after.Whole()));
    releaser.join();
}

TEST_F(BusyClipboardTest, AHoldOfSecondsMakesTheClipboardUnavailable) {
    Hold();  // held until both calls have given up
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(RawString::FromCString("x"), RawRange{0, 1}));
    Release();
}

}  // namespace
