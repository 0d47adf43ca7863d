#include "transform/kana_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "transform/char_options.h"
#include "support/raw_text.h"

namespace Quillory {
namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::Utf8;
using TestText::BytesOf;
using TestText::Utf8Of;

TEST(KanaTableTest, HoldsNinetyEightRowsEndedByAZeroRecord) {
    int records = 0;
    while (KanaTable[records].KatakanaForm[0] != 0)
        ++records;
    EXPECT_EQ(records, 98);
    EXPECT_EQ(KanaRows().size(), 98u);
    for (const KanaRow& row : KanaRows()) {
        SCOPED_TRACE(BytesOf(row.KatakanaForm));
        EXPECT_EQ(row.KatakanaForm.Length(), 3);
        EXPECT_EQ(row.HiraganaForm.Length(), 3);
        EXPECT_TRUE(row.HalfWidthForm.Length() == 3 || row.HalfWidthForm.Length() == 6);
    }
}

// --- against the Unicode Character Database ---

const char kUnicodeDataPath[] = "/usr/share/unicode/UnicodeData.txt";

struct UnicodeEntry {
    std::string name;
    std::string decomposition;  // as written: "<narrow> 30A2", "30AB 3099"
};

class UnicodeDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::FILE* file = std::fopen(kUnicodeDataPath, "rb");
        if (file == nullptr)
            return;
        std::string text;
        char buffer[65536];
        std::size_t count;
        while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            text.append(buffer, count);
        std::fclose(file);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string field;
            while (std::getline(parts, field, ';'))
                fields.push_back(field);
            if (fields.size() < 6)
                continue;
            char32_t codePoint = static_cast<char32_t>(std::stoul(fields[0], nullptr, 16));
            entries_[codePoint] = UnicodeEntry{fields[1], fields[5]};
        }
    }

    void SetUp() override {
        if (entries_.empty()) {
            GTEST_SKIP() << kUnicodeDataPath << " is not readable (Debian package unicode-data)";
        }
    }

    static const UnicodeEntry& Entry(char32_t codePoint) {
        static const UnicodeEntry kNone;
        auto found = entries_.find(codePoint);
        return found == entries_.end() ? kNone : found->second;
    }

    // The code point in `first`..`last` whose decomposition is exactly `decomposition`.
    static char32_t Decomposing(const std::string& decomposition, char32_t first, char32_t last) {
        for (auto it = entries_.lower_bound(first); it != entries_.end() && it->first <= last;
             ++it) {
            if (it->second.decomposition == decomposition)
                return it->first;
        }
        return 0;
    }

    static std::string Hex(char32_t codePoint) {
        char text[16];
        std::snprintf(text, sizeof(text), "%04X", static_cast<unsigned>(codePoint));
        return text;
    }

    // The half-width form of a full-width character: the half-width character
    // that narrows to it, or for a voiced letter its base letter's form plus
    // the half-width mark.
    static std::string HalfWidthOf(char32_t codePoint) {
        char32_t narrow = Decomposing("<narrow> " + Hex(codePoint), 0xFF61, 0xFF9F);
        if (narrow != 0)
            return Utf8Of(narrow);
        const std::string& decomposition = Entry(codePoint).decomposition;
        // A spacing voicing mark is a space plus the combining mark.
        if (decomposition.rfind("<compat> 0020 ", 0) == 0) {
            narrow = Decomposing("<narrow> " + decomposition.substr(14), 0xFF61, 0xFF9F);
            return narrow != 0 ? Utf8Of(narrow) : std::string();
        }
        if (decomposition.size() == 9 && decomposition[0] != '<') {
            char32_t base =
                static_cast<char32_t>(std::stoul(decomposition.substr(0, 4), nullptr, 16));
            const std::string mark = decomposition.substr(5);
            std::string baseForm = HalfWidthOf(base);
            if (baseForm.empty())
                baseForm = BorrowedHalfWidth(base);
            if (mark == "3099")
                return baseForm + Utf8Of(0xFF9E);
            if (mark == "309A")
                return baseForm + Utf8Of(0xFF9F);
        }
        return std::string();
    }

    // Letters with no half-width form of their own, and the letter they borrow one from.
    static std::string BorrowedHalfWidth(char32_t codePoint) {
        static const std::map<char32_t, char32_t> kBorrowed = {
            {U'ヮ', U'ワ'}, {U'ヰ', U'イ'}, {U'ヱ', U'エ'}, {U'ヵ', U'カ'}, {U'ヶ', U'ケ'},
        };
        auto found = kBorrowed.find(codePoint);
        return found == kBorrowed.end() ? std::string() : HalfWidthOf(found->second);
    }

    static std::map<char32_t, UnicodeEntry> entries_;
};

std::map<char32_t, UnicodeEntry> UnicodeDataTest::entries_;

