#include "transform/char_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "transform/kana_table.h"
#include "support/raw_text.h"

namespace Quillory {
namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::Utf8;
using TestText::BytesOf;
using TestText::Utf8Of;

std::string Apply(const std::string& option, const std::string& text) {
    RawString result = ApplyCharOption(Utf8(text), RawString::FromCString(option.c_str()));
    EXPECT_EQ(result.Encoding(), RawEncoding::Utf8);
    return BytesOf(result);
}

const char* const kAllOptions[] = {"az", "ak", "aa", "ah", "ag", "an", "ac", "as", "ax"};

struct ClassCase {
    std::string bytes;
    CharClass charClass;
    std::int32_t length;
};

TEST(ClassifyCharTest, Table) {
    // clang-format off
    const ClassCase kCases[] = {
        {std::string(1, '\0'), CharClass::Control, 1},
        {"\x08", CharClass::Control, 1},
        {"\t", CharClass::WhiteSpace, 1},
        {"\n", CharClass::WhiteSpace, 1},
        {"\x0B", CharClass::Control, 1},
        {"\r", CharClass::WhiteSpace, 1},
        {"\x1F", CharClass::Control, 1},
        {" ", CharClass::WhiteSpace, 1},
        {"!", CharClass::AsciiA, 1},
        {"_", CharClass::AsciiA, 1},
        {"`", CharClass::AsciiB, 1},
        {"~", CharClass::AsciiB, 1},
        {"\x7F", CharClass::Control, 1},
        {"\x80", CharClass::Invalid, 1},
        {"\xC1\x81", CharClass::Invalid, 1},
        {"\xFE", CharClass::Invalid, 1},
        {"\xFF", CharClass::Invalid, 1},
        {"é", CharClass::OtherChar, 2},
        {"　", CharClass::OtherChar, 3},  // U+3000
        {"、", CharClass::Hiragana, 3},
        {"。", CharClass::Hiragana, 3},
        {"〃", CharClass::OtherChar, 3},  // U+3003
        {"「", CharClass::Hiragana, 3},
        {"」", CharClass::Hiragana, 3},
        {"『", CharClass::OtherChar, 3},
        {"\xE3\x81\x80", CharClass::OtherChar, 3},  // U+3040, unassigned
        {"ぁ", CharClass::Hiragana, 3},
        {"ゖ", CharClass::Hiragana, 3},
        {"\xE3\x82\x99", CharClass::OtherChar, 3},  // U+3099, combining voicing mark
        {"゛", CharClass::Hiragana, 3},
        {"゜", CharClass::Hiragana, 3},
        {"ゝ", CharClass::OtherChar, 3},
        {"゠", CharClass::OtherChar, 3},
        {"ァ", CharClass::Katakana, 3},
        {"ヺ", CharClass::Katakana, 3},
        {"・", CharClass::OtherChar, 3},
        {"ー", CharClass::OtherChar, 3},
        {"ヾ", CharClass::OtherChar, 3},
        {"日", CharClass::OtherChar, 3},
        {"\xEF\xBC\x80", CharClass::OtherChar, 3},  // U+FF00
        {"！", CharClass::WideA, 3},
        {"＿", CharClass::WideA, 3},
        {"｀", CharClass::WideB, 3},
        {"～", CharClass::WideB, 3},
        {"｟", CharClass::OtherChar, 3},  // U+FF5F
        {"｠", CharClass::OtherChar, 3},  // U+FF60
        {"｡", CharClass::HalfKana, 3},
        {"ｿ", CharClass::HalfKana, 3},
        {"ﾀ", CharClass::HalfKana, 3},
        {"ﾟ", CharClass::HalfKana, 3},
        {"ﾠ", CharClass::OtherChar, 3},  // U+FFA0, half-width hangul filler
        {"😀", CharClass::OtherChar, 4},
        {"\xF8\x88\x80\x80\x80", CharClass::OtherChar, 5},
        {"\xFC\x84\x80\x80\x80\x80", CharClass::OtherChar, 6},
        // Cut off by the end of the text: the missing bytes read as 0.
        {"\xE3\x81", CharClass::OtherChar, 3},
        {"\xEF", CharClass::OtherChar, 3},
        {"\xF0\x9F", CharClass::OtherChar, 4},
        // The next bytes are not checked to be continuation bytes.
        {"\xE3\x81" "A", CharClass::OtherChar, 3},
    };
    // clang-format on
    for (const ClassCase& row : kCases) {
        SCOPED_TRACE("bytes \"" + row.bytes + "\"");
        CharInfo info = ClassifyChar(Utf8(row.bytes), 0);
        EXPECT_EQ(static_cast<int>(info.charClass), static_cast<int>(row.charClass));
        EXPECT_EQ(info.length, row.length);
    }
}

TEST(ClassifyCharTest, PositionInsideAndOutside) {
    RawString text = Utf8("aあ");
    EXPECT_EQ(ClassifyChar(text, 1).charClass, CharClass::Hiragana);
    EXPECT_EQ(ClassifyChar(text, 2).charClass, CharClass::Invalid);  // inside あ
    EXPECT_EQ(ClassifyChar(text, 4).charClass, CharClass::Control);  // past the end reads 0
    EXPECT_EQ(ClassifyChar(text, -1).charClass, CharClass::Control);
}

struct ConvertCase {
    const char* option;
    std::string input;
    std::string expected;
};

TEST(ApplyCharOptionTest, Table) {
    // clang-format off
    const ConvertCase kCases[] = {
        {"az", "A1 a~", "Ａ１ ａ～"},
        {"az", "!_`~", "！＿｀～"},
        {"az", "あア\t日", "あア\t日"},
        {"az", "ｶﾞｰ", "ガー"},
        {"az", "\x80" "A\xFF", "\x80Ａ\xFF"},  // stray bytes are carried through
        {"ak", "ｶﾞｷﾞｸﾞ ﾊﾟ ｳﾞ ｶ ﾜ ｲﾞ ｰ", "ガギグ パ ヴ カ ワ ヸ ー"},
        {"ak", "ｱﾞ", "ア゛"},  // no voiced ア: the mark converts by itself
        {"ak", "ｶﾟﾟ", "カ゜゜"},
        {"ak", "ﾜﾞｴﾞｦﾞ", "ヷヹヺ"},
        {"ak", "ｧｯｮ", "ァッョ"},
        {"ak", "｡｢｣､･", "。「」、・"},
        {"ak", "Aｱ!", "Aア!"},
        {"aa", "Ａ１　ａ～", "A1　a~"},
        {"aa", "！＿｀～", "!_`~"},
        {"aa", "ｱあ", "ｱあ"},
        {"ah", "がっこう", "ｶﾞｯｺｳ"},
        {"ah", "コーヒー", "ｺーﾋー"},
        {"ah", "「ヵ」。", "｢ｶ｣｡"},
        {"ah", "Ａｂ", "Ab"},
        {"ah", "ヷヸヹヺ", "ﾜﾞｲﾞｴﾞｦﾞ"},
        {"ah", "ゔぱ゛゜", "ｳﾞﾊﾟﾞﾟ"},
        {"ah", "ゎゐゑゕゖ", "ﾜｲｴｶｹ"},
        {"ah", "・ヽ", "・ヽ"},
        {"ag", "ヲン ヴヵヶ ヷ", "をん ゔゕゖ ヷ"},
        {"ag", "ｱ・ー", "ｱ・ー"},
        {"an", "をん ゐゑ", "ヲン ヰヱ"},
        {"an", "、。「」゛", "、。「」゛"},
        {"ac", "a\tb\x01" "c\r\n\x7F" "d", "a\tbc\r\nd"},
        {"ac", std::string("x\0y", 3), "xy"},
        {"as", "a b\tc\r\nd\x01" "e", "abcde"},
        {"as", "全　角", "全　角"},  // U+3000 is no white space here
        {"ax", "abc日本語def", "abcdef"},
        {"ax", "\x80" "a\xFF\x01 ", "a\x01 "},
        {"ax", "ｱＡ\tA", "\tA"},
        // Characters cut off by the end of the text are kept as far as they go.
        {"ag", "ア\xE3\x82", "あ\xE3\x82"},
        {"az", "a\xE3", "ａ\xE3"},
        {"ak", "ｶ\xEF\xBE", "カ\xEF\xBE"},  // a cut ﾞ is no voicing mark
        {"ax", "a\xF0\x9F", "a"},
        // Lead bytes swallow what follows as their continuation.
        {"ax", "\xE3\x81" "AB", "B"},
    };
    // clang-format on
    for (const ConvertCase& row : kCases) {
        SCOPED_TRACE(std::string(row.option) + " on \"" + row.input + "\"");
        EXPECT_EQ(Apply(row.option, row.input), row.expected);
    }
}

TEST(ApplyCharOptionTest, EmptyTextStaysEmpty) {
    for (const char* option : kAllOptions) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Apply(option, ""), "");
    }
}

