#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/process_arguments.h"

namespace {

using Quillory::ReadToken;
using Quillory::SkipProgramName;
using Quillory::SplitArgumentWords;
using Quillory::SplitCommandLineText;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;
using RawLayer::RawStringList;

using Entries = std::vector<std::pair<std::string, std::string>>;

RawString U8(const std::string& text) {
    return RawString::FromUnits(RawEncoding::Utf8, text.data(),
                                static_cast<std::int32_t>(text.size()));
}

std::string Text(const RawString& s) {
    return std::string(reinterpret_cast<const char*>(s.Bytes()),
                       static_cast<std::size_t>(s.Length()));
}

Entries EntriesOf(const RawParameterList& list) {
    Entries out;
    for (const RawParameterUnit& unit : list) {
        EXPECT_EQ(unit.name.Encoding(), RawEncoding::Utf8);
        // Ansi: a POSIX word that is no text in the locale's character set, as its bytes.
        EXPECT_TRUE(unit.value.Encoding() == RawEncoding::Utf8 ||
                    unit.value.Encoding() == RawEncoding::Ansi);
        out.emplace_back(Text(unit.name), Text(unit.value));
    }
    return out;
}

struct LineRow {
    const char* name;
    std::string line;  // the whole line, program name included
    Entries entries;
};

TEST(SplitCommandLineText, Grammar) {
    const LineRow rows[] = {
        {"quoted value with a blank", "q -t \"a b\"", {{"t", "a b"}}},
        {"value then positional", "q -t a b", {{"t", "a"}, {"NoTag_1", "b"}}},
        {"flag takes no value", "q -c foo", {{"c", ""}, {"NoTag_1", "foo"}}},
        {"value option before a dash", "q -l -c", {{"l", ""}, {"c", ""}}},
        {"value option last", "q -l", {{"l", ""}}},
        {"quoted value may begin with a dash", "q -t \"-x\"", {{"t", "-x"}}},
        {"unquoted dash word is an option", "q -t -x y", {{"t", ""}, {"x", "y"}}},
        {"lone dash", "q - foo", {{"", ""}, {"NoTag_1", "foo"}}},
        {"two dashes", "q --x", {{"", ""}, {"x", ""}}},
        // A long option never takes the next word: it stays the text.
        {"a long option takes no value", "q --primary x", {{"", ""}, {"primary", ""}, {"NoTag_1", "x"}}},
        {"but --clear takes its seconds", "q --clear 45 x", {{"", ""}, {"clear", "45"}, {"NoTag_1", "x"}}},
        {"a lone dash is a value", "q -i - -o -", {{"i", "-"}, {"o", "-"}}},
        {"a lone dash at the end is a value", "q -o -", {{"o", "-"}}},
        {"three dashes", "q ---", {{"", ""}, {"", ""}, {"", ""}}},
        {"duplicates kept", "q -wu -wu", {{"wu", ""}, {"wu", ""}}},
        {"h after others", "q -c -h", {{"c", ""}, {"h", ""}}},
        {"capital H takes a value", "q -H x", {{"H", "x"}}},
        {"unclosed quote runs to the end", "q -t \"abc  def", {{"t", "abc  def"}}},
        {"letters glued to the name", "q -tHello world", {{"tHello", "world"}}},
        {"word glued after a closing quote", "q -t \"abc\"def", {{"t", "abc"}, {"NoTag_1", "def"}}},
        {"quotes inside a plain word", "q a\"b c", {{"NoTag_1", "a\"b"}, {"NoTag_2", "c"}}},
        {"empty quoted value", "q -t \"\" x", {{"t", ""}, {"NoTag_1", "x"}}},
        {"quoted positional beginning with a dash", "q \"-c\"", {{"NoTag_1", "-c"}}},
        {"positional numbering", "q a b c", {{"NoTag_1", "a"}, {"NoTag_2", "b"}, {"NoTag_3", "c"}}},
        {"usage names are plain value options",
         "q -wd a -ml b -x",
         {{"wd", "a"}, {"ml", "b"}, {"x", ""}}},
        {"every flag",
         "q -r -ms -ax -mr -az",
         {{"r", ""}, {"ms", ""}, {"ax", ""}, {"mr", ""}, {"az", ""}}},
        {"CR LF and tabs between words", "q -t\r\n\tx \r\n", {{"t", "x"}}},
        {"leading blanks before the program", " \t q -c", {{"c", ""}}},
        {"quoted program name with blanks", "\"C:\\Program Files\\Q.exe\" -c", {{"c", ""}}},
        {"quotes toggle inside the program name", "C:\\\"a b\"\\q.exe  x", {{"NoTag_1", "x"}}},
        {"unbalanced quote eats the line", "\"C:\\a b -c x", {}},
        {"program name only", "q.exe   ", {}},
        {"empty line", "", {}},
        {"multi-byte text",
         "q -t \"\xE6\x97\xA5 \xE6\x9C\xAC\" \xF0\x9F\x98\x80",
         {{"t", "\xE6\x97\xA5 \xE6\x9C\xAC"}, {"NoTag_1", "\xF0\x9F\x98\x80"}}},
    };
    for (const LineRow& row : rows) {
        SCOPED_TRACE(row.name);
        RawParameterList list;
        SplitCommandLineText(U8(row.line), list);
        EXPECT_TRUE(list.CaseSensitive());
        EXPECT_EQ(EntriesOf(list), row.entries);
    }
}

TEST(SplitCommandLineText, NamesCompareExactly) {
    RawParameterList list;
    SplitCommandLineText(U8("q -H -C"), list);
    EXPECT_FALSE(list.Contains(U8("h")));
    EXPECT_FALSE(list.Contains(U8("c")));
    EXPECT_TRUE(list.Contains(U8("H")));
}

TEST(SplitCommandLineText, WideLineIsConvertedToUtf8) {
    const std::u16string line = u"q.exe -t \"\u65E5 \U0001F600\"";
    RawParameterList list;
    SplitCommandLineText(RawString::FromUnits(RawEncoding::Wide, line.data(),
                                              static_cast<std::int32_t>(line.size())),
                         list);
    EXPECT_EQ(EntriesOf(list), (Entries{{"t", "\xE6\x97\xA5 \xF0\x9F\x98\x80"}}));
}

TEST(ReadToken, StopsAtWholeCharacters) {
    struct Row {
        const char* name;
        std::string text;
        std::int32_t position;
        std::string token;
        std::int32_t next;
    };
    const Row rows[] = {
        {"dash gives nothing and stays", "-x", 0, "", 0},
        {"plain word skips the whitespace after it", "ab \t c", 0, "ab", 5},
        {"quoted word", "\"a b\"  c", 0, "a b", 7},
        {"at the end", "ab", 2, "", 2},
        {"past the end", "ab", 9, "", 2},
        // A lead byte whose character is cut off by the end must not carry
        // the scan past it.
        {"cut-off lead byte in a word", "a\xF0", 0, "a\xF0", 2},
        {"cut-off lead byte in quotes", "\"a\xE6", 0, "a\xE6", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Quillory::CommandToken token = ReadToken(U8(row.text), row.position);
        EXPECT_EQ(Text(token.token), row.token);
        EXPECT_EQ(token.next, row.next);
    }
}

TEST(SkipProgramName, ReturnsTheArgumentText) {
    EXPECT_EQ(Text(SkipProgramName(U8("  \"a b\\q.exe\"\t -c  x"))), "-c  x");
    EXPECT_EQ(Text(SkipProgramName(U8("q.exe"))), "");
}

struct WordsRow {
    const char* name;
    std::vector<std::string> words;
    Entries entries;
};

TEST(SplitArgumentWords, EachArgumentIsOneToken) {
    const WordsRow rows[] = {
        {"value option", {"-t", "a b"}, {{"t", "a b"}}},
        {"quotes and blanks kept whole", {"\"x y\" \"z"}, {{"NoTag_1", "\"x y\" \"z"}}},
        {"flag then positional", {"-c", "foo"}, {{"c", ""}, {"NoTag_1", "foo"}}},
        {"dash word is no value", {"-t", "-x", "y"}, {{"t", ""}, {"x", "y"}}},
        {"value option last", {"-l"}, {{"l", ""}}},
        {"empty argument as value", {"-t", ""}, {{"t", ""}}},
        {"empty argument as positional", {"", "b"}, {{"NoTag_1", ""}, {"NoTag_2", "b"}}},
        {"lone dash", {"-", "foo"}, {{"", ""}, {"NoTag_1", "foo"}}},
        {"extra dashes give empty names; a long option takes no value",
         {"--x", "v"},
         {{"", ""}, {"x", ""}, {"NoTag_1", "v"}}},
        {"a lone dash is a value", {"-i", "-", "-o", "-"}, {{"i", "-"}, {"o", "-"}}},
        {"--clear takes the word after it", {"--clear", "45", "x"},
         {{"", ""}, {"clear", "45"}, {"NoTag_1", "x"}}},
        {"blank inside an option word", {"-t x"}, {{"t x", ""}}},
        {"lone -- ends options",
         {"-c", "--", "-t", "--"},
         {{"c", ""}, {"NoTag_1", "-t"}, {"NoTag_2", "--"}}},
        {"-- is no value", {"-t", "--", "-x"}, {{"t", ""}, {"NoTag_1", "-x"}}},
        {"value after -- is positional", {"--", "a", "-l"}, {{"NoTag_1", "a"}, {"NoTag_2", "-l"}}},
        {"nothing", {}, {}},
    };
    for (const WordsRow& row : rows) {
        SCOPED_TRACE(row.name);
        RawStringList words;
        for (const std::string& word : row.words)
            words.Append(U8(word));
        RawParameterList list;
        SplitArgumentWords(words, list);
        EXPECT_TRUE(list.CaseSensitive());
        EXPECT_EQ(EntriesOf(list), row.entries);
    }
}

// The value options that got no value the user wrote, from either form.
TEST(SplitCommandLine, NamesTheOptionsLeftWithoutAValue) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> valueless;
    } rows[] = {
        {{"-t"}, {"t"}},
        {{"-t", "-wu"}, {"t"}},
        {{"-t", ""}, {}},  // an empty text the user wrote
        {{"-t", "-"}, {}},
        {{"-l", "-s", "x", "-o"}, {"l", "o"}},
        {{"--list", "-c"}, {}},
    };
    for (const auto& row : rows) {
        std::string line = "q";
        RawStringList words;
        for (const std::string& word : row.words) {
            words.Append(U8(word));
            line += word.empty() ? " \"\"" : " " + word;
        }
        SCOPED_TRACE(line);
        RawParameterList fromWords;
        RawStringList valuelessWords;
        SplitArgumentWords(words, fromWords, &valuelessWords);
        RawParameterList fromLine;
        RawStringList valuelessLine;
        SplitCommandLineText(U8(line), fromLine, &valuelessLine);
        for (const RawStringList* valueless : {&valuelessWords, &valuelessLine}) {
            std::vector<std::string> names;
            for (const RawString& name : *valueless)
                names.push_back(Text(name));
            EXPECT_EQ(names, row.valueless);
        }
    }
}

