#include <process.h>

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
        marker_ = fs::temp_directory_path() /
                  ("quillory-holder-" +
                   std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override {
        WaitForHolder();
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

    // Starts the holder and returns once it has the clipboard open.
    void Hold(int milliseconds) {
        WaitForHolder();
        fs::remove(marker_);
        const std::string time = std::to_string(milliseconds);
        const std::string marker = "\"" + marker_.string() + "\"";
        holder_ = _spawnl(_P_NOWAIT, QUILLORY_CLIPBOARD_HOLDER, "clipboard_holder", time.c_str(),
                          marker.c_str(), nullptr);
        ASSERT_NE(holder_, -1) << "cannot start " << QUILLORY_CLIPBOARD_HOLDER;
        for (int i = 0; i < 200 && !fs::exists(marker_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(marker_)) << "the holder never got the clipboard";
    }

    fs::path marker_;
    intptr_t holder_ = -1;
};

TEST_F(BusyClipboardTest, AShortHoldIsWaitedOut) {
    const RawString before = RawString::FromCString("before the hold");
    ASSERT_TRUE(SetClipboardText(before, before.Whole()));
    Hold(300);
    bool opened = false;
    const RawString text = GetClipboardText(100, &opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(std::u16string(text.Units(), static_cast<std::size_t>(text.Length())),
              u"before the hold");
    const RawString after = RawString::FromCString("after the hold");
    Hold(300);
    EXPECT_TRUE(SetClipboardText(after, after.Whole()));
}

TEST_F(BusyClipboardTest, AHoldOfSecondsMakesTheClipboardUnavailable) {
    Hold(2000);  // twice the time the clipboard is retried
    bool opened = true;
    EXPECT_TRUE(GetClipboardText(100, &opened).IsEmpty());
    EXPECT_FALSE(opened);
    EXPECT_FALSE(SetClipboardText(RawString::FromCString("x"), RawRange{0, 1}));
}

}  // namespace
