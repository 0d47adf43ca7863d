#include "app/clip_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/clip_settings.h"
#include "app/stream_rows.h"
#include "files/path_form.h"
#include "platform/diagnostics.h"
#include "support/raw_text.h"

namespace Quillory {
namespace {

using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawString;
using TestText::Utf8;

std::string BytesOf(const RawString& text) {
    const RawString utf8 = text.AsEncoding(RawEncoding::Utf8);
    return std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                       static_cast<std::size_t>(utf8.Length()));
}

// A command line as SplitCommandLine leaves it: names compare exactly.
RawParameterList Params(const std::vector<std::pair<std::string, std::string>>& units) {
    RawParameterList list;
    list.SetCaseSensitive(true);
    for (const auto& unit : units) {
        list.Append(Utf8(unit.first), Utf8(unit.second));
    }
    return list;
}

class FakeClipboard final : public PipelineClipboard {
public:
    std::u16string contents;
    RawLayer::ClipboardState state = RawLayer::ClipboardState::Text;
    bool writable = true;
    // Another program copies something right after each read.
    bool changedAfterRead = false;
    std::uint32_t sequence = 7;
    int reads = 0;
    std::vector<std::string> writes;

    RawString ReadText(std::int32_t maxLength, RawLayer::ClipboardRead& read) override {
        ++reads;
        read = RawLayer::ClipboardRead{state, false, sequence};
        if (changedAfterRead)
            ++sequence;
        if (state != RawLayer::ClipboardState::Text)
            return RawString(RawEncoding::Wide);
        const auto limit = static_cast<std::size_t>(std::max(0, maxLength));
        read.cut = contents.size() > limit;
        read.units = read.cut ? static_cast<std::int64_t>(contents.size()) : -1;
        return RawString::FromUnits(RawEncoding::Wide, contents.data(),
                                    static_cast<std::int32_t>(std::min(contents.size(), limit)));
    }
    RawLayer::ClipboardWrite WriteText(const RawString& text, std::uint32_t& expected) override {
        // The whole pipeline works in Utf8; the clipboard layer converts.
        EXPECT_EQ(text.Encoding(), RawEncoding::Utf8);
        if (!writable) {
            writes.push_back("<failed> " + BytesOf(text));
            return RawLayer::ClipboardWrite::Failed;
        }
        if (expected != 0 && expected != sequence)
            return RawLayer::ClipboardWrite::Changed;
        writes.push_back(BytesOf(text));
        expected = ++sequence;
        return RawLayer::ClipboardWrite::Written;
    }
};

// Collects the failure lines of one test.
class CapturedFailures {
public:
    CapturedFailures() { Platform::CaptureFailuresForTesting(&lines); }
    ~CapturedFailures() { Platform::CaptureFailuresForTesting(nullptr); }
    std::string lines;
};

struct InputRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::u16string clipboard;
    std::string text;
    int reads;
};

TEST(ClipPipelineInput, SourcesActInCommandLineOrder) {
    const InputRow rows[] = {
        {"no source reads the clipboard", {}, u"clip", "clip", 1},
        {"r then t: t wins", {{"r", ""}, {"t", "x"}}, u"clip", "x", 1},
        {"t then r: r wins", {{"t", "x"}, {"r", ""}}, u"clip", "clip", 1},
        {"positional then t", {{"NoTag_1", "a"}, {"t", "b"}}, u"clip", "b", 0},
        {"t then positional", {{"t", "b"}, {"NoTag_1", "a"}}, u"clip", "a", 0},
        {"second positional is never the text",
         {{"NoTag_1", "a"}, {"NoTag_2", "b"}},
         u"clip",
         "a",
         0},
        {"empty t: empty text, no read", {{"t", ""}}, u"clip", "", 0},
        {"every r reads", {{"r", ""}, {"r", ""}}, u"clip", "clip", 2},
        {"names compare exactly", {{"T", "x"}, {"R", ""}}, u"clip", "clip", 1},
        {"other stages' names are no source",
         {{"c", ""}, {"wu", ""}, {"s", "x"}},
         u"clip",
         "clip",
         1},
        {"clipboard text becomes Utf8",
         {{"r", ""}},
         u"stra\u00dfe \U0001F600",
         "stra\xc3\x9f"
         "e \xf0\x9f\x98\x80",
         1},
        {"empty clipboard text is an empty text", {}, u"", "", 1},
    };
    for (const InputRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeClipboard clipboard;
        clipboard.contents = row.clipboard;
        ClipPipeline pipeline(clipboard);
        EXPECT_EQ(BytesOf(pipeline.TakeInput(RawString::Empty(), Params(row.params))), row.text);
        EXPECT_EQ(clipboard.reads, row.reads);
        EXPECT_EQ(pipeline.Flags(), ClipPipeline::TextTaken);
    }
}

