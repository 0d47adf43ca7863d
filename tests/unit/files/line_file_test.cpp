#include "files/line_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/line_reading.h"
#include "support/memory_file.h"
#include "support/raw_text.h"

namespace {

using LineTest::ReadAll;
using LineTest::ReadOptions;
using RawLayer::LineFileState;
using RawLayer::RawEncoding;
using RawLayer::RawLineFile;
using RawLayer::RawString;
using Lines = std::vector<std::string>;

std::string Le(const std::u16string& units) {
    std::string s;
    for (char16_t u : units) {
        s += static_cast<char>(u & 0xFF);
        s += static_cast<char>(u >> 8);
    }
    return s;
}

std::string Be(const std::u16string& units) {
    std::string s;
    for (char16_t u : units) {
        s += static_cast<char>(u >> 8);
        s += static_cast<char>(u & 0xFF);
    }
    return s;
}

TEST(LineFileRead, CutsAtCrLfAndCrLf) {
    const struct {
        std::string bytes;
        Lines lines;
        Lines terminators;
    } cases[] = {
        {"a\n\rb", {"a", "", "b"}, {"\n", "\r", ""}},
        {"a\r\nb\r\n", {"a", "b"}, {"\r\n", "\r\n"}},
        {"a\rb\r", {"a", "b"}, {"\r", "\r"}},
        {"\r\r\n\n", {"", "", ""}, {"\r", "\r\n", "\n"}},
        {"last", {"last"}, {""}},
        {"", {}, {}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {"\n"}},
    };
    for (const auto& c : cases) {
        for (int blockSize : {8, 9, 8192}) {
            ReadOptions o;
            o.blockSize = blockSize;
            o.preset = RawEncoding::Utf8;
            const auto r = ReadAll(c.bytes, o);
            EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.bytes) << " block " << blockSize;
            EXPECT_EQ(r.terminators, c.terminators) << testing::PrintToString(c.bytes);
            EXPECT_EQ(r.state, LineFileState::EndOfFile);
            EXPECT_TRUE(r.closed);
        }
    }
}

TEST(LineFileRead, CrLfSplitAcrossBlocksIsOneLineEnd) {
    // With 8-byte blocks the CR is the last byte of the first block.
    for (const std::string& bytes : {std::string("1234567\r\nab"), std::string("123456\r\nab")}) {
        ReadOptions o;
        o.blockSize = 8;
        const auto r = ReadAll(bytes, o);
        EXPECT_EQ(r.lines, (Lines{bytes.substr(0, bytes.find('\r')), "ab"}));
        EXPECT_EQ(r.terminators, (Lines{"\r\n", ""}));
    }
}

TEST(LineFileRead, PlainAsciiIsReportedAnsiAfterTheReadAheadAndReadsOn) {
    std::string bytes;
    for (int i = 0; i < 30; ++i) bytes += "line" + std::to_string(i) + "\r\n";
    ReadOptions o;
    o.blockSize = 16;
    const auto r = ReadAll(bytes, o);
    ASSERT_EQ(r.lines.size(), 30u);
    EXPECT_EQ(r.lines[1], "line1");
    EXPECT_EQ(r.lines[29], "line29");
    EXPECT_EQ(r.encoding, RawEncoding::Ansi);
    EXPECT_EQ(r.label, RawEncoding::Utf8);  // Ansi buffers are labelled Utf8 unless asked
}