TEST(ApplyCharOptionTest, HalfWidthRoundTripLosesBorrowedLetters) {
    RawString text = Utf8("ヮヰヱヵヶ ガパ");
    text = ApplyCharOption(text, RawString::FromCString("ah"));
    text = ApplyCharOption(text, RawString::FromCString("ak"));
    EXPECT_EQ(BytesOf(text), "ワイエカケ ガパ");
}

TEST(ApplyCharOptionTest, OtherNamesGiveTheSameString) {
    const RawString text = Utf8("ｱ A");
    for (const char* name : {"AZ", "Az", "a", "azz", "", "wu", "-az"}) {
        SCOPED_TRACE(name);
        RawString result = ApplyCharOption(text, RawString::FromCString(name));
        EXPECT_EQ(result.Bytes(), text.Bytes()) << "expected the input's own body";
    }
}

TEST(ApplyCharOptionTest, ReadsOnlyTheTextsOwnBytes) {
    // Borrowed bytes have no terminator; the sanitizer build catches a read past them.
    const std::vector<char> cut = {'\xEF', '\xBD', '\xB6', '\xEF', '\xBE'};  // ｶ, then ﾞ cut short
    RawString text = RawString::Borrow(RawEncoding::Utf8, cut.data(), 5);
    for (const char* option : kAllOptions) {
        SCOPED_TRACE(option);
        RawString result = ApplyCharOption(text, RawString::FromCString(option));
        EXPECT_LE(result.Length(), 5 * 3);
    }
    EXPECT_EQ(BytesOf(ApplyCharOption(text, RawString::FromCString("ak"))), "カ\xEF\xBE");
}

