#include "foundation/byte_stream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using RawLayer::ClassifyMultibyte;
using RawLayer::CompleteLength;
using RawLayer::CopyBytesBounded;
using RawLayer::DetectBomKind;
using RawLayer::RawEncoding;

const std::uint8_t* BytesOf(const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
}
std::int32_t LengthOf(const std::string& s) {
    return static_cast<std::int32_t>(s.size());
}

TEST(ByteStream, DetectBomKind) {
    const struct {
        std::string bytes;
        RawEncoding kind;
    } cases[] = {
        {"\xFE\xFF\x00\x41", RawEncoding::Utf16BE},
        {"\xFF\xFE\x41\x00", RawEncoding::Utf16LE},
        {"\xFF\xFE", RawEncoding::Utf16LE},  // a mark with nothing after it
        {"\xEF\xBB\xBF", RawEncoding::Utf8},
        {"\xEF\xBB", RawEncoding::Ansi},
        {"\xFE", RawEncoding::Ansi},
        {"+/v8-", RawEncoding::Ansi},  // the UTF-7 mark is not looked for
        {"", RawEncoding::Ansi},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetectBomKind(BytesOf(c.bytes), LengthOf(c.bytes)), c.kind)
            << testing::PrintToString(c.bytes);
    }
}

TEST(ByteStream, BoundedCopyTakesTheShorterSizeAndMovesTowardsTheStart) {
    std::uint8_t dst[4] = {0, 0, 0, 0};
    const std::uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(CopyBytesBounded(dst, 4, src, 6), 4);
    EXPECT_EQ(dst[3], 4);
    EXPECT_EQ(CopyBytesBounded(dst, 0, src, 6), 0);
    EXPECT_EQ(CopyBytesBounded(dst, 3, src, -1), 0);

    std::uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(CopyBytesBounded(buffer, 8, buffer + 2, 6), 6);
    EXPECT_EQ(std::string(buffer, buffer + 8), std::string("\3\4\5\6\7\10\7\10"));
}

TEST(ByteStream, ClassifyMultibyte) {
    const struct {
        std::string bytes;
        RawEncoding result;
        const char* why;
    } cases[] = {
        {"\xC3\xA9", RawEncoding::Utf8, "e acute in UTF-8, two half-width kana in Shift_JIS"},
        {"\xE3\x81\x82", RawEncoding::Utf8, "hiragana a in UTF-8, also a Shift_JIS start"},
        {"\xE3\x83\x86\xE3\x82\xB9", RawEncoding::Utf8, "the clip te-su, valid in both"},
        {"\xE3\x81\x82\xE3\x81\x84", RawEncoding::Utf8, "the clip a-i, valid in both"},
        {"\x82\xA0", RawEncoding::ShiftJis, "hiragana a in Shift_JIS"},
        {"\xFA\x5C", RawEncoding::ShiftJis, "an IBM extension of code page 932"},
        {"\xF0\x40", RawEncoding::ShiftJis, "a user-defined character of code page 932"},
        {"\x88\x9F\xFC\xFC", RawEncoding::ShiftJis, "lead bytes up to FC"},
        {"\xA0", RawEncoding::Utf8, "no Shift_JIS byte"},
        {"\xE3\x20", RawEncoding::Utf8, "a second byte out of range"},
        {"\xFD", RawEncoding::Utf8, "breaks both: Shift_JIS is asked first"},
        {"\xC0\x80", RawEncoding::ShiftJis, "an overlong lead"},
        {"\xB1\xB2\xB3", RawEncoding::ShiftJis, "half-width kana, no UTF-8"},
        {"\xE3\x81", RawEncoding::Utf8, "an unfinished last character counts as accepted"},
        {"", RawEncoding::ShiftJis, "nothing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClassifyMultibyte(BytesOf(c.bytes), LengthOf(c.bytes)), c.result) << c.why;
    }
}

TEST(ByteStream, ClassifyMultibyteWeighsLongFormsAgainstSingleBytes) {
    // F8 A1 81 A1 81 is a five-byte long form to UTF-8 and two pairs and a
    // cut lead to Shift_JIS. With long forms seen, only more half-width bytes
    // than long forms mean UTF-8.
    const std::string oneLongForm = "\xF8\xA1\x81\xA1\x81";
    EXPECT_EQ(ClassifyMultibyte(BytesOf(oneLongForm), LengthOf(oneLongForm)),
              RawEncoding::ShiftJis);
    const std::string kanaThenLongForm = "\xC2\xA1\xC2\xA1\xF8\xA1\x81\xA1\x81";
    EXPECT_EQ(ClassifyMultibyte(BytesOf(kanaThenLongForm), LengthOf(kanaThenLongForm)),
              RawEncoding::Utf8);
}

TEST(ByteStream, CompleteLength) {
    const struct {
        RawEncoding encoding;
        std::string bytes;
        std::int32_t length;
    } cases[] = {
        {RawEncoding::Utf8, "\x41\xE3\x81", 1},
        {RawEncoding::Utf8, "\x41\xE3\x81\x82", 4},
        {RawEncoding::Utf8, "\x41\xF0\x9F\x98", 1},
        {RawEncoding::Utf8, "\x80\x80", 0},
        {RawEncoding::Utf8, "\x41\xC0", 2},
        {RawEncoding::Utf8, "\xFC\x80\x80\x80\x80", 0},
        {RawEncoding::ShiftJis, "\x41\x82", 1},
        {RawEncoding::ShiftJis, "\x82\xA0", 2},
        {RawEncoding::ShiftJis, "\x82\x81\x82", 2},  // 82 81 is one character, 82 is cut
        {RawEncoding::ShiftJis, "\x41\xFA", 1},       // code page 932 leads run to FC
        {RawEncoding::ShiftJis, "\xB1\x81\x81", 3},
        {RawEncoding::Utf16LE, std::string("\x3D\xD8", 2), 0},
        {RawEncoding::Utf16LE, std::string("\x41\x00\x3D\xD8\x00", 5), 2},
        {RawEncoding::Utf16LE, std::string("\x41\x00\x3D", 3), 2},
        {RawEncoding::Wide, std::string("\x3D\xD8", 2), 0},
        {RawEncoding::Utf16BE, std::string("\xD8\x3D", 2), 0},
        {RawEncoding::Utf16BE, std::string("\x3D\xD8", 2), 2},
        {RawEncoding::Utf7, "abc", 0},
        {RawEncoding::EucJp, "abc", 0},
        {RawEncoding::Ansi, "abc", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompleteLength(c.encoding, BytesOf(c.bytes), LengthOf(c.bytes)), c.length)
            << "encoding " << static_cast<int>(c.encoding) << " bytes "
            << testing::PrintToString(c.bytes);
    }
}

}  // namespace