TEST(LineFileRead, MarksAndTheirEncodings) {
    const struct {
        std::string bytes;
        RawEncoding encoding;
        RawEncoding bom;
        Lines lines;
    } cases[] = {
        {"\xEF\xBB\xBF" "a\r\nb", RawEncoding::Utf8, RawEncoding::Utf8, {"a", "b"}},
        {Le(u"\xFEFF" u"A\r\nB"), RawEncoding::Utf16LE, RawEncoding::Utf16LE, {"A", "B"}},
        {Be(u"\xFEFF" u"\x3042\n\xD83D\xDE00"), RawEncoding::Utf16BE, RawEncoding::Utf16BE,
         {"\xE3\x81\x82", "\xF0\x9F\x98\x80"}},
        {"\x82\xA0\r\n\x95\x5C", RawEncoding::ShiftJis, RawEncoding::Ansi,
         {"\xE3\x81\x82", "\xE8\xA1\xA8"}},
        {Le(u"A\r\nB"), RawEncoding::Utf16LE, RawEncoding::Ansi, {"A", "B"}},
        {"\xFF\xFE", RawEncoding::Utf16LE, RawEncoding::Utf16LE, {}},  // a mark alone
        {"\xEF\xBB\xBF", RawEncoding::Utf8, RawEncoding::Utf8, {}},
    };
    for (const auto& c : cases) {
        for (int blockSize : {8, 11, 8192}) {
            ReadOptions o;
            o.blockSize = blockSize;
            const auto r = ReadAll(c.bytes, o);
            EXPECT_EQ(r.lines, c.lines) << testing::PrintToString(c.bytes) << " block " << blockSize;
            EXPECT_EQ(r.encoding, c.encoding) << testing::PrintToString(c.bytes);
            EXPECT_EQ(r.bomKind, c.bom) << testing::PrintToString(c.bytes);
            EXPECT_EQ(r.state, LineFileState::EndOfFile) << testing::PrintToString(c.bytes);
            if (!r.offsets.empty()) {
                EXPECT_EQ(r.offsets[0], 0u);
            }
        }
    }
}

TEST(LineFileRead, PresetEncodingSkipsDetection) {
    ReadOptions o;
    o.preset = RawEncoding::ShiftJis;
    // No detection with a preset: a UTF-8 mark stays in the text, converted as Shift_JIS.
    const auto r = ReadAll("\x82\xA0\n", o);
    EXPECT_EQ(r.lines, (Lines{"\xE3\x81\x82"}));
    EXPECT_EQ(r.bomKind, RawEncoding::Ansi);

    o.options = RawLayer::kOptionExplicitDetection | RawLayer::kOptionDetectBom |
                RawLayer::kOptionSkipBom;
    const auto marked = ReadAll("\xEF\xBB\xBF\x82\xA0\n", o);
    EXPECT_EQ(marked.lines, (Lines{"\xE3\x81\x82"}));
    EXPECT_EQ(marked.bomKind, RawEncoding::Utf8);
    EXPECT_EQ(marked.encoding, RawEncoding::ShiftJis);
}

TEST(LineFileRead, DeliversLinesInTheLineEncoding) {
    const std::string sjis = "\x82\xA0\r\nA";
    ReadOptions o;
    o.lineEncoding = RawEncoding::Wide;
    auto r = ReadAll(sjis, o);
    EXPECT_EQ(r.lines, (Lines{Le(u"\x3042"), Le(u"A")}));
    EXPECT_EQ(r.terminators, (Lines{Le(u"\r\n"), ""}));
    EXPECT_EQ(r.label, RawEncoding::Wide);

    o.lineEncoding = RawEncoding::Utf16BE;
    r = ReadAll(sjis, o);
    EXPECT_EQ(r.lines, (Lines{Be(u"\x3042"), Be(u"A")}));
    EXPECT_EQ(r.terminators, (Lines{Be(u"\r\n"), ""}));

    o.lineEncoding = RawEncoding::ShiftJis;
    r = ReadAll("\xE3\x81\x82\nx", o);
    EXPECT_EQ(r.lines, (Lines{"\x82\xA0", "x"}));

    // Ansi lines are never converted, and detection is off for them.
    o.lineEncoding = RawEncoding::Ansi;
    o.options = RawLayer::kOptionAnsiText;
    r = ReadAll("\xEF\xBB\xBF\x82\xA0\n", o);
    EXPECT_EQ(r.lines, (Lines{"\xEF\xBB\xBF\x82\xA0"}));
    EXPECT_EQ(r.label, RawEncoding::Ansi);
}

TEST(LineFileRead, LinesLongerThanABlockGrowTheLineBuffer) {
    const std::string longLine(20000, 'x');
    const std::string kanji = [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "\x88\x9F";  // Shift_JIS, converted to UTF-8
        return s;
    }();
    std::string utf8Kanji;
    for (int i = 0; i < 5000; ++i) utf8Kanji += "\xE4\xBA\x9C";
    {
        const auto r = ReadAll("first\r\n" + longLine + "\r\nlast\r\n");
        EXPECT_EQ(r.lines, (Lines{"first", longLine, "last"}));
        EXPECT_EQ(r.state, LineFileState::EndOfFile);
    }
    {
        const auto r = ReadAll("\x82\xA0\r\n" + kanji + "\r\n" + kanji);
        EXPECT_EQ(r.lines, (Lines{"\xE3\x81\x82", utf8Kanji, utf8Kanji}));
    }
    {
        ReadOptions o;
        o.blockSize = 8;
        o.preset = RawEncoding::Utf8;
        const auto r = ReadAll(longLine.substr(0, 300) + "\n" + longLine.substr(0, 7), o);
        EXPECT_EQ(r.lines, (Lines{longLine.substr(0, 300), longLine.substr(0, 7)}));
    }
}

