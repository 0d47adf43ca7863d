#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "support/raw_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using RawLayer::GetClipboardText;
using RawLayer::RawEncoding;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::SetClipboardText;
using TestText::Utf8;
using TestText::Wide;

std::u16string UnitsOf(const RawString& text) {
    EXPECT_EQ(text.Encoding(), RawEncoding::Wide);
    return std::u16string(text.Units(), static_cast<std::size_t>(text.Length()));
}

// Runs the clipboard through the system, on the display the test script gives.
class ClipboardTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no DISPLAY: the clipboard tests need an X display (the test script "
                            "starts one)";
        }
    }

    std::u16string ReadBack(std::int32_t maxLength = 1000) {
        bool opened = false;
        const RawString text = GetClipboardText(maxLength, &opened);
        EXPECT_TRUE(opened);
        return UnitsOf(text);
    }
};

TEST_F(ClipboardTest, RoundTripsText) {
    struct Row {
        const char* name;
        RawString text;
        std::u16string expected;
    };
    const Row rows[] = {
        {"ascii", Utf8("Hello, clipboard!"), u"Hello, clipboard!"},
        {"japanese utf8", Utf8("日本語のテキスト ｶﾅ"), u"日本語のテキスト ｶﾅ"},
        {"wide with a pair", Wide(u"a\U0001F600b"), u"a\U0001F600b"},
        {"lines", Utf8("one\r\ntwo\r\n"), u"one\r\ntwo\r\n"},
        // 0x7F is not below 0x7F: it goes out as Unicode text and must arrive.
        {"delete char", Utf8("a\177b"), u"a\177b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SetClipboardText(row.text, row.text.Whole()));
        EXPECT_EQ(ReadBack(), row.expected);
    }
}

TEST_F(ClipboardTest, EmptyTextIsPutAndReadAsEmpty) {
    ASSERT_TRUE(SetClipboardText(Utf8("not empty"), RawRange{0, 9}));
    ASSERT_TRUE(SetClipboardText(RawString::Empty(), RawString::Empty().Whole()));
    EXPECT_EQ(ReadBack(), u"");
}

TEST_F(ClipboardTest, PublishesTheClippedRangeUpToAZeroUnit) {
    struct Row {
        const char* name;
        RawString text;
        RawRange range;
        std::u16string expected;
    };
    const Row rows[] = {
        {"tail past the end", Utf8("hello world"), {6, 100}, u"world"},
        {"negative begin", Utf8("hello world"), {-3, 5}, u"hello"},
        {"reversed", Utf8("hello world"), {5, 2}, u""},
        {"zero byte", RawString::FromUnits(RawEncoding::Utf8, "ab\0cd", 5), {0, 5}, u"ab"},
        {"zero unit", Wide(std::u16string(u"ab\0cd", 5)), {0, 5}, u"ab"},
        {"converted range", Utf8("xx日本yy"), {2, 8}, u"日本"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SetClipboardText(row.text, row.range));
        EXPECT_EQ(ReadBack(), row.expected);
    }
}

TEST_F(ClipboardTest, CutsAtMaxLengthButNeverThroughAPair) {
    const std::u16string text = u"ab\U0001F600c";  // a b D83D DE00 c
    ASSERT_TRUE(SetClipboardText(Wide(text), RawRange{0, 5}));
    struct Row {
        std::int32_t maxLength;
        std::u16string expected;
    };
    const Row rows[] = {
        {-5, u""}, {0, u""}, {2, u"ab"}, {3, u"ab"}, {4, u"ab\U0001F600"}, {5, text}, {1000, text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "maxLength " << row.maxLength);
        EXPECT_EQ(ReadBack(row.maxLength), row.expected);
    }
}

TEST_F(ClipboardTest, TellsWhetherTheTextWasCut) {
    const std::u16string text = u"ab\U0001F600";  // four units
    ASSERT_TRUE(SetClipboardText(Wide(text), RawRange{0, 4}));
    struct Row {
        std::int32_t maxLength;
        std::u16string expected;
        bool cut;
    };
    const Row rows[] = {{5, text, false}, {4, text, false}, {3, u"ab", true}, {0, u"", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "maxLength " << row.maxLength);
        RawLayer::ClipboardRead read;
        const RawString got = RawLayer::ReadClipboardText(row.maxLength, read);
        EXPECT_EQ(read.state, RawLayer::ClipboardState::Text);
        EXPECT_EQ(UnitsOf(got), row.expected);
        EXPECT_EQ(read.cut, row.cut);
    }
}

TEST_F(ClipboardTest, AUtf8ReadIsTheConvertedUnitsRead) {
    // One, two, three and four bytes; the pair's two units cut at every place.
    ASSERT_TRUE(SetClipboardText(Utf8("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80z"), RawRange{0, 11}));
    for (std::int32_t maxLength : {-1, 0, 1, 2, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE(testing::Message() << "maxLength " << maxLength);
        RawLayer::ClipboardRead wideRead, utf8Read;
        const RawString wide = RawLayer::ReadClipboardText(maxLength, wideRead);
        const RawString utf8 = RawLayer::ReadClipboardUtf8Text(maxLength, utf8Read);
        EXPECT_EQ(utf8.Encoding(), RawEncoding::Utf8);
        EXPECT_TRUE(utf8.Equals(wide.AsEncoding(RawEncoding::Utf8)));
        EXPECT_EQ(utf8Read.cut, wideRead.cut);
        EXPECT_EQ(utf8Read.state, RawLayer::ClipboardState::Text);
    }
}

TEST_F(ClipboardTest, AHeldReadIsTheUnitsReadOrTheUtf8Read) {
    ASSERT_TRUE(SetClipboardText(Utf8("a\xC3\xA9\xF0\x9F\x98\x80z"), RawRange{0, 8}));
    for (std::int32_t maxLength : {0, 2, 3, 100}) {
        SCOPED_TRACE(testing::Message() << "maxLength " << maxLength);
        RawLayer::ClipboardRead wideRead, heldRead;
        const RawString wide = RawLayer::ReadClipboardText(maxLength, wideRead);
        const RawString held = RawLayer::ReadClipboardHeldText(maxLength, heldRead);
        EXPECT_EQ(held.Encoding(),
                  Platform::ClipboardHoldsUnits() ? RawEncoding::Wide : RawEncoding::Utf8);
        EXPECT_TRUE(held.AsEncoding(RawEncoding::Wide).Equals(wide));
        EXPECT_EQ(heldRead.cut, wideRead.cut);
    }
}

TEST_F(ClipboardTest, AWriteLeavesALaterCopyAlone) {
    ASSERT_TRUE(SetClipboardText(Utf8("first"), RawRange{0, 5}));
    RawLayer::ClipboardRead read;
    RawLayer::ReadClipboardText(100, read);
    if (read.sequence == 0) {
        GTEST_SKIP() << "this clipboard backend keeps no sequence number";
    }
    std::uint32_t sequence = read.sequence;
    ASSERT_TRUE(SetClipboardText(Utf8("second"), RawRange{0, 6}));  // someone else's copy
    EXPECT_EQ(RawLayer::SetClipboardTextUnlessChanged(Utf8("third"), RawRange{0, 5}, sequence),
              RawLayer::ClipboardWrite::Changed);
    EXPECT_EQ(sequence, read.sequence);
    EXPECT_EQ(ReadBack(), u"second");

    RawLayer::ReadClipboardText(100, read);
    sequence = read.sequence;
    EXPECT_EQ(RawLayer::SetClipboardTextUnlessChanged(Utf8("fourth"), RawRange{0, 6}, sequence),
              RawLayer::ClipboardWrite::Written);
    // The number now is the one the write left, so a second write goes through.
    EXPECT_EQ(RawLayer::SetClipboardTextUnlessChanged(Utf8("fifth"), RawRange{0, 5}, sequence),
              RawLayer::ClipboardWrite::Written);
    EXPECT_EQ(ReadBack(), u"fifth");
}

}  // namespace