struct RunRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> params;
    std::vector<std::string> writes;
};

TEST(ClipPipelineRun, EveryStageWalksTheWholeList) {
    const RunRow rows[] = {
        {"output and input before the operation", {{"c", ""}, {"wu", ""}, {"t", "abc"}}, {"ABC"}},
        {"no output option: the clipboard", {{"t", "abc"}}, {"abc"}},
        {"c twice writes twice", {{"t", "abc"}, {"c", ""}, {"c", ""}}, {"abc", "abc"}},
        {"unknown name with a value", {{"t", "abc"}, {"wd", "foo"}}, {"abc"}},
        {"wu then az",
         {{"t", "abc"}, {"wu", ""}, {"az", ""}},
         {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3"}},
        {"az then wu",
         {{"t", "abc"}, {"az", ""}, {"wu", ""}},
         {"\xef\xbd\x81\xef\xbd\x82\xef\xbd\x83"}},
        {"word, mail and char families in order",
         {{"t", "abc"}, {"wu", ""}, {"ma", ""}, {"az", ""}},
         {"\xef\xbc\x9e \xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3"}},
        {"wa then wu", {{"t", "fooBar"}, {"wa", ""}, {"wu", ""}}, {"FOO_BAR"}},
    };
    for (const RunRow& row : rows) {
        SCOPED_TRACE(row.name);
        FakeClipboard clipboard;
        clipboard.contents = u"clip";
        ClipPipeline pipeline(clipboard);
        const RawString result = pipeline.RunPipeline(Params(row.params));
        EXPECT_EQ(clipboard.writes, row.writes);
        EXPECT_EQ(BytesOf(result), row.writes.back());
        EXPECT_EQ(pipeline.Flags(), ClipPipeline::TextTaken | ClipPipeline::OutputDone);
        EXPECT_EQ(pipeline.ExitCode(), 0);
    }
}

// A clipboard that cannot be read, or holds no text (an image, say), must not
// be overwritten with an empty text.
TEST(ClipPipelineRun, UnreadableClipboardStopsTheRunAfterInput) {
    const std::vector<std::pair<std::string, std::string>> commandLines[] = {
        {{"wu", ""}},
        {{"r", ""}, {"t", "x"}, {"c", ""}},
        {{"r", ""}, {"r", ""}},
    };
    for (const RawLayer::ClipboardState state :
         {RawLayer::ClipboardState::Unavailable, RawLayer::ClipboardState::NoText})
        for (const auto& commandLine : commandLines) {
            SCOPED_TRACE(std::to_string(static_cast<int>(state)) + ": " +
                         commandLine.front().first + " ... (" + std::to_string(commandLine.size()) +
                         " options)");
            CapturedFailures failures;
            FakeClipboard clipboard;
            clipboard.state = state;
            ClipPipeline pipeline(clipboard);
            pipeline.RunPipeline(Params(commandLine));
            EXPECT_TRUE(clipboard.writes.empty());
            // Each failed read has already waited out the retries.
            EXPECT_EQ(clipboard.reads, 1);
            EXPECT_TRUE(pipeline.Has(ClipPipeline::InputFailed));
            EXPECT_FALSE(pipeline.Has(ClipPipeline::OutputDone));
            EXPECT_EQ(pipeline.ExitCode(), 1);
            EXPECT_EQ(failures.lines, "");  // the backend tells why
        }
}

TEST(ClipPipelineRun, AnEmptyClipboardReadsAsAnEmptyText) {
    FakeClipboard clipboard;
    clipboard.state = RawLayer::ClipboardState::Empty;
    ClipPipeline pipeline(clipboard);
    pipeline.RunPipeline(Params({{"wu", ""}, {"ma", ""}}));
    EXPECT_EQ(clipboard.writes, std::vector<std::string>{});  // nothing changed: nothing written
    EXPECT_EQ(pipeline.ExitCode(), 0);
}

// A run that leaves the clipboard's text as it found it writes nothing, so
// the other forms the text came in stay; any change is written.
TEST(ClipPipelineRun, AnUnchangedClipboardTextIsNotWrittenBack) {
    const struct {
        std::vector<std::pair<std::string, std::string>> params;
        std::vector<std::string> writes;
    } rows[] = {
        {{}, {}},
        {{{"r", ""}, {"c", ""}}, {}},
        {{{"wl", ""}}, {}},  // an operation that finds nothing to change
        {{{"wu", ""}}, {"ABC"}},
        {{{"t", "abc"}}, {"abc"}},  // a text of the command line is the user's to put there
    };
    for (const auto& row : rows) {
        FakeClipboard clipboard;
        clipboard.contents = u"abc";
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params(row.params));
        EXPECT_EQ(clipboard.writes, row.writes) << row.params.size();
        EXPECT_EQ(pipeline.ExitCode(), 0);
    }
}

// A clipboard that hands a run of held-form operations its Wide units.
class HeldUnitsClipboard final : public PipelineClipboard {
public:
    std::u16string contents;
    std::vector<RawString> writes;
    int heldReads = 0;

    RawString ReadText(std::int32_t, RawLayer::ClipboardRead& read) override {
        read = RawLayer::ClipboardRead{};
        return TestText::Wide(contents).AsEncoding(RawEncoding::Utf8);
    }
    RawString ReadHeldText(std::int32_t, RawLayer::ClipboardRead& read) override {
        ++heldReads;
        read = RawLayer::ClipboardRead{};
        return TestText::Wide(contents);
    }
    RawLayer::ClipboardWrite WriteText(const RawString& text, std::uint32_t&) override {
        writes.push_back(text);
        return RawLayer::ClipboardWrite::Written;
    }
};

TEST(ClipPipelineRun, OnlyCaseChangesTakeTheHeldFormAndWriteWhatUtf8Would) {
    const struct {
        std::vector<std::pair<std::string, std::string>> params;
        std::u16string contents;
        int heldReads;
        std::vector<std::string> writes;  // UTF-8 bytes; Wide ones start with "W:"
    } rows[] = {
        {{{"wu", ""}}, u"ab\u00e9", 1, {"W:AB\xC3\xA9"}},
        {{{"r", ""}, {"wl", ""}, {"wu", ""}, {"c", ""}}, u"x\xD800", 1, {"W:X\xEF\xBF\xBD"}},
        // Plain ASCII goes out as a Utf8 text of it does: as plain text.
        {{{"wu", ""}}, u"abc", 1, {"ABC"}},
        {{{"wu", ""}}, u"ABC\u00c9", 1, {}},
        {{{"wc", ""}}, u"ab\u00e9", 0, {"Ab\xC3\xA9"}},
        {{{"wu", ""}, {"ah", ""}}, u"ab", 0, {"AB"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.params.front().first + " " + std::to_string(row.params.size()));
        HeldUnitsClipboard clipboard;
        clipboard.contents = row.contents;
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params(row.params));
        EXPECT_EQ(clipboard.heldReads, row.heldReads);
        std::vector<std::string> writes;
        for (const RawString& text : clipboard.writes) {
            writes.push_back((text.Encoding() == RawEncoding::Wide ? "W:" : "") + BytesOf(text));
        }
        EXPECT_EQ(writes, row.writes);
    }
}

// A clipboard text longer than MaxLength stops the run before any output:
// every output would take a part of the text for the whole.
TEST(ClipPipelineRun, ACutClipboardTextStopsTheRunBeforeAnyOutput) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> params;
        std::u16string clipboard;
        std::vector<std::string> writes;
        int exitCode;
    };
    const Row rows[] = {
        {"exactly the limit", {{"wu", ""}}, u"abcd", {"ABCD"}, 0},
        {"shorter", {{"wu", ""}}, u"abc", {"ABC"}, 0},
        {"one unit over", {{"wu", ""}}, u"abcde", {}, 1},
        {"a pair straddling the limit", {{"wu", ""}}, u"abc\U0001F600", {}, 1},
        {"c given twice", {{"c", ""}, {"c", ""}}, u"abcde", {}, 1},
        {"the store and a file are refused alike", {{"wu", ""}, {"s", "cut"}, {"o", "cut.txt"}},
         u"abcde", {}, 1},
        {"a later source replaces the cut text", {{"r", ""}, {"t", "x"}}, u"abcde", {"x"}, 0},
        {"a later read that is cut", {{"t", "x"}, {"r", ""}}, u"abcde", {}, 1},
    };
    ClipSettings& settings = GetClipSettings();
    const std::int32_t saved = settings.MaxLength;
    settings.MaxLength = 4;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CapturedFailures failures;
        FakeClipboard clipboard;
        clipboard.contents = row.clipboard;
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params(row.params));
        EXPECT_EQ(clipboard.writes, row.writes);
        EXPECT_EQ(pipeline.ExitCode(), row.exitCode);
        EXPECT_FALSE(row.exitCode != 0 && pipeline.Has(ClipPipeline::OutputDone));
        const std::string line =
            "the clipboard holds " + std::to_string(row.clipboard.size()) +
            " units, more than MaxLength=4; raise MaxLength in [Clipboard] of " +
            RawLayer::PathText(settings.ProfileLocation) + " to take it\n";
        EXPECT_EQ(failures.lines, row.exitCode == 0 ? "" : line);
    }
    settings.MaxLength = saved;
}

