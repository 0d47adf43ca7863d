#include "transform/mail_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transform/mail_marks.h"
#include "unit/transform/mail_test_support.h"

namespace {

using MailTest::Bytes;
using MailTest::Utf8;
using Quillory::ApplyMailOption;
using Quillory::MailSettings;

struct MailCase {
    const char* option;
    std::string input;
    std::string expected;
};

void ExpectCases(const std::vector<MailCase>& cases, const MailSettings& settings) {
    for (const MailCase& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " on \"" + c.input + "\"");
        EXPECT_EQ(Bytes(ApplyMailOption(Utf8(c.input), Utf8(c.option), settings)), c.expected);
    }
}

TEST(MailLineWalk, DefaultSettings) {
    ExpectCases(
        {
            {"ms", "  >>foo", ">> foo"},
            {"ms", "> > foo", "> > foo"},  // a blank ends the marks: the second is content
            {"ms", "＞＞ foo", ">> foo"},
            {"ms", ">＞foo", ">> foo"},
            {"ms", ">", "> "},
            {"ms", "\t foo\n  bar", "foo\r\nbar"},
            {"ma", "foo", "> foo"},
            {"ma", "foo\n\nbar", "> foo\r\n> \r\n> bar"},
            {"ma", "  foo", "  > foo"},
            {"ma", "> foo", ">> foo"},
            {"ma", "  \nx", "  > \r\n> x"},  // a blank-only line keeps its blanks before the mark
            {"ma", "foo\n", "> foo\r\n"},    // no mark for the empty remainder
            {"ma", "foo\n \t", "> foo\r\n \t"},  // nor for a blank-only last line
            {"ma", "\r\r\n", "> \r\n"},
            {"md", ">> foo", "> foo"},
            {"md", "foo", "foo"},
            {"md", ">", ""},
            {"md", "  > foo", "  foo"},
            {"md", ">\n>> a\nb", "\r\n> a\r\nb"},
            {"mx", ">>> foo", "foo"},
            {"mx", "＞> ＞ foo", "＞ foo"},
            {"mx", std::string(1001, '>') + " x", "> x"},
            {"mx", std::string(1000, '>') + " x", "x"},
        },
        MailTest::DefaultSettings());
}

// The line break is the settings' own: every kind of break read, including a
// run of CRs before an LF, comes out as that one break, in every operation.
TEST(MailLineWalk, LineBreakOfTheSettings) {
    ExpectCases(
        {
            {"ms", "> a\r\r\n>b\rc", "> a\n> b\nc"},
            {"ma", "foo\r\n\nbar", "> foo\n> \n> bar"},
            {"md", ">> a\r\n> b", "> a\nb"},
            {"mx", "> a\r\n>> b\n", "a\nb\n"},
            {"mr", "> aaa\r\n> bbb\r\n\r\nccc", "> aaabbb\n\nccc\n"},
        },
        MailTest::Settings(">", 1, 70, {"＞", ">"}, "\n"));
}

TEST(MailLineWalk, EveryLineBreakBecomesCrLf) {
    ExpectCases(
        {
            {"ms", "a\r\r\nb", "a\r\nb"},
            {"ms", "a\rb", "a\r\nb"},
            {"ms", "a\r\r\r", "a\r\n"},
            {"ms", "a\n\rb", "a\r\n\r\nb"},  // LF then a lone CR: two breaks
            {"ms", "a\r\n\nb", "a\r\n\r\nb"},
            {"mx", "> a\r\r\n> b\rc", "a\r\nb\r\nc"},
        },
        MailTest::DefaultSettings());
}

TEST(MailLineWalk, EmptyTextStaysEmpty) {
    for (const char* option : {"ms", "ma", "md", "mx", "mr"}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Bytes(ApplyMailOption(Utf8(""), Utf8(option), MailTest::DefaultSettings())), "");
    }
}

TEST(MailLineWalk, OtherNamesReturnTheTextItself) {
    const auto text = Utf8("> a\nb");
    for (const char* option : {"mq", "Ms", "MS", "m", "mss", "wu", ""}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(Bytes(ApplyMailOption(text, Utf8(option), MailTest::DefaultSettings())),
                  "> a\nb");
    }
}

TEST(MailLineWalk, CustomSettings) {
    ExpectCases(
        {
            {"ms", ">＞|x", "|||  x"},
            {"ma", "a", "|  a"},
            {"md", "|| a", "|  a"},
        },
        MailTest::Settings("|", 2, 70, {"＞", ">", "|"}));
    ExpectCases({{"ms", ">> x", ">>x"}}, MailTest::Settings(">", 0, 70, {">"}));
    ExpectCases({{"ms", "> x", ">x"}}, MailTest::Settings(">", -3, 70, {">"}));
    // An empty reply mark still writes the spaces.
    ExpectCases({{"ma", "a", " a"}, {"ms", "> a", " a"}}, MailTest::Settings("", 1, 70, {">"}));
    // Without ">" among the marks it is plain content.
    ExpectCases({{"mx", ">＞ a", ">＞ a"}, {"mx", "＞> a", "> a"}},
                MailTest::Settings(">", 1, 70, {"＞"}));
}

TEST(MailLineWalk, EmptyMarkIsSkippedNotMatchedEverywhere) {
    // What a stray comma in the other-mark list leaves behind.
    const MailSettings settings = MailTest::Settings(">", 1, 70, {"＞", "", "#", ">"});
    ExpectCases(
        {
            {"ms", "#> foo", ">> foo"},
            {"ms", "＞foo", "> foo"},
            {"mx", ">>#＞ foo", "foo"},
            {"ma", "foo", "> foo"},
        },
        settings);
    EXPECT_EQ(Quillory::MatchMark(Utf8("x"), 0, settings), 0);
    EXPECT_EQ(Quillory::MatchMark(Utf8("#"), 0, settings), 1);
}

TEST(MailMarks, MarkMustFitWhole) {
    const MailSettings settings = MailTest::Settings(">", 1, 70, {"＞", ">>>"});
    // The text ends inside the three-byte mark and inside ">>>".
    EXPECT_EQ(Quillory::MatchMark(Utf8("\xEF\xBC"), 0, settings), 0);
    EXPECT_EQ(Quillory::MatchMark(Utf8("a>>"), 1, settings), 0);
    EXPECT_EQ(Quillory::MatchMark(Utf8("a>>>"), 1, settings), 3);
    const Quillory::MarkCount count = Quillory::CountMarks(Utf8(">>>＞ \t"), 0, settings);
    EXPECT_EQ(count.count, 2);
    EXPECT_EQ(count.position, 8);  // blanks skipped up to the end
}

}  // namespace
