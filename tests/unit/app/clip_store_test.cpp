#include "app/clip_store.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <random>
#include <string>

#include "app/clip_pipeline.h"
#include "app/clip_settings.h"
#include "files/file_operations.h"
#include "files/line_file.h"
#include "platform/diagnostics.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"
#ifndef _WIN32
#include "support/read_to_end.h"
#endif

namespace Quillory {
namespace {

using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawString;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

TEST(ClipEscapes, EscapedForm) {
    struct Row {
        std::string text;
        const char* escaped;
    };
    const Row rows[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"\t\r\n", "\\t\\r\\n"},
        {std::string("\0\x01\x1b\x1f\x7f", 5), "\\000\\001\\033\\037\\177"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},  // bytes 0x80 and above stay
        {"[x]=//", "[x]=//"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BytesOf(EscapeClipText(Utf8(row.text))), row.escaped) << row.escaped;
    }
}

TEST(ClipEscapes, ReadingBack) {
    struct Row {
        const char* stored;
        std::string text;
    };
    const Row rows[] = {
        {"a\\qb", "aqb"},               // an unknown escape gives the letter
        {"end\\", "end\\"},             // a final backslash stays
        {"\\\\n", "\\n"},
        {"\\0", std::string("\0", 1)},
        {"\\18", "\x01" "8"},           // 8 is no octal digit
        {"\\1234", "S4"},               // at most three digits
        {"\\777", "\xFF"},              // above 255: the low eight bits
        {"\\x41", "x41"},
        {"\\r\\n", "\r\n"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BytesOf(UnescapeClipText(Utf8(row.stored))), row.text) << row.stored;
    }
}

TEST(ClipEscapes, RandomBytesComeBack) {
    std::mt19937 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(random() % 64, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random() % 256);
        }
        const RawString escaped = EscapeClipText(Utf8(bytes));
        const std::string escapedBytes = BytesOf(escaped);
        EXPECT_EQ(escapedBytes.find_first_of(std::string("\r\n\0", 3)), std::string::npos);
        EXPECT_EQ(BytesOf(UnescapeClipText(escaped)), bytes);
    }
}

TEST(ClipTags, LineFormatLimits) {
    struct Row {
        std::string tag;
        bool storable;
    };
    const Row rows[] = {
        {"memo", true},     {"", true},         {" a b ", true},  {"a/b", true},
        {"x[", true},       {"a=b", false},     {"=", false},     {"[x", false},
        {"//x", false},     {"/x", true},       {"a\rb", false},  {"a\nb", false},
        {std::string("a\0b", 3), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsStorableTag(Utf8(row.tag)), row.storable) << row.tag;
    }
}

TEST(ClipStore, StoreLoadAndExchange) {
    const ScratchFolder folder;
    const RawString file = folder.PathOf("clips.ini");
    RawString text;
    ASSERT_TRUE(StoreClip(file, Utf8("memo"), Utf8("a\r\nb\x1b")));
    EXPECT_EQ(folder.Read("clips.ini"), "[SaveClip]\r\nmemo=a\\r\\nb\\033\r\n\r\n");
    ASSERT_TRUE(StoreClip(file, Utf8("MEMO"), Utf8("new")));
    ASSERT_TRUE(StoreClip(file, Utf8(""), Utf8("default")));
    EXPECT_EQ(folder.Read("clips.ini"), "[SaveClip]\r\nmemo=new\r\nClipboard=default\r\n\r\n");
    EXPECT_TRUE(LoadClip(file, Utf8("clipboard"), &text));
    EXPECT_EQ(BytesOf(text), "default");

    text = Utf8("given");
    ASSERT_TRUE(ExchangeClip(file, Utf8("Memo"), &text));
    EXPECT_EQ(BytesOf(text), "new");
    EXPECT_TRUE(LoadClip(file, Utf8("memo"), &text));
    EXPECT_EQ(BytesOf(text), "given");
}

// The exchange reads the clip under the lock its write takes: one that waits
// for another run's store gets what that run stored, not what was there
// before it.
TEST(ClipStore, AnExchangeWaitingForTheLockGetsWhatTheHolderStored) {
    const ScratchFolder folder;
    const RawString file = folder.PathOf("clips.ini");
    folder.Write("clips.ini", "[SaveClip]\r\nT=old\r\n\r\n");
    RawLayer::FileLock held;
    ASSERT_TRUE(held.Acquire(folder.PathOf("clips.ini.lock"), 0));
    RawString text = Utf8("mine");
    {
        TestFiles::FaultFileSystem holder;
        // The second try of the lock: the holder has stored its clip and lets go.
        holder.Before(TestFiles::FaultCall::Lock, [&] {
            if (holder.Calls(TestFiles::FaultCall::Lock) == 2) {
                folder.Write("clips.ini", "[SaveClip]\r\nT=theirs\r\n\r\n");
                held.Release();
            }
        });
        ASSERT_TRUE(ExchangeClip(file, Utf8("T"), &text));
    }
    EXPECT_EQ(BytesOf(text), "theirs");
    EXPECT_EQ(folder.Read("clips.ini"), "[SaveClip]\r\nT=mine\r\n\r\n");
}