TEST(LineFileRead, LineBeyondTheBoundStopsWithLineTooLong) {
    // Sizes only: a failure must not print megabytes.
    const std::int32_t bound = RawLayer::kMaxLineBytes;
    for (std::int32_t length : {bound + 1, bound + 4096}) {
        const auto r = ReadAll("before\n" + std::string(length, 'y') + "\nafter\n");
        ASSERT_EQ(r.lines.size(), 1u) << length;
        EXPECT_EQ(r.lines[0], "before");
        EXPECT_EQ(r.state, LineFileState::LineTooLong);
        EXPECT_FALSE(r.closed);
    }
    ReadOptions o;
    o.lineEncoding = RawEncoding::Utf16LE;  // converted: the line waits in the converter
    const auto r = ReadAll(std::string(bound / 2 + 1, 'y'), o);
    EXPECT_EQ(r.lines.size(), 0u);
    EXPECT_EQ(r.state, LineFileState::LineTooLong);

    const auto ok = ReadAll(std::string(bound, 'z') + "\r\nafter");
    ASSERT_EQ(ok.lines.size(), 2u);
    EXPECT_EQ(ok.lines[0].size(), static_cast<std::size_t>(bound));
    EXPECT_EQ(ok.lines[1], "after");
}

TEST(LineFileRead, BadInputReadsToItsEnd) {
    const std::u16string tenReplacements(10, u'\xFFFD');
    const struct {
        std::string bytes;
        RawEncoding preset;
        RawEncoding lineEncoding;
        LineFileState state;
        Lines lines;
        const char* why;
    } cases[] = {
        {"ok\n\xE3\x81", RawEncoding::Utf8, RawEncoding::ShiftJis, LineFileState::ConvertFailed,
         {"ok"}, "ends inside a UTF-8 character: conversion failed, the lines before stay"},
        {"ok\n\x82", RawEncoding::ShiftJis, RawEncoding::Utf8, LineFileState::ConvertFailed,
         {"ok"}, "ends inside a Shift_JIS character"},
        {Le(u"ok\n") + "\x3D\xD8", RawEncoding::Ansi, RawEncoding::Utf8,
         LineFileState::ConvertFailed, {"ok"}, "ends inside a surrogate pair"},
        {Le(u"\xFEFF" u"ok\nA") + "x", RawEncoding::Ansi, RawEncoding::Utf8,
         LineFileState::ConvertFailed, {"ok"}, "a UTF-16 file of odd length"},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\n", RawEncoding::Utf8, RawEncoding::Utf16LE,
         LineFileState::EndOfFile, {Le(tenReplacements)},
         "continuation bytes that start nothing become replacement characters"},
        {"ok\n\xE3\x81", RawEncoding::Utf8, RawEncoding::Utf8, LineFileState::EndOfFile,
         {"ok", "\xE3\x81"}, "UTF-8 read as UTF-8 is not converted"},
        {"a\x7F\x82\xA0\n", RawEncoding::Ansi, RawEncoding::Utf8, LineFileState::EndOfFile,
         {"a\x7F\x82\xA0"}, "DEL says binary: handed on unconverted"},
    };
    for (const auto& c : cases) {
        for (int blockSize : {8, 9, 10, 8192}) {
            ReadOptions o;
            o.blockSize = blockSize;
            o.preset = c.preset;
            o.lineEncoding = c.lineEncoding;
            const auto r = ReadAll(c.bytes, o);
            EXPECT_EQ(r.state, c.state) << c.why << ", block " << blockSize;
            EXPECT_EQ(r.lines, c.lines) << c.why << ", block " << blockSize;
        }
    }
}

TEST(LineFileRead, OddByteOfAnUnconvertedUtf16FileIsInNoLine) {
    ReadOptions o;
    o.lineEncoding = RawEncoding::Utf16LE;
    o.preset = RawEncoding::Utf16LE;
    const auto r = ReadAll(Le(u"A\r\nB") + "x", o);
    EXPECT_EQ(r.lines, (Lines{Le(u"A"), Le(u"B")}));
    EXPECT_EQ(r.terminators, (Lines{Le(u"\r\n"), ""}));
    EXPECT_EQ(r.state, LineFileState::EndOfFile);
}