// What another program copied while the run worked is never overwritten.
TEST(ClipPipelineRun, ACopyMadeDuringTheRunIsKept) {
    {
        CapturedFailures failures;
        FakeClipboard clipboard;
        clipboard.contents = u"abc";
        clipboard.changedAfterRead = true;
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params({{"wu", ""}, {"c", ""}, {"c", ""}}));
        EXPECT_TRUE(clipboard.writes.empty());
        EXPECT_EQ(pipeline.ExitCode(), 1);
        EXPECT_EQ(failures.lines,
                  "the clipboard changed while the run worked: the result was not put there\n");
    }
    {
        // The run's own first write is no change for the second.
        FakeClipboard clipboard;
        clipboard.contents = u"abc";
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params({{"wu", ""}, {"c", ""}, {"c", ""}}));
        EXPECT_EQ(clipboard.writes, (std::vector<std::string>{"ABC", "ABC"}));
        EXPECT_EQ(pipeline.ExitCode(), 0);
    }
    {
        // A run that never read the clipboard replaces whatever is there.
        FakeClipboard clipboard;
        clipboard.sequence = 99;
        ClipPipeline pipeline(clipboard);
        pipeline.RunPipeline(Params({{"t", "x"}}));
        EXPECT_EQ(clipboard.writes, std::vector<std::string>{"x"});
    }
}