// A clip that is not there, or a file that cannot be read up to it, is an
// input that failed, told in one line; an exchange takes a missing clip as empty.
TEST(ClipStore, AMissingOrUnreadableClipIsAFailedLoad) {
    const ScratchFolder folder;
    const RawString file = folder.PathOf("clips.ini");
    const std::string path = folder.PathText("clips.ini");
    std::string lines;
    Platform::CaptureFailuresForTesting(&lines);
    RawString text = Utf8("kept");
    EXPECT_FALSE(LoadClip(file, Utf8("typo"), &text));
    EXPECT_EQ(BytesOf(text), "");
    folder.Write("clips.ini", "[SaveClip]\r\nmemo=1\r\n");
    EXPECT_FALSE(LoadClip(file, Utf8(""), &text));
    text = Utf8("given");
    EXPECT_TRUE(ExchangeClip(file, Utf8("new"), &text));
    EXPECT_EQ(BytesOf(text), "");
    EXPECT_EQ(lines, "no clip 'typo' in '" + path + "'\nno clip 'Clipboard' in '" + path + "'\n");

    lines.clear();
    {
        TestFiles::FaultFileSystem faults;
        faults.Fail(TestFiles::FaultCall::Open, Platform::FileError::AccessDenied, 1, -1);
        EXPECT_FALSE(LoadClip(file, Utf8("memo"), &text));
        text = Utf8("given");
        EXPECT_FALSE(ExchangeClip(file, Utf8("memo"), &text));
        EXPECT_EQ(BytesOf(text), "given");
    }
    EXPECT_EQ(lines, "cannot read '" + path + "': it cannot be read\ncannot store the clip 'memo' in '" +
                         path + "': it cannot be read\n");
    Platform::CaptureFailuresForTesting(nullptr);
    EXPECT_EQ(folder.Read("clips.ini"), "[SaveClip]\r\nmemo=1\r\nnew=given\r\n\r\n");
}

#ifndef _WIN32
// The real cause of a clip file the user may not read, from a child that is
// no longer root (root reads every file): the system's words, never a
// missing clip or "cannot be read to its end".
TEST(ClipStore, AClipFileWithoutPermissionNamesTheCause) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "making an unreadable file for another user needs root";
    }
    const ScratchFolder folder;
    folder.Write("clips.ini", "[SaveClip]\r\nk=v\r\n");
    ASSERT_EQ(chmod(folder.Path("clips.ini").c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.RootText().c_str(), 0755), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string lines;
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            Platform::CaptureFailuresForTesting(&lines);
            RawString text;
            LoadClip(folder.PathOf("clips.ini"), Utf8("k"), &text);
        }
        const ssize_t written = write(report[1], lines.data(), lines.size());
        _exit(written == static_cast<ssize_t>(lines.size()) ? 0 : 1);
    }
    close(report[1]);
    const std::string lines = TestFiles::ReadToEnd(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(lines, "cannot read '" + folder.PathText("clips.ini") + "': Permission denied\n");
}
#endif

TEST(ClipStore, RefusedTagsAndFailedStoresChangeNothing) {
    const ScratchFolder folder;
    const RawString file = folder.PathOf("clips.ini");
    const std::string before = "[SaveClip]\r\na=b\r\n\r\n";
    folder.Write("clips.ini", before);
    RawString text = Utf8("kept");
    EXPECT_FALSE(LoadClip(file, Utf8("a=b"), &text));
    EXPECT_EQ(BytesOf(text), "");
    EXPECT_FALSE(StoreClip(file, Utf8("[a"), Utf8("x")));
    text = Utf8("kept");
    EXPECT_FALSE(ExchangeClip(file, Utf8("//a"), &text));
    EXPECT_EQ(BytesOf(text), "kept");
    EXPECT_EQ(folder.Read("clips.ini"), before);

    // The folder of this file does not exist: the store fails and the text stays.
    const RawString nowhere = folder.PathOf("missing/clips.ini");
    EXPECT_FALSE(StoreClip(nowhere, Utf8("t"), Utf8("x")));
    EXPECT_FALSE(ExchangeClip(nowhere, Utf8("t"), &text));
    EXPECT_EQ(BytesOf(text), "kept");
}