TEST(ApplyCharOptionTest, WideTextIsWorkedOnAsUtf8) {
    const char16_t units[] = {u'A', u'\u3042', u'\uFF76', u'\uFF9E'};  // A あ ｶ ﾞ
    RawString text = RawString::FromUnits(RawEncoding::Wide, units, 4);
    RawString result = ApplyCharOption(text, RawString::FromCString("az"));
    EXPECT_EQ(result.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(BytesOf(result), "Ａあガ");
}

// --- the conversions against a plain walk, one character at a time ---

// The conversions as the rules state them, built on ClassifyChar and LookupKana.
std::string PlainWalk(const std::string& option, const RawString& text) {
    const std::int32_t size = text.Length();
    const char* bytes = reinterpret_cast<const char*>(text.Bytes());
    std::string out;
    for (std::int32_t pos = 0; pos < size;) {
        const CharInfo info = ClassifyChar(text, pos);
        const CharClass c = info.charClass;
        std::int32_t length = std::min(info.length, size - pos);
        const std::string character(bytes + pos, static_cast<std::size_t>(length));
        const unsigned char unit = static_cast<unsigned char>(character[0]);
        auto kana = [&](KanaColumn by, KanaColumn to) {
            const KanaMatch match = LookupKana(text, pos, by);
            if (match.row == nullptr) {
                out += character;
                return;
            }
            out += BytesOf(KanaForm(*match.row, to));
            if (by == KanaColumn::HalfWidthForm)
                length = match.length;
        };
        const bool ascii = c == CharClass::AsciiA || c == CharClass::AsciiB;
        const bool wide = c == CharClass::WideA || c == CharClass::WideB;
        const bool toAscii = wide && (option == "aa" || option == "ah");
        if (option == "az" && ascii) {
            out += c == CharClass::AsciiA ? "\xEF\xBC" : "\xEF\xBD";
            out += static_cast<char>(unit + (c == CharClass::AsciiA ? 0x60 : 0x20));
        } else if ((option == "az" || option == "ak") && c == CharClass::HalfKana) {
            kana(KanaColumn::HalfWidthForm, KanaColumn::KatakanaForm);
        } else if (toAscii) {
            const unsigned char third = static_cast<unsigned char>(character[2]);
            out += static_cast<char>(third - (c == CharClass::WideA ? 0x60 : 0x20));
        } else if (option == "ah" && c == CharClass::Hiragana) {
            kana(KanaColumn::HiraganaForm, KanaColumn::HalfWidthForm);
        } else if (option == "ah" && c == CharClass::Katakana) {
            kana(KanaColumn::KatakanaForm, KanaColumn::HalfWidthForm);
        } else if (option == "ag" && c == CharClass::Katakana) {
            kana(KanaColumn::KatakanaForm, KanaColumn::HiraganaForm);
        } else if (option == "an" && c == CharClass::Hiragana) {
            kana(KanaColumn::HiraganaForm, KanaColumn::KatakanaForm);
        } else if ((option == "ac" || option == "as") && c == CharClass::Control) {
        } else if (option == "as" && c == CharClass::WhiteSpace) {
        } else if (option == "ax" && !ascii && c != CharClass::WhiteSpace &&
                   c != CharClass::Control) {
        } else {
            out += character;
        }
        pos += length;
    }
    return out;
}

TEST(ApplyCharOptionTest, MatchesAPlainWalkOnRandomText) {
    static const char* const kPieces[] = {
        "a",  "Z",  "~",  " ",  "\t",   "\r\n", "\x01",     "\x7F",     "あ",       "が",
        "ゔ", "、", "゛", "ア", "ヴ",   "ヵ",   "ヷ",       "ヺ",       "・",       "ー",
        "ｶ",  "ｶﾞ", "ﾊﾟ", "ｱﾞ", "ﾞ",    "ﾟ",    "ｰ",        "｡",        "Ａ",       "ｚ",
        "　", "日", "é",  "😀",  "\x80", "\xFF", "\xE3\x82", "\xEF\xBE", "\xF0\x9F",
        // Pairs with either mark, and letters that have no pair with the one they get.
        "ｳﾞ", "ﾜﾞ", "ｦﾞ", "ｲﾞ", "ﾎﾟ", "ｦﾟ", "ｧ", "〃", "ヽ", "ｰﾞ",
        // Leads whose length swallows what follows, whatever it is.
        "\xE3", "\xEF", "\xC2", "\xF8", "\xFC", "\xE3\x81", "\xEF\xBD",
        // Runs long enough for the walk's eight-byte steps.
        "plain ASCII words", "ＡＢＣ", "ひらがなカタカナ",
    };
    const std::size_t pieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
    std::mt19937 random(20261224u);
    for (int round = 0; round < 300; ++round) {
        std::string input;
        const std::size_t pieces = random() % 40;
        for (std::size_t i = 0; i < pieces; ++i)
            input += kPieces[random() % pieceCount];
        // Cut anywhere, also inside a character.
        input.resize(input.size() -
                     (input.empty() ? 0 : random() % std::min<std::size_t>(input.size(), 3)));
        // Borrowed: no terminator after the last byte.
        const std::vector<char> buffer(input.begin(), input.end());
        const RawString text = RawString::Borrow(RawEncoding::Utf8, buffer.data(),
                                                 static_cast<std::int32_t>(buffer.size()));
        for (const char* option : kAllOptions) {
            SCOPED_TRACE(std::string(option) + " on \"" + input + "\"");
            ASSERT_EQ(BytesOf(ApplyCharOption(text, RawString::FromCString(option))),
                      PlainWalk(option, text));
        }
    }
}

// --- LookupKana against a plain search of the whole table ---

bool BorrowsHalfWidth(const KanaRow& row) {
    for (const char* letter : {"ヮ", "ヰ", "ヱ", "ヵ", "ヶ"}) {
        if (BytesOf(row.KatakanaForm) == letter)
            return true;
    }
    return false;
}

KanaMatch SearchTable(const std::string& text, KanaColumn column) {
    const std::vector<KanaRow>& rows = KanaRows();
    for (std::size_t i = rows.size(); i-- > 0;) {
        if (column == KanaColumn::HalfWidthForm && BorrowsHalfWidth(rows[i]))
            continue;
        const std::string form = BytesOf(KanaForm(rows[i], column));
        if (text.compare(0, form.size(), form) == 0) {
            return KanaMatch{&rows[i], static_cast<std::int32_t>(form.size())};
        }
    }
    return KanaMatch{nullptr, 0};
}

TEST(LookupKanaTest, AgreesWithSearchingTheWholeTable) {
    const char* const kFollowers[] = {"", "ﾞ", "ﾟ", "゛", "a", "\xEF\xBE"};
    const KanaColumn kColumns[] = {KanaColumn::KatakanaForm, KanaColumn::HiraganaForm,
                                   KanaColumn::HalfWidthForm};
    int matches = 0;
    for (char32_t first : {U'\u3000', U'\uFF00'}) {
        for (char32_t codePoint = first; codePoint < first + 0x100; ++codePoint) {
            for (const char* follower : kFollowers) {
                const std::string text = "x" + Utf8Of(codePoint) + follower;
                for (KanaColumn column : kColumns) {
                    SCOPED_TRACE("text \"" + text + "\" column " +
                                 std::to_string(static_cast<int>(column)));
                    KanaMatch expected = SearchTable(text.substr(1), column);
                    KanaMatch found = LookupKana(Utf8(text), 1, column);
                    ASSERT_EQ(found.row, expected.row);
                    ASSERT_EQ(found.length, expected.length);
                    matches += found.row != nullptr ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(matches, 98 * 6);
}

TEST(LookupKanaTest, PicksTheLongestHalfWidthFormAndSkipsBorrowedRows) {
    struct Case {
        const char* text;
        const char* katakana;
        std::int32_t length;
    };
    const Case kCases[] = {
        {"ｶﾞ", "ガ", 6}, {"ｱﾞ", "ア", 3}, {"ﾜ", "ワ", 3}, {"ｲﾞ", "ヸ", 6},
        {"ｲ", "イ", 3},  {"ｴ", "エ", 3},  {"ｶ", "カ", 3}, {"ｹﾟ", "ケ", 3},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.text);
        KanaMatch match = LookupKana(Utf8(row.text), 0, KanaColumn::HalfWidthForm);
        ASSERT_NE(match.row, nullptr);
        EXPECT_EQ(BytesOf(match.row->KatakanaForm), row.katakana);
        EXPECT_EQ(match.length, row.length);
    }
    EXPECT_EQ(LookupKana(Utf8("ａ"), 0, KanaColumn::HalfWidthForm).row, nullptr);
    EXPECT_EQ(LookupKana(Utf8("ｱ"), 3, KanaColumn::HalfWidthForm).row, nullptr);
}

}  // namespace
}  // namespace Quillory