TEST(LineFileRead, OffsetsCountLineBufferBytes) {
    ReadOptions o;
    o.blockSize = 8;
    const auto r = ReadAll("\xEF\xBB\xBF" "ab\r\ncde\nf", o);
    EXPECT_EQ(r.offsets, (std::vector<std::uint64_t>{0, 4, 8}));
}

TEST(LineFileRead, ReadingAfterTheEndAndAfterCloseGivesNothing) {
    TestFile::MemorySource source("one\n");
    RawLineFile file(RawString::FromCString("memory"));
    EXPECT_FALSE(file.ReadLine().valid);  // not open
    file.OpenRead(source);
    EXPECT_TRUE(file.ReadLine().valid);
    const auto& end = file.ReadLine();
    EXPECT_FALSE(end.valid);
    EXPECT_TRUE(end.text.IsEmpty());
    EXPECT_FALSE(file.ReadLine().valid);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
    EXPECT_EQ(file.PresetEncoding(), RawEncoding::Ansi);
}

TEST(LineFileRead, NoReadAheadWaitsForTheFirstLine) {
    TestFile::MemorySource source("x\n");
    RawLineFile file(RawString::FromCString("memory"));
    file.SetOptions(RawLayer::kOptionNoReadAhead);
    file.OpenRead(source);
    EXPECT_EQ(source.Reads(), 0);
    EXPECT_EQ(LineTest::UnitBytes(file.ReadLine().text), "x");
}

TEST(LineFileRead, LineTextIsBorrowedAndCopiesAreReal) {
    TestFile::MemorySource source("one\ntwo\n");
    RawLineFile file(RawString::FromCString("memory"));
    file.OpenRead(source);
    const RawString first = file.ReadLine().text;  // a copy of a borrowed text owns its bytes
    EXPECT_EQ(file.ReadLine().text.Kind(), RawLayer::RawStringKind::Borrowed);
    EXPECT_EQ(LineTest::UnitBytes(first), "one");
    EXPECT_EQ(first.Kind(), RawLayer::RawStringKind::Owned);
}

}  // namespace

