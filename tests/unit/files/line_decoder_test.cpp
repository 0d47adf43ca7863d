#include "files/line_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "files/code_converter.h"
#include "support/memory_file.h"

namespace {

using RawLayer::BlockResult;
using RawLayer::CodeConverter;
using RawLayer::LineDecoder;
using RawLayer::RawEncoding;

const std::uint8_t* BytesOf(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::int32_t LengthOf(const std::string& s) {
    return static_cast<std::int32_t>(s.size());
}

TEST(LineDecoder, GuessBlockEncoding) {
    const struct {
        std::string bytes;
        RawEncoding guess;
        const char* why;
    } cases[] = {
        {std::string("\x41\x00\x0D\x00\x0A\x00", 6), RawEncoding::Utf16LE, "zero at an odd place"},
        {std::string("\x00\x41\x00\x0D\x00\x0A", 6), RawEncoding::Utf16BE, "zero at an even place"},
        {std::string("\x41\x0D\x0A\x00\x42", 5), RawEncoding::Ansi,
         "an odd length: zeros mean nothing"},
        {std::string("[SaveClip]\nA=alpha\nBB=b\0c\n", 26), RawEncoding::Ansi,
         "one zero in 8-bit lines is no UTF-16"},
        {std::string("[SaveClip]\nA=\x82\xA0\nBB=b\0c\n", 23), RawEncoding::ShiftJis,
         "nor does it hide the Shift_JIS after it"},
        {std::string("\0\0a\0\0b\0\0", 8), RawEncoding::Ansi, "zeros on both sides alike"},
        {std::string("\x00\x00\x41\x00", 4), RawEncoding::Utf16LE,
         "two zeros: the second, at an odd place, decides"},
        {"ab\x80\xE3\x81\x82", RawEncoding::ShiftJis, "80-C1 first"},
        {"ab\xC1", RawEncoding::ShiftJis, "80-C1 first"},
        {"ab\xF0\x82\xA0", RawEncoding::Utf8, "F0-FD first"},
        {"ab\xFD", RawEncoding::Utf8, "F0-FD first"},
        {"a\x7F\xE3\x81\x82", RawEncoding::Binary, "DEL"},
        {"a\xFE", RawEncoding::Binary, "FE"},
        {"a\xFF\x41", RawEncoding::Binary, "FF"},
        {"a\xE3\x81\x82", RawEncoding::Utf8, "valid in both: UTF-8"},
        {"a\x88\x9F", RawEncoding::ShiftJis, "a kanji lead below C2"},
        {"a\xE0\x20", RawEncoding::Utf8, "E0 20 breaks both validators: Shift_JIS is asked first"},
        {"plain ascii\r\n", RawEncoding::Ansi, "undecided"},
        {"", RawEncoding::Ansi, "nothing"},
    };
    for (const auto& c : cases) {
        LineDecoder d;
        EXPECT_EQ(d.GuessBlockEncoding(BytesOf(c.bytes), LengthOf(c.bytes)), c.guess) << c.why;
    }
    LineDecoder d;
    const std::string undecided("\x41\x0D\x0A\x00\x42", 5);
    d.GuessBlockEncoding(BytesOf(undecided), LengthOf(undecided));
    EXPECT_FALSE(d.GuessWide());
    EXPECT_EQ(d.GuessPosition(), 5);
}

TEST(LineDecoder, ReadAheadScansPlainAsciiToTheEndAndStepsBack) {
    const std::string block(16, 'a');
    TestFile::MemorySource source(block + block + block);
    LineDecoder d;
    d.Reset(16, RawEncoding::Ansi, RawEncoding::Utf8, RawLayer::kDetectBom | RawLayer::kGuessEncoding);
    EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
    EXPECT_EQ(d.sourceEncoding, RawEncoding::Ansi);
    EXPECT_EQ(source.Position(), 16u);  // back at the first block's end
    EXPECT_EQ(source.Reads(), 1 + 3);   // the first block, two more and the empty read
    d.rawUsed = d.rawEnd;
    EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
    EXPECT_EQ(d.rawEnd, 16);
}

// A file whose first block holds no zero is no UTF-16, whatever follows.
TEST(LineDecoder, ReadAheadTakesNoZerosForUtf16) {
    TestFile::MemorySource source(std::string(16, 'a') + std::string("b\0c\0d\0e\0f\0g\0h\0i\0", 16));
    LineDecoder d;
    d.Reset(16, RawEncoding::Ansi, RawEncoding::Utf8, RawLayer::kGuessEncoding);
    EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
    EXPECT_EQ(d.sourceEncoding, RawEncoding::Ansi);
}

TEST(LineDecoder, ReadAheadStopsAtTheFirstDecidedBlock) {
    TestFile::MemorySource source(std::string(16, 'a') + std::string(15, 'b') + "\x82" +
                                  std::string(16, 'c'));
    LineDecoder d;
    d.Reset(16, RawEncoding::Ansi, RawEncoding::Utf8, RawLayer::kGuessEncoding);
    EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
    EXPECT_EQ(d.sourceEncoding, RawEncoding::ShiftJis);
    EXPECT_EQ(source.Reads(), 2);
    EXPECT_EQ(source.Position(), 16u);
}

TEST(LineDecoder, MarksAreFoundOnTheFirstBlockOnly) {
    {
        TestFile::MemorySource source("\xEF\xBB\xBF" "abc");
        LineDecoder d;
        d.Reset(8192, RawEncoding::Ansi, RawEncoding::Wide,
                RawLayer::kDetectBom | RawLayer::kSkipBom | RawLayer::kGuessEncoding);
        EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
        EXPECT_EQ(d.rawStart, 3);
        EXPECT_EQ(d.sourceEncoding, RawEncoding::Utf8);
        EXPECT_EQ(d.bomKind, RawEncoding::Utf8);
        EXPECT_EQ(d.flags, 0);
    }
    {
        TestFile::MemorySource source("\xEF\xBB\xBF\x82\xA0");
        LineDecoder d;
        d.Reset(8192, RawEncoding::ShiftJis, RawEncoding::Utf8, RawLayer::kDetectBom);
        EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
        EXPECT_EQ(d.bomKind, RawEncoding::Utf8);
        EXPECT_EQ(d.sourceEncoding, RawEncoding::ShiftJis);
        EXPECT_EQ(d.rawStart, 0);  // not skipped without SkipBom
    }
}

TEST(LineDecoder, CutCharacterWaitsForTheNextBlock) {
    const struct {
        RawEncoding source;
        std::string bytes;  // 8 bytes: the block
        std::int32_t used;
    } cases[] = {
        {RawEncoding::ShiftJis, "abcdef\x82\xA0", 8},
        {RawEncoding::ShiftJis, "abcdefg\x82", 7},
        {RawEncoding::Utf8, "abcde\xE3\x81\x82", 8},
        {RawEncoding::Utf8, "abcdef\xE3\x81", 6},
        {RawEncoding::Utf16LE, std::string("a\0b\0c\0\x3D\xD8", 8), 6},
        {RawEncoding::Utf16BE, std::string("\0a\0b\0c\xD8\x3D", 8), 6},
    };
    for (const auto& c : cases) {
        TestFile::MemorySource source(c.bytes + "zz");
        LineDecoder d;
        const RawEncoding target =
            c.source == RawEncoding::Utf16LE ? RawEncoding::Utf8 : RawEncoding::Utf16LE;
        d.Reset(8, c.source, target, 0);
        EXPECT_EQ(d.ReadBlock(source), BlockResult::Ok);
        EXPECT_EQ(d.rawUsed, c.used) << testing::PrintToString(c.bytes);
    }
}

TEST(CodeConverter, AppendsAndGrowsOnlyWhenAsked) {
    CodeConverter c;
    c.Reset(16);
    EXPECT_EQ(c.OutCapacity(), 0);
    const std::string text = "\x82\xA0" "abc";
    ASSERT_TRUE(c.Convert(RawEncoding::Utf8, RawEncoding::ShiftJis, BytesOf(text), LengthOf(text)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Out()), c.OutLength()),
              "\xE3\x81\x82" "abc");
    EXPECT_EQ(c.OutCapacity(), 48);  // 3 x blockSize to start with
    EXPECT_EQ(c.Flags(), CodeConverter::kRan | CodeConverter::kOutputHoldsLines |
                             CodeConverter::kSucceeded);
    // Appends, and grows past the start when a block asks for more.
    const std::string more(40, '\x41');
    ASSERT_TRUE(c.Convert(RawEncoding::Utf16LE, RawEncoding::Utf8, BytesOf(more), LengthOf(more)));
    EXPECT_EQ(c.OutLength(), 6 + 80);
    EXPECT_GE(c.OutCapacity(), 86);

}

}  // namespace