TEST(ClipPipelineRun, FailedWriteGivesExitCode1AndLaterOutputsStillRun) {
    FakeClipboard clipboard;
    clipboard.writable = false;
    ClipPipeline pipeline(clipboard);
    pipeline.RunPipeline(Params({{"t", "abc"}, {"c", ""}, {"c", ""}}));
    EXPECT_EQ(clipboard.writes, (std::vector<std::string>{"<failed> abc", "<failed> abc"}));
    EXPECT_TRUE(pipeline.Has(ClipPipeline::OutputFailed));
    EXPECT_EQ(pipeline.ExitCode(), 1);

    FakeClipboard defaultOutput;
    defaultOutput.writable = false;
    ClipPipeline second(defaultOutput);
    second.RunPipeline(Params({{"t", "abc"}}));
    EXPECT_EQ(second.ExitCode(), 1);
}

TEST(ClipPipelineInput, ReadsAtMostMaxLengthUnits) {
    ClipSettings& settings = GetClipSettings();
    const std::int32_t saved = settings.MaxLength;
    settings.MaxLength = 3;
    FakeClipboard clipboard;
    clipboard.contents = u"abcdef";
    ClipPipeline pipeline(clipboard);
    const std::string text = BytesOf(pipeline.TakeInput(RawString::Empty(), Params({})));
    settings.MaxLength = saved;
    EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace Quillory
