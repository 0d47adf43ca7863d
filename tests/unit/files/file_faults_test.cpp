#include <gtest/gtest.h>

#include <string>

#include "files/file_handle.h"
#include "files/file_operations.h"
#include "support/fault_file_system.h"
#include "support/scratch_folder.h"

namespace {

using Platform::FileError;
using RawLayer::FileHandle;
using RawLayer::MovePath;
using RawLayer::ReplacePath;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;

const std::string kOld = "[Common]\r\nProgram=Quillory\r\n";
const std::string kNew = "[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nt=x\r\n";

// The safe rewrite in small: the new content under ".tmp" in two writes,
// closed (and so flushed), then put in the file's place. False at the first
// step that fails.
bool Rewrite(const ScratchFolder& folder, bool fileExists) {
    FileHandle file;
    if (!file.CreateForWriting(folder.PathOf("p.ini.tmp"))) {
        return false;
    }
    const std::size_t half = kNew.size() / 2;
    if (!file.Write(kNew.data(), half) || !file.Write(kNew.data() + half, kNew.size() - half)) {
        return false;
    }
    if (!file.Close()) {
        return false;
    }
    return fileExists ? ReplacePath(folder.PathOf("p.ini"), folder.PathOf("p.ini.tmp"))
                      : MovePath(folder.PathOf("p.ini.tmp"), folder.PathOf("p.ini"));
}

// Which rewrites a fault can meet: a replace needs the file, a move its absence.
enum class Meets { Both, Replace, Move };

struct FaultCase {
    const char* label;
    void (*arrange)(FaultFileSystem&);
    FileError reported;  // what the failing handle call reports; None for moves and replaces
    Meets meets = Meets::Both;
};

void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.label; }

const FaultCase kFaults[] = {
    {"Create", [](FaultFileSystem& f) { f.Fail(FaultCall::Create, FileError::AccessDenied); },
     FileError::AccessDenied},
    {"FirstWrite", [](FaultFileSystem& f) { f.Fail(FaultCall::Write, FileError::Other); },
     FileError::Other},
    {"SecondWrite", [](FaultFileSystem& f) { f.Fail(FaultCall::Write, FileError::Other, 2); },
     FileError::Other},
    {"ShortWrite", [](FaultFileSystem& f) { f.ShortWrite(2); }, FileError::DiskFull},
    {"DiskFull", [](FaultFileSystem& f) { f.DiskFullAfter(20); }, FileError::DiskFull},
    {"Flush", [](FaultFileSystem& f) { f.Fail(FaultCall::Flush, FileError::DiskFull); },
     FileError::DiskFull},
    {"Close", [](FaultFileSystem& f) { f.Fail(FaultCall::Close, FileError::Other); },
     FileError::Other},
    {"Replace", [](FaultFileSystem& f) { f.Fail(FaultCall::Replace, FileError::AccessDenied); },
     FileError::None, Meets::Replace},
    {"ReplaceBusy",
     [](FaultFileSystem& f) { f.Fail(FaultCall::Replace, FileError::Busy, 1, -1); },
     FileError::None, Meets::Replace},
    {"Move", [](FaultFileSystem& f) { f.Fail(FaultCall::Move, FileError::Other); },
     FileError::None, Meets::Move},
};

class RewriteFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RewriteFaults, TheFailingStepFailsAndTheFileStaysAsItWas) {
    const ScratchFolder folder;
    for (const bool exists : {true, false}) {
        if (GetParam().meets == (exists ? Meets::Move : Meets::Replace)) {
            continue;
        }
        if (exists) {
            folder.Write("p.ini", kOld);
        }
        {
            FaultFileSystem faults;
            GetParam().arrange(faults);
            EXPECT_FALSE(Rewrite(folder, exists)) << (exists ? "replace" : "move");
        }
        EXPECT_EQ(folder.Exists("p.ini"), exists);
        if (exists) {
            EXPECT_EQ(folder.Read("p.ini"), kOld);
        }
        // A leftover ".tmp" does not block the next rewrite.
        EXPECT_TRUE(Rewrite(folder, exists));
        EXPECT_EQ(folder.Read("p.ini"), kNew);
        EXPECT_FALSE(folder.Exists("p.ini.tmp"));
        std::filesystem::remove(folder.Path("p.ini"));
    }
}

TEST_P(RewriteFaults, TheHandleTellsWhy) {
    if (GetParam().reported == FileError::None) {
        GTEST_SKIP() << "the fault is in a move or a replace, which report by their result";
    }
    const ScratchFolder folder;
    FaultFileSystem faults;
    GetParam().arrange(faults);
    FileHandle file;
    const bool written = file.CreateForWriting(folder.PathOf("a")) &&
                         file.Write(kNew.data(), 10) && file.Write(kNew.data() + 10, 30);
    EXPECT_FALSE(written && file.Close());
    EXPECT_EQ(file.LastError(), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Files, RewriteFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.label); });

