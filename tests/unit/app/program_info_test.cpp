#include "app/program_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "platform/diagnostics.h"
#include "support/raw_text.h"

namespace {

using RawLayer::RawParameterList;
using TestText::Utf8;

RawParameterList Split(const std::vector<std::string>& words) {
    RawLayer::RawStringList list;
    for (const std::string& word : words)
        list.Append(Utf8(word));
    RawParameterList parameters;
    Quillory::SplitArgumentWords(list, parameters);
    return parameters;
}

class CapturedFailures : public ::testing::Test {
protected:
    void SetUp() override { Platform::CaptureFailuresForTesting(&lines_); }
    void TearDown() override { Platform::CaptureFailuresForTesting(nullptr); }
    std::string lines_;
};

struct IgnoredCase {
    std::vector<std::string> words;
    std::string lines;
};

using IgnoredWords = CapturedFailures;

TEST_F(IgnoredWords, OneLineForEachWordNoStageActsOn) {
    const IgnoredCase cases[] = {
        // Every option a stage knows, with and without values: nothing to say.
        {{"-r", "-t", "x", "-l", "-p", "tag", "-s", "-i", "-o", "-c", "-h", "-wu", "-mr", "-ax"},
         ""},
        {{"word", "-wu"}, ""},
        {{"-wU"}, "ignoring unknown option -wU\n"},
        // A typo takes the next word as its value; the line says so.
        {{"-wU", "abc"}, "ignoring unknown option -wU and its value 'abc'\n"},
        {{"-wd"}, "ignoring unknown option -wd (-wd is spelled -wx)\n"},
        {{"-ml", "-x", "tag"},
         "ignoring unknown option -ml (-ml is spelled -mx)\n"
         "ignoring unknown option -x and its value 'tag' (-x is spelled -p)\n"},
        {{"-", "x"}, "ignoring unknown option -\n"},
        // A long option is one word to the user, and told as one.
        {{"--hel"}, "unknown option --hel (see --help)\n"},
        {{"---hel", "x"}, "unknown option --hel (see --help)\n"},
        {{"--list", "--primary", "--help", "--version", "--sensitive", "--clear", "9"}, ""},
    };
    for (const IgnoredCase& c : cases) {
        std::string shown;
        for (const std::string& word : c.words)
            shown += word + " ";
        SCOPED_TRACE(shown);
        lines_.clear();
        Quillory::ReportIgnoredWords(Split(c.words));
        EXPECT_EQ(lines_, c.lines);
    }
}

TEST_F(CapturedFailures, TwoTextsOrATextOptionWithoutOneAreMistakes) {
    const struct {
        std::vector<std::string> words;
        bool mistake;
    } rows[] = {
        {{"-t", "hello", "world", "-wu"}, true},
        {{"hello", "world", "again", "-wu"}, true},
        {{"first", "-t", "second"}, true},
        {{"-t"}, true},
        {{"-t", "-wu"}, true},
        {{"-t", "hello world"}, false},
        {{"-t", ""}, false},  // the empty text, written on purpose
        {{"-r", "-t", "x", "-l", "-s"}, false},
        {{"--", "-wu"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words.front() + " ... " + row.words.back());
        lines_.clear();
        RawLayer::RawStringList words;
        for (const std::string& word : row.words)
            words.Append(Utf8(word));
        RawParameterList parameters;
        RawLayer::RawStringList valueless;
        Quillory::SplitArgumentWords(words, parameters, &valueless);
        EXPECT_EQ(Quillory::ReportUsageMistake(parameters, valueless), row.mistake);
        EXPECT_EQ(lines_.find("quote a text with spaces") != std::string::npos, row.mistake);
    }
}

TEST(InformationRequest, OnlyTheWholeLongWordsAnswer) {
    struct Case {
        std::vector<std::string> words;
        bool answered;
    };
    const Case cases[] = {
        {{"--help"}, true},    {{"-t", "x", "--version"}, true}, {{"-help"}, false},
        {{"-h"}, true},        {{"-wu", "-h"}, true},            {{"/?"}, true},
        {{"-H"}, false},
        {{"-version"}, false}, {{"--", "--help"}, false},  // text after the end of the options
        {{"-t", "--"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.back());
        testing::internal::CaptureStdout();
        int exitCode = -1;
        const bool answered = Quillory::AnswerInformationRequest(Split(c.words), &exitCode);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(exitCode, answered ? 0 : -1);
        EXPECT_EQ(printed.empty(), !answered);
    }
}

}  // namespace

TEST_F(CapturedFailures, ClearTakesWholeSecondsFromOneToAnHour) {
    const struct {
        std::vector<std::string> words;
        bool accepted;
        bool sensitive;
        int seconds;
    } rows[] = {
        {{"-t", "x"}, true, false, 0},
        {{"--sensitive"}, true, true, 0},
        {{"--clear", "1", "--sensitive"}, true, true, 1},
        {{"--clear", "3600"}, true, false, 3600},
        {{"--clear", "0"}, false, false, 0},
        {{"--clear", "3601"}, false, false, 0},
        {{"--clear", "1.5"}, false, false, 0},
        {{"--clear", "-5"}, false, false, 0},
        {{"--clear", "99999999999"}, false, false, 0},
        {{"--clear"}, false, false, 0},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const std::string& word : row.words)
            shown += word + " ";
        SCOPED_TRACE(shown);
        lines_.clear();
        bool sensitive = false;
        int seconds = -1;
        EXPECT_EQ(Quillory::ReadSecrecy(Split(row.words), &sensitive, &seconds), row.accepted);
        EXPECT_EQ(lines_.empty(), row.accepted) << lines_;
        if (row.accepted) {
            EXPECT_EQ(sensitive, row.sensitive);
            EXPECT_EQ(seconds, row.seconds);
        }
    }
}
