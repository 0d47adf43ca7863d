#include "app/stream_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/diagnostics.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

using Platform::FileError;
using Quillory::ReadStreamInput;
using Quillory::WriteStreamOutput;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

class StreamRows : public ::testing::Test {
protected:
    void SetUp() override { Platform::CaptureFailuresForTesting(&lines_); }
    void TearDown() override { Platform::CaptureFailuresForTesting(nullptr); }

    // The one failure line the row told, which must name the file and a reason.
    void ExpectOneLine(const std::string& start) {
        ASSERT_EQ(lines_.compare(0, start.size(), start), 0) << lines_;
        EXPECT_GT(lines_.size(), start.size() + 1) << "a reason follows: " << lines_;
        EXPECT_EQ(lines_.find('\n'), lines_.size() - 1) << lines_;
        lines_.clear();
    }

    // How many temporary files "<name>.<anything>.tmp" are beside name.
    int TemporariesOf(const std::string& name) const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.Path(""))) {
            const std::string file = entry.path().filename().u8string();
            if (file.size() > name.size() + 5 && file.compare(0, name.size() + 1, name + ".") == 0 &&
                file.compare(file.size() - 4, 4, ".tmp") == 0) {
                ++count;
            }
        }
        return count;
    }

    ScratchFolder folder_;
    std::string lines_;
};

TEST_F(StreamRows, FilesAreReadWholeAndWrittenInPlace) {
    const std::string text = "abc\r\n\xE3\x81\x82" + std::string(100000, 'x');
    folder_.Write("in.txt", text);
    RawLayer::RawString read;
    ASSERT_TRUE(ReadStreamInput(folder_.PathOf("in.txt"), &read));
    EXPECT_EQ(BytesOf(read), text);

    ASSERT_TRUE(WriteStreamOutput(read, folder_.PathOf("new.txt")));
    EXPECT_EQ(folder_.Read("new.txt"), text);
    folder_.Write("old.txt", "old");
    ASSERT_TRUE(WriteStreamOutput(Utf8(""), folder_.PathOf("old.txt")));
    EXPECT_EQ(folder_.Read("old.txt"), "");
    EXPECT_EQ(lines_, "");
}

TEST_F(StreamRows, FilesAreDecodedAsTheProgramsTextFiles) {
    std::string longShiftJis;
    std::string longUtf8;
    for (int i = 0; i < 5000; ++i) {  // many blocks, characters and CR LF cut at their ends
        longShiftJis += "\x82\xa0\r\n";
        longUtf8 += "\xE3\x81\x82\r\n";
    }
    const struct {
        const char* label;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"UTF-8 with a mark", "\xEF\xBB\xBF\xE3\x81\x82\n", "\xE3\x81\x82\n"},
        {"UTF-16LE with a mark", std::string("\xFF\xFE" "a\0\r\0\n\0", 8), "a\r\n"},
        {"UTF-16BE without a mark", std::string("\0a\0\r\0\n", 6), "a\r\n"},
        {"Shift_JIS", "\xB6\xDE\x82\xa0", "\xEF\xBD\xB6\xEF\xBE\x9E\xE3\x81\x82"},
        {"Shift_JIS over many blocks", longShiftJis, longUtf8},
        {"a lone CR and an empty last line", "a\rb\r\n", "a\rb\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        folder_.Write("in.txt", c.bytes);
        RawLayer::RawString text;
        ASSERT_TRUE(ReadStreamInput(folder_.PathOf("in.txt"), &text)) << lines_;
        EXPECT_EQ(text.Encoding(), RawLayer::RawEncoding::Utf8);
        EXPECT_EQ(BytesOf(text), c.utf8);
    }
    folder_.Write("data.bin", std::string("GIF89a\xFF\0", 8));
    RawLayer::RawString text = Utf8("before");
    EXPECT_FALSE(ReadStreamInput(folder_.PathOf("data.bin"), &text));
    EXPECT_EQ(BytesOf(text), "before");
    ExpectOneLine("cannot read '" + folder_.PathText("data.bin") + "': ");
}

struct WriteFault {
    const char* label;
    void (*arrange)(FaultFileSystem&);
    bool needsOldFile;  // replaces meet only a file that exists, moves only one that does not
};

TEST_F(StreamRows, AFailedWriteLeavesTheOldFileWhole) {
    const WriteFault faults[] = {
        {"Create", [](FaultFileSystem& f) { f.Fail(FaultCall::Create, FileError::AccessDenied); },
         true},
        {"Write", [](FaultFileSystem& f) { f.Fail(FaultCall::Write); }, true},
        {"DiskFull", [](FaultFileSystem& f) { f.DiskFullAfter(3); }, true},
        {"ShortWrite", [](FaultFileSystem& f) { f.ShortWrite(1); }, true},
        {"Flush", [](FaultFileSystem& f) { f.Fail(FaultCall::Flush, FileError::DiskFull); }, true},
        {"Close", [](FaultFileSystem& f) { f.Fail(FaultCall::Close); }, true},
        {"Replace", [](FaultFileSystem& f) { f.Fail(FaultCall::Replace, FileError::AccessDenied); },
         true},
        {"Move", [](FaultFileSystem& f) { f.Fail(FaultCall::Move); }, false},
        {"CreateNew", [](FaultFileSystem& f) { f.Fail(FaultCall::Create); }, false},
    };
    const std::string old = "the old text";
    for (const WriteFault& fault : faults) {
        SCOPED_TRACE(fault.label);
        const std::string name = std::string(fault.label) + ".txt";
        if (fault.needsOldFile) {
            folder_.Write(name, old);
        }
        {
            FaultFileSystem system;
            fault.arrange(system);
            EXPECT_FALSE(WriteStreamOutput(Utf8("the new, longer text"), folder_.PathOf(name)));
        }
        EXPECT_EQ(folder_.Exists(name), fault.needsOldFile);
        if (fault.needsOldFile) {
            EXPECT_EQ(folder_.Read(name), old);
        }
        // The temporary file goes, except where it holds the only whole copy
        // (a move that failed with no file to replace).
        const bool onlyCopy = std::string(fault.label) == "Move";
        EXPECT_EQ(TemporariesOf(name), onlyCopy ? 1 : 0);
        ExpectOneLine("cannot write '" + folder_.PathText(name) + "': ");
    }
}

TEST_F(StreamRows, AFailedReadLeavesTheTextAsItWas) {
    folder_.Write("in.txt", "abc");
    for (const FaultCall call : {FaultCall::Open, FaultCall::Read}) {
        FaultFileSystem system;
        system.Fail(call);
        RawLayer::RawString text = Utf8("before");
        EXPECT_FALSE(ReadStreamInput(folder_.PathOf("in.txt"), &text));
        EXPECT_EQ(BytesOf(text), "before");
        ExpectOneLine("cannot read '" + folder_.PathText("in.txt") + "': ");
    }
}

}  // namespace