namespace {

std::string Written(RawEncoding encoding, std::uint16_t options,
                    const std::vector<RawString>& lines, bool* ok = nullptr) {
    TestFile::MemorySink sink;
    RawLineFile file(RawString::FromCString("memory"));
    file.SetLineEncoding(encoding);
    file.SetOptions(options);
    file.OpenWrite(sink);
    bool all = true;
    for (const RawString& line : lines) all = file.WriteLine(line) && all;
    all = file.Close() && all;
    if (ok) *ok = all;
    return sink.Bytes();
}

RawString U8(const std::string& bytes) {
    return RawString::FromUnits(RawEncoding::Utf8, bytes.data(),
                                static_cast<std::int32_t>(bytes.size()));
}

TEST(LineFileWrite, ConvertsEachLineAndEndsItWithCrLf) {
    const std::vector<RawString> lines = {U8("a\xE3\x81\x82"), U8("")};
    const struct {
        RawEncoding encoding;
        std::uint16_t options;
        std::string bytes;
    } cases[] = {
        {RawEncoding::Utf8, 0, "a\xE3\x81\x82\r\n\r\n"},
        {RawEncoding::Utf8, RawLayer::kOptionWriteBom, "\xEF\xBB\xBF" "a\xE3\x81\x82\r\n\r\n"},
        {RawEncoding::ShiftJis, RawLayer::kOptionWriteBom, "a\x82\xA0\r\n\r\n"},  // no mark
        {RawEncoding::Utf16LE, RawLayer::kOptionWriteBom, Le(u"\xFEFF" u"a\x3042\r\n\r\n")},
        {RawEncoding::Wide, 0, Le(u"a\x3042\r\n\r\n")},
        {RawEncoding::Utf16BE, RawLayer::kOptionWriteBom, Be(u"\xFEFF" u"a\x3042\r\n\r\n")},
        // An Ansi file takes every string unchanged, and never a mark.
        {RawEncoding::Ansi, RawLayer::kOptionWriteBom, "a\xE3\x81\x82\r\n\r\n"},
    };
    for (const auto& c : cases) {
        bool ok = false;
        EXPECT_EQ(Written(c.encoding, c.options, lines, &ok), c.bytes)
            << "encoding " << static_cast<int>(c.encoding);
        EXPECT_TRUE(ok);
    }
    // Wide strings go in as their units.
    EXPECT_EQ(Written(RawEncoding::ShiftJis, 0, {TestText::Wide(u"\x3042")}), "\x82\xA0\r\n");
}

TEST(LineFileWrite, MarkComesBeforeTheFirstByteOnly) {
    TestFile::MemorySink sink;
    RawLineFile file(RawString::FromCString("memory"));
    file.SetOptions(RawLayer::kOptionWriteBom);
    file.OpenWrite(sink);
    EXPECT_TRUE(file.WriteText(RawEncoding::Utf8, "", 0));  // an empty text writes no mark
    EXPECT_EQ(sink.Bytes(), "");
    EXPECT_TRUE(file.WriteNewline());
    EXPECT_TRUE(file.WriteNewline());
    EXPECT_EQ(sink.Bytes(), "\xEF\xBB\xBF\r\n\r\n");
    EXPECT_EQ(file.BytesDone(), 7u);
    EXPECT_TRUE(file.Close());
}

TEST(LineFileWrite, CharacterTheFileCannotHoldFailsTheWrite) {
    for (const std::string& text : {std::string("caf\xC3\xA9"), std::string("\xF0\x9F\x98\x80"),
                                    std::string("\xC2\xA5")}) {
        TestFile::MemorySink sink;
        RawLineFile file(RawString::FromCString("memory"));
        file.SetLineEncoding(RawEncoding::ShiftJis);
        file.OpenWrite(sink);
        EXPECT_TRUE(file.WriteLine(U8("ok")));
        EXPECT_FALSE(file.WriteLine(U8(text))) << text;
        EXPECT_EQ(file.State(), LineFileState::WriteFailed);
        EXPECT_FALSE(file.WriteLine(U8("later")));
        EXPECT_EQ(sink.Bytes(), "ok\r\n");
        EXPECT_FALSE(file.Close());
    }
    // Katakana, half-width kana and the extension rows are held exactly.
    bool ok = false;
    EXPECT_EQ(Written(RawEncoding::ShiftJis, 0,
                      {U8("\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7"), U8("\xEF\xBD\xB1"),
                       U8("\xE7\xBA\x8A\xE2\x91\xA0")},
                      &ok),
              "\x83\x4A\x83\x74\x83\x46\r\n\xB1\r\n\xFA\x5C\x87\x40\r\n");
    EXPECT_TRUE(ok);
    // The Unicode forms hold everything.
    EXPECT_EQ(Written(RawEncoding::Utf16LE, 0, {U8("\xF0\x9F\x98\x80")}, &ok),
              Le(u"\xD83D\xDE00\r\n"));
    EXPECT_TRUE(ok);
}

TEST(LineFileWrite, FailedShortOrUnflushedWritesFail) {
    const struct {
        int failWrite;
        bool shortWrite;
        bool failFlush;
        std::string bytes;
    } cases[] = {
        {1, false, false, ""},
        {2, false, false, "one"},
        {3, true, false, "one\r\nt"},
        {0, false, true, "one\r\ntwo\r\n"},
    };
    for (const auto& c : cases) {
        TestFile::MemorySink sink;
        if (c.failWrite) sink.FailWrite(c.failWrite, c.shortWrite);
        if (c.failFlush) sink.FailFlush();
        RawLineFile file(RawString::FromCString("memory"));
        file.OpenWrite(sink);
        const bool wrote = file.WriteLine(U8("one")) & file.WriteLine(U8("two"));
        EXPECT_EQ(wrote, c.failWrite == 0) << c.failWrite;
        EXPECT_FALSE(file.Close()) << c.failWrite;
        EXPECT_EQ(file.State(), LineFileState::WriteFailed);
        EXPECT_EQ(sink.Bytes(), c.bytes);
    }
}

TEST(LineFileWrite, WritingNeedsAnOpenFile) {
    RawLineFile file(RawString::FromCString("memory"));
    EXPECT_FALSE(file.WriteLine(U8("x")));
    EXPECT_FALSE(file.WriteBytes("x", 1));
    EXPECT_TRUE(file.WriteBytes("", 0));
}

}  // namespace
