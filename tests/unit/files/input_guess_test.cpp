#include "files/input_guess.h"

#include <gtest/gtest.h>

#include <string>

#include "support/raw_text.h"

namespace {

using RawLayer::DecodeJapaneseInput;
using RawLayer::GuessInputEncoding;
using RawLayer::InputEncoding;
using TestText::BytesOf;

struct GuessRow {
    const char* name;
    std::string bytes;
    InputEncoding encoding;
    bool explained;
    const char* text;  // the Utf8 it decodes to, for the two encodings guessed here
};

// The bytes are what Japanese text is in each encoding (日本語 is
// C6FC CBDC B8EC in EUC-JP, 467C 4B5C 386C in JIS X 0208).
TEST(InputGuess, EachEncodingIsToldAndDecoded) {
    const GuessRow rows[] = {
        {"ISO-2022-JP, ESC $ B", "a\x1b$BF|K\\8l\x1b(B.\r\n", InputEncoding::Iso2022Jp, true,
         "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.\r\n"},
        {"ISO-2022-JP, ESC $ @ and ESC ( J", "\x1b$@$\"\x1b(Jx", InputEncoding::Iso2022Jp, true,
         "\xE3\x81\x82x"},
        {"ISO-2022-JP, ESC ( I kana", "\x1b(I6\x1b(B", InputEncoding::Iso2022Jp, true,
         "\xEF\xBD\xB6"},
        {"EUC-JP", "\xC6\xFC\xCB\xDC\xB8\xEC ok", InputEncoding::EucJp, true,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ok"},
        // Two half-width kana after SS2: as Shift_JIS they would be two 8E-row kanji.
        {"EUC-JP, SS2 kana", "\x8E\xB6\x8E\xC0 x", InputEncoding::EucJp, true,
         "\xEF\xBD\xB6\xEF\xBE\x80 x"},
        {"EUC-JP, SS3 JIS X 0212", "a\x8F\xB0\xA1", InputEncoding::EucJp, true, nullptr},
        // The program's own guess for the rest.
        {"UTF-8", "\xE6\x97\xA5", InputEncoding::Other, true, nullptr},
        {"Shift_JIS", "\x93\xFA\x96\x7B", InputEncoding::Other, true, nullptr},
        // A lone 8E-row kanji (実) is likelier Shift_JIS than a lone EUC-JP kana.
        {"Shift_JIS 8E row", "\x8E\xC0", InputEncoding::Other, true, nullptr},
        // AF would begin row 15 of JIS X 0208, which holds no characters.
        {"Shift_JIS kana that EUC-JP has no pairs for", "\xB6\xDE\xAF\xBA", InputEncoding::Other,
         true, nullptr},
        {"ASCII", "plain text", InputEncoding::Other, true, nullptr},
        {"a mark", "\xEF\xBB\xBF\xC6\xFC", InputEncoding::Other, true, nullptr},
        {"UTF-16 (zero bytes)", std::string("\xFCv\0\0", 4), InputEncoding::Other, true, nullptr},
        {"an unknown escape", "\x1b$Bx\x1b[0m", InputEncoding::Other, true, nullptr},
        {"ISO-2022-JP with a cut pair", "\x1b$BF", InputEncoding::Other, true, nullptr},
        {"nothing reads it", "a\x80\xFD", InputEncoding::Other, false, nullptr},
    };
    for (const GuessRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RawLayer::InputGuess guess = GuessInputEncoding(row.bytes);
        EXPECT_EQ(guess.encoding, row.encoding);
        EXPECT_EQ(guess.explained, row.explained);
        if (row.text != nullptr) {
            EXPECT_EQ(BytesOf(DecodeJapaneseInput(row.bytes, row.encoding)), row.text);
        }
    }
}

// JIS X 0212 goes through the system's EUC-JP converter, where there is one.
TEST(InputGuess, SupplementaryKanjiComeThroughTheSystemConverter) {
    const std::string decoded = BytesOf(DecodeJapaneseInput("a\x8F\xB0\xA1", InputEncoding::EucJp));
    if (decoded == "a\xEF\xBF\xBD")
        GTEST_SKIP() << "this system converts no EUC-JP (Wine 8 has no code page 51932)";
    EXPECT_EQ(decoded, "a\xE4\xB8\x82");  // U+4E02
}

}  // namespace

namespace {

// Each character, well-formed or not, at every place against the sixteen
// bytes the check takes at once, in short texts and in long ones (which
// take the processor's wide path where it has one), and cut at the end.
TEST(InputGuess, OnlyWellFormedUtf8IsTakenAsItStands) {
    const struct {
        const char* bytes;
        bool wellFormed;
    } rows[] = {
        {"\xC2\x80", true},          {"\xDF\xBF", true},         {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},      {"\xEF\xBF\xBF", true},     {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  {"\xC1\xBF", false},        {"\xE0\x9F\xBF", false},
        {"\xED\xA0\x80", false},     {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false}, {"\x80", false},            {"\xE3\x81\x41", false},
        {"\xF0\x9F\x98\x41", false}, {"\xFE", false},            {"\xC3\xA9\xA9", false},
    };
    for (const auto& row : rows) {
        const std::string character = row.bytes;
        for (const std::size_t after : {std::size_t{2}, std::size_t{80}}) {
            for (std::size_t before = 0; before <= 33; ++before) {
                const std::string text = std::string(before, 'a') + character + std::string(after, 'b');
                SCOPED_TRACE(testing::PrintToString(text));
                EXPECT_EQ(GuessInputEncoding(text).plainUtf8, row.wellFormed);
                if (row.wellFormed) {
                    // A character cut at the end is none.
                    const std::string cut = std::string(after + before, 'a') + character;
                    EXPECT_FALSE(GuessInputEncoding(cut.substr(0, cut.size() - 1)).plainUtf8);
                    EXPECT_TRUE(GuessInputEncoding(cut).plainUtf8);
                }
            }
        }
    }
    // The reader takes text whose first byte past ASCII is a DEL for binary data.
    EXPECT_FALSE(GuessInputEncoding("ab\x7F\xC3\xA9").plainUtf8);
    EXPECT_TRUE(GuessInputEncoding("ab\xC3\xA9\x7F").plainUtf8);
    EXPECT_FALSE(GuessInputEncoding("\xEF\xBB\xBFmarked").plainUtf8);
}

}  // namespace