TEST(SplitCommandLine, ReadsTheWordsTheEntryStored) {
    if (Platform::GetProcessArguments().isWholeLine) {
        GTEST_SKIP() << "this system hands over one command line, not words";
    }
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";
    const RawString decoded = RawString::FromUnits(RawEncoding::Ansi, japanese.data(), 6);
    if (Text(decoded.AsEncoding(RawEncoding::Utf8)) != japanese) {
        GTEST_SKIP() << "the locale's character set is not UTF-8";
    }
    char program[] = "quillory";
    char option[] = "-t";
    char value[] = "two \xE6\x97\xA5\xE6\x9C\xAC";
    char invalid[] = "a\xFF";
    char* argv[] = {program, option, value, invalid, nullptr};
    Platform::StoreProgramArguments(4, argv);
    RawParameterList list;
    Quillory::SplitCommandLine(list);
    Platform::StoreProgramArguments(0, nullptr);
    EXPECT_TRUE(list.CaseSensitive());
    // A word that is no UTF-8 keeps its bytes, labelled as such: as a file name
    // it names that very file, and as a text it reads as the locale's text.
    EXPECT_EQ(EntriesOf(list), (Entries{{"t", "two " + japanese}, {"NoTag_1", "a\xFF"}}));
    EXPECT_EQ(list.begin()->value.Encoding(), RawEncoding::Utf8);
    const RawString& word = list.Find(U8("NoTag_1"))->value;
    EXPECT_EQ(word.Encoding(), RawEncoding::Ansi);
    EXPECT_EQ(Text(word.AsEncoding(RawEncoding::Utf8)), "a\xEF\xBF\xBD");
}

TEST(SplitCommandLine, SkipsTheProgramNameOfTheRealLine) {
    const Platform::ProcessArguments arguments = Platform::GetProcessArguments();
    if (!arguments.isWholeLine)
        GTEST_SKIP() << "this system hands over words, not one line";
    ASSERT_FALSE(arguments.wholeLine.empty());
    RawParameterList list;
    Quillory::SplitCommandLine(list);
    EXPECT_TRUE(list.CaseSensitive());
    for (const RawParameterUnit& unit : list) {
        EXPECT_EQ(Text(unit.value).find(".exe"), std::string::npos) << Text(unit.value);
    }
}

}  // namespace
