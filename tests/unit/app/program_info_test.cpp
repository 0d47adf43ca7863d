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
        {{"hello", "world", "again"}, "ignoring extra word 'world'\nignoring extra word 'again'\n"},
        {{"-", "x"}, "ignoring unknown option -\n"},
        {{"--", "-wu", "x"}, "ignoring extra word 'x'\n"},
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

TEST(InformationRequest, OnlyTheWholeLongWordsAnswer) {
    struct Case {
        std::vector<std::string> words;
        bool answered;
    };
    const Case cases[] = {
        {{"--help"}, true},    {{"-t", "x", "--version"}, true}, {{"-help"}, false},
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