TEST(ReplacePath, WaitsForAFileHeldForAMoment) {
    const ScratchFolder folder;
    folder.Write("p.ini", kOld);
    folder.Write("p.ini.tmp", kNew);
    FaultFileSystem faults;
    faults.Fail(FaultCall::Replace, FileError::Busy, 1, 3);
    EXPECT_TRUE(ReplacePath(folder.PathOf("p.ini"), folder.PathOf("p.ini.tmp")));
    EXPECT_EQ(faults.Calls(FaultCall::Replace), 4);
    EXPECT_EQ(faults.Pauses(), 3);
    EXPECT_EQ(folder.Read("p.ini"), kNew);
}

TEST(ReplacePath, GivesUpAfterAboutTheLockWait) {
    const ScratchFolder folder;
    folder.Write("p.ini", kOld);
    folder.Write("p.ini.tmp", kNew);
    FaultFileSystem faults;
    // The replaced file cannot be removed while someone holds it: both keep their names.
    faults.Fail(FaultCall::Replace, FileError::ReplacedNotRemoved, 1, -1);
    EXPECT_FALSE(ReplacePath(folder.PathOf("p.ini"), folder.PathOf("p.ini.tmp")));
    EXPECT_GE(faults.PausedMilliseconds(), 9000);
    EXPECT_LE(faults.PausedMilliseconds(), 11000);
    EXPECT_EQ(folder.Read("p.ini"), kOld);
    EXPECT_EQ(folder.Read("p.ini.tmp"), kNew);
}

TEST(ReplacePath, FinishesAReplaceThatStoppedHalfWay) {
    for (const FileError how : {FileError::ReplacementNotMoved, FileError::ReplacementNotMoved2}) {
        const ScratchFolder folder;
        folder.Write("p.ini", kOld);
        folder.Write("p.ini.tmp", kNew);
        FaultFileSystem faults;
        faults.BreakReplace(how);
        // The move into place meets a scanner too.
        faults.Fail(FaultCall::Move, FileError::Busy, 1, 2);
        EXPECT_TRUE(ReplacePath(folder.PathOf("p.ini"), folder.PathOf("p.ini.tmp")));
        EXPECT_EQ(folder.Read("p.ini"), kNew);
        EXPECT_FALSE(folder.Exists("p.ini.tmp"));
        EXPECT_EQ(faults.Calls(FaultCall::Move), 3);
    }
}

TEST(ReplacePath, AHalfWayReplaceWhoseMoveFailsKeepsTheNewContent) {
    const ScratchFolder folder;
    folder.Write("p.ini", kOld);
    folder.Write("p.ini.tmp", kNew);
    FaultFileSystem faults;
    faults.BreakReplace(FileError::ReplacementNotMoved);
    faults.Fail(FaultCall::Move, FileError::AccessDenied);
    EXPECT_FALSE(ReplacePath(folder.PathOf("p.ini"), folder.PathOf("p.ini.tmp")));
    EXPECT_EQ(folder.Read("p.ini.tmp"), kNew);
}

TEST(MovePath, WaitsForAFileHeldForAMoment) {
    const ScratchFolder folder;
    folder.Write("a", "a");
    FaultFileSystem faults;
    faults.Fail(FaultCall::Move, FileError::Busy, 1, 2);
    EXPECT_TRUE(MovePath(folder.PathOf("a"), folder.PathOf("b")));
    EXPECT_EQ(folder.Read("b"), "a");
    // A target that exists is no passing trouble: no waiting.
    folder.Write("c", "c");
    EXPECT_FALSE(MovePath(folder.PathOf("b"), folder.PathOf("c")));
    EXPECT_EQ(faults.Pauses(), 2);
}

TEST(FileLock, WaitsBoundedWhileAnotherHolds) {
    const ScratchFolder folder;
    FaultFileSystem faults;
    faults.Fail(FaultCall::Lock, FileError::Busy, 1, 3);
    RawLayer::FileLock lock;
    EXPECT_TRUE(lock.Acquire(folder.PathOf("p.ini.lock"), 1000));
    EXPECT_EQ(faults.Pauses(), 3);
    lock.Release();

    faults.Fail(FaultCall::Lock, FileError::Busy, 1, -1);
    EXPECT_FALSE(lock.Acquire(folder.PathOf("p.ini.lock"), 1000));
    EXPECT_GE(faults.PausedMilliseconds(), 900);
    EXPECT_LE(faults.PausedMilliseconds(), 1200);

    // Anything but a holder is not waited for.
    faults.Fail(FaultCall::Lock, FileError::AccessDenied, 1, -1);
    const int pausesBefore = faults.Pauses();
    EXPECT_FALSE(lock.Acquire(folder.PathOf("p.ini.lock"), 1000));
    EXPECT_EQ(faults.Pauses(), pausesBefore);
    EXPECT_FALSE(lock.IsHeld());
}

}  // namespace
