#include <gtest/gtest.h>

#include <string>

#include "files/line_file.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

// The line file on real files, and on real files whose calls fail.
namespace {

using Platform::FileError;
using RawLayer::LineFileState;
using RawLayer::RawEncoding;
using RawLayer::RawLineFile;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;

std::string TextOf(const RawLayer::RawString& s) {
    return TestText::BytesOf(s);
}

TEST(LineFileDisk, WritesAndReadsBackInTheEncodingAndMarkFound) {
    ScratchFolder folder;
    folder.Write("in.txt", std::string("\xFF\xFE" "A\0\r\0\n\0B\0", 10));
    RawLineFile in(folder.PathOf("in.txt"));
    ASSERT_TRUE(in.OpenRead());
    EXPECT_EQ(TextOf(in.ReadLine().text), "A");
    EXPECT_EQ(TextOf(in.ReadLine().text), "B");
    EXPECT_FALSE(in.ReadLine().valid);
    const RawEncoding found = in.PresetEncoding();
    const RawEncoding mark = in.BomKind();
    EXPECT_TRUE(in.Close());
    EXPECT_EQ(found, RawEncoding::Utf16LE);
    EXPECT_EQ(mark, RawEncoding::Utf16LE);

    RawLineFile out(folder.PathOf("out.txt"));
    out.SetLineEncoding(found);
    out.SetOptions(RawLayer::kOptionWriteBom);
    ASSERT_TRUE(out.OpenWrite());
    EXPECT_TRUE(out.WriteLine(TestText::Utf8("A")));
    EXPECT_TRUE(out.WriteLine(TestText::Utf8("\xE3\x81\x82")));
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(folder.Read("out.txt"), std::string("\xFF\xFE" "A\0\r\0\n\0\x42\x30\r\0\n\0", 14));
}

TEST(LineFileDisk, ReadAheadOverPlainAsciiStepsBackToTheFirstBlocksEnd) {
    ScratchFolder folder;
    std::string bytes;
    for (int i = 0; i < 3 * 8192 / 10; ++i) bytes += "line " + std::to_string(1000 + i) + "\n";
    bytes += "\x82\xA0\n";  // Shift_JIS only in the last block
    folder.Write("ascii.txt", bytes);
    RawLineFile file(folder.PathOf("ascii.txt"));
    ASSERT_TRUE(file.OpenRead());
    EXPECT_EQ(file.PresetEncoding(), RawEncoding::ShiftJis);
    int lines = 0;
    std::string last;
    for (const RawLayer::LineRecord* r = &file.ReadLine(); r->valid; r = &file.ReadLine()) {
        if (lines == 1000) {
            EXPECT_EQ(TextOf(r->text), "line 2000");
        }
        last = TextOf(r->text);
        ++lines;
    }
    EXPECT_EQ(lines, 3 * 8192 / 10 + 1);
    EXPECT_EQ(last, "\xE3\x81\x82");
    EXPECT_TRUE(file.Close());
}

TEST(LineFileDisk, MissingFileFailsToOpen) {
    ScratchFolder folder;
    RawLineFile file(folder.PathOf("missing.txt"));
    EXPECT_FALSE(file.OpenRead());
    EXPECT_EQ(file.State(), LineFileState::OpenFailed);
    EXPECT_FALSE(file.ReadLine().valid);
    EXPECT_FALSE(file.Close());
}

TEST(LineFileDisk, FailingCallsGiveTheirStates) {
    const struct {
        const char* label;
        FaultCall call;
        int nth;
        LineFileState state;
    } cases[] = {
        {"create", FaultCall::Create, 1, LineFileState::CreateFailed},
        {"first write", FaultCall::Write, 1, LineFileState::WriteFailed},
        {"second write", FaultCall::Write, 2, LineFileState::WriteFailed},
        {"flush", FaultCall::Flush, 1, LineFileState::WriteFailed},
        {"close", FaultCall::Close, 1, LineFileState::WriteFailed},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        FaultFileSystem faults;
        faults.Fail(c.call, FileError::Other, c.nth);
        RawLineFile file(folder.PathOf("f.txt"));
        bool ok = file.OpenWrite();
        ok = file.WriteLine(TestText::Utf8("one")) && ok;
        ok = file.WriteLine(TestText::Utf8("two")) && ok;
        ok = file.Close() && ok;
        EXPECT_FALSE(ok) << c.label;
        EXPECT_EQ(file.State(), c.state) << c.label;
    }
    {
        ScratchFolder folder;
        FaultFileSystem faults;
        faults.ShortWrite(1);
        RawLineFile file(folder.PathOf("f.txt"));
        ASSERT_TRUE(file.OpenWrite());
        EXPECT_FALSE(file.WriteLine(TestText::Utf8("one")));
        EXPECT_EQ(file.State(), LineFileState::WriteFailed);
    }
}

TEST(LineFileDisk, FailingReadOrStepBackStopsTheReading) {
    ScratchFolder folder;
    std::string ascii;
    for (int i = 0; i < 2000; ++i) ascii += "plain\r\n";
    folder.Write("a.txt", ascii);
    for (int nth : {1, 2, 3}) {
        // The first read, the read-ahead's, or a later one: the lines of the
        // blocks read are delivered, then reading stops and Close tells it.
        FaultFileSystem faults;
        faults.Fail(FaultCall::Read, FileError::Other, nth, -1);
        RawLineFile file(folder.PathOf("a.txt"));
        ASSERT_TRUE(file.OpenRead());
        int lines = 0;
        while (file.ReadLine().valid) ++lines;
        EXPECT_EQ(lines, nth == 1 ? 0 : 8192 / 7) << nth;
        EXPECT_EQ(file.State(), LineFileState::ReadFailed) << nth;
        EXPECT_FALSE(file.Close());
    }
    {
        FaultFileSystem faults;
        faults.Fail(FaultCall::Seek, FileError::Other);
        RawLineFile file(folder.PathOf("a.txt"));
        ASSERT_TRUE(file.OpenRead());
        EXPECT_FALSE(file.ReadLine().valid);
        EXPECT_EQ(file.State(), LineFileState::ConvertFailed);
    }
}

}  // namespace