TEST_F(UnicodeDataTest, KatakanaRowsMatch) {
    const std::vector<KanaRow>& rows = KanaRows();
    ASSERT_GE(rows.size(), 86u);
    for (char32_t katakana = 0x30A1; katakana <= 0x30F6; ++katakana) {
        const KanaRow& row = rows[katakana - 0x30A1];
        SCOPED_TRACE("U+" + Hex(katakana) + " " + Entry(katakana).name);
        EXPECT_EQ(BytesOf(row.KatakanaForm), Utf8Of(katakana));

        const std::string& name = Entry(katakana).name;
        ASSERT_EQ(name.rfind("KATAKANA LETTER ", 0), 0u);
        EXPECT_EQ(Entry(katakana - 0x60).name, "HIRAGANA" + name.substr(8));
        EXPECT_EQ(BytesOf(row.HiraganaForm), Utf8Of(katakana - 0x60));

        std::string halfWidth = HalfWidthOf(katakana);
        if (halfWidth.empty())
            halfWidth = BorrowedHalfWidth(katakana);
        ASSERT_FALSE(halfWidth.empty());
        EXPECT_EQ(BytesOf(row.HalfWidthForm), halfWidth);
    }
}

TEST_F(UnicodeDataTest, RowsAfterTheLettersMatch) {
    struct Expected {
        char32_t character;
        const char* hiragana;
        const char* halfWidth;  // nullptr: taken from the database
    };
    const Expected kRows[] = {
        {U'ヷ', "ヷ", "ﾜﾞ"},    {U'ヸ', "ヸ", "ｲﾞ"},    {U'ヹ', "ヹ", "ｴﾞ"},
        {U'ヺ', "ヺ", "ｦﾞ"},    {U'・', "・", nullptr}, {U'ー', "ー", nullptr},
        {U'「', "「", nullptr}, {U'」', "」", nullptr}, {U'、', "、", nullptr},
        {U'。', "。", nullptr}, {U'゛', "゛", nullptr}, {U'゜', "゜", nullptr},
    };
    const std::vector<KanaRow>& rows = KanaRows();
    ASSERT_EQ(rows.size(), 86u + 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        const Expected& expected = kRows[i];
        const KanaRow& row = rows[86 + i];
        SCOPED_TRACE("U+" + Hex(expected.character) + " " + Entry(expected.character).name);
        EXPECT_EQ(BytesOf(row.KatakanaForm), Utf8Of(expected.character));
        EXPECT_EQ(BytesOf(row.HiraganaForm), expected.hiragana);
        const std::string halfWidth =
            expected.halfWidth != nullptr ? expected.halfWidth : HalfWidthOf(expected.character);
        ASSERT_FALSE(halfWidth.empty());
        EXPECT_EQ(BytesOf(row.HalfWidthForm), halfWidth);
    }
}

TEST_F(UnicodeDataTest, FullWidthAsciiConvertsBothWays) {
    int checked = 0;
    for (char32_t wide = 0xFF01; wide <= 0xFF5E; ++wide) {
        const std::string& decomposition = Entry(wide).decomposition;
        ASSERT_EQ(decomposition.rfind("<wide> ", 0), 0u) << "U+" << Hex(wide);
        const char ascii = static_cast<char>(std::stoul(decomposition.substr(7), nullptr, 16));
        SCOPED_TRACE("U+" + Hex(wide) + " and '" + std::string(1, ascii) + "'");
        EXPECT_EQ(ClassifyChar(Utf8(Utf8Of(wide)), 0).charClass,
                  ascii < 0x60 ? CharClass::WideA : CharClass::WideB);
        EXPECT_EQ(BytesOf(ApplyCharOption(Utf8(Utf8Of(wide)), RawString::FromCString("aa"))),
                  std::string(1, ascii));
        EXPECT_EQ(BytesOf(ApplyCharOption(Utf8(Utf8Of(wide)), RawString::FromCString("ah"))),
                  std::string(1, ascii));
        EXPECT_EQ(
            BytesOf(ApplyCharOption(Utf8(std::string(1, ascii)), RawString::FromCString("az"))),
            Utf8Of(wide));
        ++checked;
    }
    EXPECT_EQ(checked, 0x5E);
}

TEST_F(UnicodeDataTest, HalfWidthKatakanaWidens) {
    for (char32_t half = 0xFF61; half <= 0xFF9F; ++half) {
        const std::string& decomposition = Entry(half).decomposition;
        ASSERT_EQ(decomposition.rfind("<narrow> ", 0), 0u) << "U+" << Hex(half);
        const std::string target = decomposition.substr(9);
        char32_t full = static_cast<char32_t>(std::stoul(target, nullptr, 16));
        // The combining voicing marks widen to their spacing forms.
        if (full == 0x3099 || full == 0x309A) {
            full = Decomposing("<compat> 0020 " + target, 0x3000, 0x30FF);
        }
        SCOPED_TRACE("U+" + Hex(half) + " " + Entry(half).name);
        EXPECT_EQ(BytesOf(ApplyCharOption(Utf8(Utf8Of(half)), RawString::FromCString("ak"))),
                  Utf8Of(full));
    }
}

}  // namespace
}  // namespace Quillory