// A line longer than the reader takes would hide the clip and every line
// after it, and stop every later store: it is never written.
TEST(ClipStore, AClipTooLongForOneLineIsRefused) {
    const ScratchFolder folder;
    const RawString file = folder.PathOf("clips.ini");
    folder.Write("clips.ini", "[SaveClip]\r\na=1\r\n\r\n");
    // "t=" and the escaped clip one byte beyond the bound.
    const std::string tooLong(static_cast<std::size_t>(RawLayer::kMaxLineBytes) - 1, 'x');
    EXPECT_FALSE(StoreClip(file, Utf8("t"), Utf8(tooLong)));
    EXPECT_EQ(folder.Read("clips.ini"), "[SaveClip]\r\na=1\r\n\r\n");
    // Far beyond one read block, which the reader takes whole.
    const std::string longClip(100000, '\x01');
    ASSERT_TRUE(StoreClip(file, Utf8("t"), Utf8(longClip)));
    RawString text;
    EXPECT_TRUE(LoadClip(file, Utf8("t"), &text));
    EXPECT_EQ(BytesOf(text), longClip);
    EXPECT_TRUE(StoreClip(file, Utf8("b"), Utf8("2")));
    EXPECT_TRUE(LoadClip(file, Utf8("a"), &text));
    EXPECT_EQ(BytesOf(text), "1");
}

class NoClipboard final : public PipelineClipboard {
public:
    int reads = 0;
    int writes = 0;
    RawString ReadText(std::int32_t, RawLayer::ClipboardRead& read) override {
        ++reads;
        read = RawLayer::ClipboardRead{RawLayer::ClipboardState::Empty, false, 0};
        return RawString(RawEncoding::Wide);
    }
    RawLayer::ClipboardWrite WriteText(const RawString&, std::uint32_t&) override {
        ++writes;
        return RawLayer::ClipboardWrite::Written;
    }
};

RawParameterList Params(std::initializer_list<std::pair<const char*, const char*>> units) {
    RawParameterList list;
    list.SetCaseSensitive(true);
    for (const auto& unit : units) {
        list.Append(Utf8(unit.first), Utf8(unit.second));
    }
    return list;
}

// The store's rows in the pipeline, with the settings' clip file in a scratch folder.
class ClipRows : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetClipSettings().ClipFile;
        GetClipSettings().ClipFile = folder_.PathOf("clips.ini");
    }
    void TearDown() override { GetClipSettings().ClipFile = saved_; }

    ScratchFolder folder_;
    RawString saved_;
};

TEST_F(ClipRows, StoreAloneLeavesTheClipboardAndLoadReadsNoClipboard) {
    NoClipboard clipboard;
    ClipPipeline store(clipboard);
    store.RunPipeline(Params({{"t", "x"}, {"s", "A"}, {"s", "B"}}));
    EXPECT_EQ(store.ExitCode(), 0);
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_EQ(folder_.Read("clips.ini"), "[SaveClip]\r\nA=x\r\nB=x\r\n\r\n");

    ClipPipeline load(clipboard);
    EXPECT_EQ(BytesOf(load.TakeInput(RawString::Empty(), Params({{"l", "A"}}))), "x");
    EXPECT_TRUE(load.Has(ClipPipeline::TextTaken));
    EXPECT_EQ(clipboard.reads, 0);
}

// A missing clip stops the run after the input stage, as an unreadable
// clipboard does: no output, exit 1.
TEST_F(ClipRows, AMissingClipStopsTheRun) {
    std::string lines;
    Platform::CaptureFailuresForTesting(&lines);
    NoClipboard clipboard;
    ClipPipeline load(clipboard);
    load.RunPipeline(Params({{"l", "missing"}, {"s", "copy"}, {"c", ""}}));
    Platform::CaptureFailuresForTesting(nullptr);
    EXPECT_EQ(load.ExitCode(), 1);
    EXPECT_EQ(clipboard.reads + clipboard.writes, 0);
    EXPECT_FALSE(folder_.Exists("clips.ini"));
}

TEST_F(ClipRows, RefusedOrFailedRowsFailTheRun) {
    NoClipboard clipboard;
    ClipPipeline refusedLoad(clipboard);
    refusedLoad.RunPipeline(Params({{"l", "a=b"}, {"c", ""}}));
    EXPECT_EQ(refusedLoad.ExitCode(), 1);
    EXPECT_EQ(clipboard.writes, 0);

    ClipPipeline refusedExchange(clipboard);
    EXPECT_EQ(BytesOf(refusedExchange.TransformText(Utf8("cur"), Params({{"p", "[x"}}))), "cur");
    EXPECT_EQ(refusedExchange.ExitCode(), 1);

    ClipPipeline refusedStore(clipboard);
    refusedStore.DeliverOutput(Utf8("x"), Params({{"s", "//x"}}));
    EXPECT_EQ(refusedStore.ExitCode(), 1);
    EXPECT_TRUE(refusedStore.Has(ClipPipeline::OutputDone));
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_FALSE(folder_.Exists("clips.ini"));
}

}  // namespace
}  // namespace Quillory
