#include "transform/word_wrap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "transform/mail_options.h"
#include "unit/transform/mail_test_support.h"
#include "unit/transform/word_wrap_check.h"

namespace {

using MailTest::Bytes;
using MailTest::Utf8;
using Quillory::MailSettings;

// Each re-wrap also in the text's own buffer, which must give the same bytes
// however far the result runs ahead of the text still to read.
std::string Wrap(const std::string& text, const MailSettings& settings) {
    const std::string result = Bytes(Quillory::ApplyMailOption(Utf8(text), Utf8("mw"), settings));
    RawLayer::RawString own = Utf8(text);
    if (Quillory::ApplyMailOptionInPlace(own, Utf8("mw"), settings)) {
        EXPECT_EQ(Bytes(own), result);
    } else {
        EXPECT_TRUE(text.empty());
    }
    return result;
}

// Lines end with LF here, so that the rows read as the text they are.
MailSettings AtColumn(std::int32_t wrapColumn, std::int32_t afterSpaces = 1,
                      const std::string& replyMark = ">") {
    return MailTest::Settings(replyMark, afterSpaces, wrapColumn, {"＞", ">"}, "\n");
}

struct WrapCase {
    const char* why;
    std::int32_t wrapColumn;
    std::string input;
    std::string expected;
};

void ExpectRows(const std::vector<WrapCase>& rows) {
    for (const WrapCase& row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(Wrap(row.input, AtColumn(row.wrapColumn)), row.expected);
    }
}

TEST(WordWrap, KeepsWordsAndUrlsWhole) {
    ExpectRows({
        {"the line break was the only space", 70, "> Please see the attached\n> file.",
         "> Please see the attached file.\n"},
        {"words are cut at spaces only", 24,
         "> start the installation of the new release",
         "> start the installation\n> of the new release\n"},
        {"a URL wider than the line has a line of its own, whole", 30,
         "> see https://example.com/very/long/path/to/index.html を参照。",
         "> see\n> https://example.com/very/long/path/to/index.html\n> を参照。\n"},
        {"a word wider than the line as the first piece", 6, "abcdefghij klm",
         "abcdefghij\nklm\n"},
        {"and/or, well-known and mail addresses break at blanks only", 12,
         "and/or well-known a.b@example.jp x",
         "and/or\nwell-known\na.b@example.jp\nx\n"},
        {"a blank run where a line breaks is dropped; inside a line it is one space", 9,
         "aaa   bbb   ccc", "aaa bbb\nccc\n"},
        {"no line ends with the trailing blanks", 70, "abc   \ndef  ", "abc def\n"},
    });
}

TEST(WordWrap, JoinsLinesWithOneSpaceBesideNarrowText) {
    ExpectRows({
        {"between two wide characters nothing", 70, "日本\n語", "日本語\n"},
        {"a narrow character on either side: one space", 70, "です\nWindows\nです",
         "です Windows です\n"},
        {"a hyphen at a line end is not special", 70, "well-\nknown", "well- known\n"},
        {"a line that ends with a blank gets no second one", 70, "abc \ndef", "abc def\n"},
        {"wide text glued to narrow text stays whole", 6, "あですWindows",
         "あで\nすWindows\n"},
        {"a blank between two wide characters is no break", 4, "日本 語", "日\n本 語\n"},
        {"an ideographic space stays in its line", 4, "日本　語", "日\n本　\n語\n"},
    });
}

TEST(WordWrap, FollowsTheJapaneseLineStartAndEndRules) {
    // "あいうえお" fills ten columns; what may not start a line takes the お
    // with it, and what may not end one goes to the next line.
    const char* const noLineStart[] = {"。", "、", "」", "）", "』", "】", "ー", "ッ", "ょ", "ヽ",
                                       "ゝ", "々", "・", "：", "；", "！", "？", "，", "．", "｡",
                                       "｣", "ｯ", "ｰ", "〕"};
    for (const char* mark : noLineStart) {
        SCOPED_TRACE(mark);
        EXPECT_EQ(Wrap(std::string("あいうえお") + mark + "かき", AtColumn(10)),
                  std::string("あいうえ\nお") + mark + "かき\n");
    }
    const char* const noLineEnd[] = {"「", "（", "『", "【", "〔", "｢"};
    for (const char* mark : noLineEnd) {
        SCOPED_TRACE(mark);
        EXPECT_EQ(Wrap(std::string("あいうえ") + mark + "おかき", AtColumn(10)),
                  std::string("あいうえ\n") + mark + "おかき\n");
    }
}

TEST(WordWrap, CountsColumnsByEastAsianWidth) {
    ExpectRows({
        {"accented letters take one column", 7, "déjà vu déjà vu", "déjà vu\ndéjà vu\n"},
        {"64 columns of accented words and the next word in one line of 70", 70,
         "Éléphant élégant, über straße, déjà vu, café crème, naïve résumé façade",
         "Éléphant élégant, über straße, déjà vu, café crème, naïve résumé\nfaçade\n"},
        {"combining marks take none", 9, "e\xCC\x81\xCC\x81tes ete\xCC\x81s x",
         "e\xCC\x81\xCC\x81tes ete\xCC\x81s\nx\n"},
        {"ambiguous symbols beside narrow text take one column", 5, "① ① ① ① ①",
         "① ① ①\n① ①\n"},
        {"ambiguous symbols in a paragraph with wide text take two", 8, "日①日①日①日①",
         "日①日①\n日①日①\n"},
        {"an emoji joined with ZWJ counts as its base, and is never cut", 6,
         "あ👩‍💻あ👩‍💻あ", "あ👩‍💻あ\n👩‍💻あ\n"},
        {"an emoji with a skin-tone modifier counts as its base", 4, "👍🏽👍🏽👍🏽",
         "👍🏽👍🏽\n👍🏽\n"},
        {"half-width katakana take one column", 5, "ｶﾀｶﾅﾃﾞｽ", "ｶﾀｶﾅ\nﾃﾞｽ\n"},
    });
}

TEST(WordWrap, KeepsTheQuoteLevelsOfItsParagraphs) {
    // Two three-column words fit a line after the indent, whatever it is.
    for (std::int32_t spaces : {0, 2}) {
        for (std::int32_t level = 0; level <= 3; ++level) {
            SCOPED_TRACE("level " + std::to_string(level) + ", AfterSpaces " +
                         std::to_string(spaces));
            const std::int32_t indent = level > 0 ? level + spaces : 0;
            const std::string marks(static_cast<std::size_t>(level), '>');
            const std::string prefix = level > 0 ? marks + std::string(spaces, ' ') : "";
            EXPECT_EQ(Wrap(marks + " aaa bbb\n" + marks + "ccc ddd eee",
                           AtColumn(indent + 7, spaces)),
                      prefix + "aaa bbb\n" + prefix + "ccc ddd\n" + prefix + "eee\n");
        }
    }
    ExpectRows({
        {"a quoted empty line ends a paragraph and keeps its marks", 70,
         "> 第一段落です。\n>\n> 第二段落です。", "> 第一段落です。\n>\n> 第二段落です。\n"},
        {"marks apart count as marks alone", 70, ">> a\n> >  \n>> b", ">> a\n>>\n>> b\n"},
        {"a level change and an empty line end a paragraph", 70, ">> a\n> b\n\nc",
         ">> a\n> b\n\nc\n"},
        {"an empty text stays empty", 70, "", ""},
    });
}

TEST(WordWrap, SettingsOutOfTheUsefulRange) {
    EXPECT_EQ(Wrap("> aaa bbb ccc", AtColumn(10, 1, "")), " aaa bbb\n ccc\n")
        << "an empty ReplyMark writes only the spaces";
    EXPECT_EQ(Wrap("> aaa bbb ccc", AtColumn(2)), "> aaa bbb ccc\n")
        << "a wrap column at the indent leaves the paragraph unwrapped";
    EXPECT_EQ(Wrap("aaa bbb", AtColumn(0)), "aaa bbb\n");
    EXPECT_EQ(Wrap("> a\n> b", MailTest::DefaultSettings()), "> a b\r\n")
        << "the settings' line break, after the last line too";
}

TEST(WordWrap, NoTextThatAnotherHandleSharesIsChangedInPlace) {
    const RawLayer::RawString text = Utf8("> abcdefgh ijk\n");
    RawLayer::RawString shared = text;
    EXPECT_FALSE(Quillory::ApplyMailOptionInPlace(shared, Utf8("mw"), AtColumn(6)));
    EXPECT_EQ(Bytes(text), "> abcdefgh ijk\n");
}

// Random mixed paragraphs: the output wrapped again is the same, joining its
// lines gives the input back, and every line fits unless it is one piece.
TEST(WordWrap, IsStableAndGivesTheTextBackOnRandomText) {
    WordWrapCheck::RandomText random(20);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t width = 10 + random.Below(91);
        const std::int32_t level = random.Below(4);
        const std::string paragraph = random.Paragraph();
        SCOPED_TRACE("width " + std::to_string(width) + ": " + paragraph);
        const MailSettings settings = AtColumn(width);
        const std::string input = WordWrapCheck::Quote(random.SplitLines(paragraph), level);
        const std::string once = Wrap(input, settings);
        EXPECT_EQ(Wrap(once, settings), once);
        EXPECT_EQ(WordWrapCheck::JoinOutput(once, level),
                  WordWrapCheck::CollapseBlanks(WordWrapCheck::JoinOutput(input, level)));
        for (const std::string& line : WordWrapCheck::ContentLines(once, level)) {
            ASSERT_FALSE(line.empty());
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
        }
    }
}

}  // namespace
