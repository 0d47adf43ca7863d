#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "files/file_operations.h"
#include "files/line_file.h"
#include "profile/profile_file.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

using Platform::FileError;
using RawLayer::ProfileFailure;
using RawLayer::ProfileFile;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawString;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

const std::string kFirst = "[Common]\r\nProgram=Quillory\r\n\r\n";

std::string Read(ProfileFile& profile, const char* section, const std::string& key) {
    return BytesOf(RawLayer::ReadValue(profile, Utf8(section), Utf8(key), Utf8("<none>")));
}

bool Write(ProfileFile& profile, const char* section, const char* key, const std::string& value) {
    return RawLayer::WriteValue(profile, Utf8(section), Utf8(key), Utf8(value));
}

// UTF-16 bytes of an ASCII or two-byte-per-unit text given as UTF-16 units.
std::string Utf16(const std::u16string& units, bool littleEndian) {
    std::string bytes;
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

TEST(ProfileFile, AMissingProfileIsCreatedAsUtf8WithTheOneSection) {
    const ScratchFolder folder;
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(Read(profile, "Common", "Program"), "<none>");
    ASSERT_TRUE(Write(profile, "Common", "Program", "Quillory"));
    EXPECT_EQ(folder.Read("p.ini"), kFirst);
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));
    EXPECT_EQ(Read(profile, "common", "PROGRAM"), "Quillory");
}

TEST(ProfileFile, KeysAndSections) {
    const ScratchFolder folder;
    folder.Write("p.ini",
                 "early=1\r\n"
                 "[common]\r\nprogram=Q\r\n// note\r\nMaxLength = 100\r\nk=first\r\nk=second\r\n"
                 "[Other]\r\n// kept\r\nx=1\r\n"
                 "[Common]\r\nlate=2\r\n");
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(Read(profile, "Common", "Program"), "Q");
    EXPECT_EQ(Read(profile, "Common", "MaxLength"), "<none>");
    EXPECT_EQ(Read(profile, "Common", "MaxLength "), " 100");
    EXPECT_EQ(Read(profile, "Common", "late"), "2");  // occurrences merge
    EXPECT_EQ(Read(profile, "Common", "early"), "<none>");
    ASSERT_TRUE(Write(profile, "Common", "k", "new"));
    ASSERT_TRUE(Write(profile, "Common", "Added", "3"));
    // The first occurrence holds the merged list, the later one is gone; the
    // comment in the section is gone, the others stay.
    EXPECT_EQ(folder.Read("p.ini"),
              "early=1\r\n[Common]\r\n"
              "program=Q\r\nMaxLength = 100\r\nk=new\r\nk=second\r\nlate=2\r\nAdded=3\r\n\r\n"
              "[Other]\r\n// kept\r\nx=1\r\n");
}

TEST(ProfileFile, EncodingAndMarkAreKept) {
    struct Row {
        const char* name;
        std::string before;
        std::string after;
    };
    // "カナ" in each encoding: U+30AB U+30CA.
    const std::u16string kana = u"\u30AB\u30CA";
    const std::u16string text = u"[A]\r\nk=" + kana + u"\r\n";
    const std::u16string stored = u"[A]\r\nk=" + kana + u"\r\n[S]\r\nt=" + kana + u"\r\n\r\n";
    const Row rows[] = {
        {"Shift_JIS", "[A]\r\nk=\x83\x4A\x83\x69\r\n",
         "[A]\r\nk=\x83\x4A\x83\x69\r\n[S]\r\nt=\x83\x4A\x83\x69\r\n\r\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF[A]\r\nk=\xE3\x82\xAB\xE3\x83\x8A\r\n",
         "\xEF\xBB\xBF[A]\r\nk=\xE3\x82\xAB\xE3\x83\x8A\r\n[S]\r\nt=\xE3\x82\xAB\xE3\x83\x8A\r\n\r\n"},
        {"UTF-16LE with mark", "\xFF\xFE" + Utf16(text, true), "\xFF\xFE" + Utf16(stored, true)},
        {"UTF-16BE with mark", "\xFE\xFF" + Utf16(text, false), "\xFE\xFF" + Utf16(stored, false)},
    };
    for (const Row& row : rows) {
        const ScratchFolder folder;
        folder.Write("p.ini", row.before);
        ProfileFile profile(folder.PathOf("p.ini"));
        ASSERT_TRUE(Write(profile, "S", "t", "\xE3\x82\xAB\xE3\x83\x8A")) << row.name;
        EXPECT_EQ(folder.Read("p.ini"), row.after) << row.name;
    }
}

// Bytes that are no text (0xFF here) are read as they are; a rewrite must
// not turn them into replacement characters.
TEST(ProfileFile, BytesThatAreNoTextSurviveARewrite) {
    const ScratchFolder folder;
    const std::string before = "[A]\r\n// \xFF\xFE mine\r\nk=a\xFF\r\n";
    folder.Write("p.ini", before);
    ProfileFile profile(folder.PathOf("p.ini"));
    ASSERT_TRUE(Write(profile, "S", "t", "caf\xC3\xA9"));
    EXPECT_EQ(folder.Read("p.ini"), before + "[S]\r\nt=caf\xC3\xA9\r\n\r\n");
    EXPECT_EQ(Read(profile, "S", "t"), "caf\xC3\xA9");
    EXPECT_EQ(Read(profile, "A", "k"), "a\xFF");
}

// A store rewrites one section: every other line goes back as the bytes it
// was read as, and so do the entries of the section it leaves alone, though
// the encoding reads them as characters it would write otherwise.
TEST(ProfileFile, AStoreLeavesTheBytesOfWhatItDoesNotChange) {
    struct Row {
        const char* name;
        std::string mark;  // before the text
        bool utf16le;
        std::string odd;  // bytes in the file's encoding that do not come back from their text
    };
    const Row rows[] = {
        // NEC row 13 "≒", written as 81 E0.
        {"Shift_JIS NEC row", "", false, "\x87\x90"},
        // NEC-selected IBM extensions, written as the IBM codes FA 5C and FA 40.
        {"Shift_JIS NEC-selected IBM extension", "", false, "\xED\x40\xEE\xEF"},
        // IBM extension and an unassigned pair: the last reads as U+30FB, written 81 45.
        {"Shift_JIS unassigned pair", "", false, "\xFA\x40\x85\x40"},
        {"Shift_JIS lead byte before a blank", "", false, "\x81\x20x"},
        {"UTF-16LE lone high surrogate", "\xFF\xFE", true, std::string("\x00\xD8" "A\0", 4)},
        {"UTF-16LE lone low surrogate", "\xFF\xFE", true, std::string("\x00\xDC", 2)},
        {"UTF-16LE without a mark", "", true, std::string("\x00\xD8", 2)},
    };
    const auto text = [](const Row& row, const std::string& ascii) {
        return row.utf16le ? Utf16(std::u16string(ascii.begin(), ascii.end()), true) : ascii;
    };
    for (const Row& row : rows) {
        const ScratchFolder folder;
        // カ first, so that the guess settles on Shift_JIS before the odd bytes.
        const std::string kana = row.utf16le ? std::string("\xAB\x30", 2) : "\x83\x4A";
        const std::string line = text(row, "k=") + kana + row.odd + text(row, "\r\n");
        const std::string before = row.mark + text(row, "early") + row.odd + text(row, "\r\n[Other]\r\n") +
                                   line + text(row, "// note ") + row.odd + text(row, "\r\n[SaveClip]\r\nold") + line +
                                   text(row, "[Last]\r") + line;
        folder.Write("p.ini", before);
        ProfileFile profile(folder.PathOf("p.ini"));
        const std::string stored = Read(profile, "Other", "k");
        ASSERT_TRUE(Write(profile, "SaveClip", "t", "x")) << row.name;
        EXPECT_EQ(folder.Read("p.ini"),
                  row.mark + text(row, "early") + row.odd + text(row, "\r\n[Other]\r\n") + line +
                      text(row, "// note ") + row.odd + text(row, "\r\n[SaveClip]\r\nold") + line +
                      text(row, "t=x\r\n\r\n[Last]\r") + line)
            << row.name;
        EXPECT_EQ(Read(profile, "Other", "k"), stored) << row.name;
        EXPECT_EQ(Read(profile, "SaveClip", "t"), "x") << row.name;
    }
}

// Lines that end in a lone CR are lines: the store finds its section among
// them and leaves them as they end; its own lines end in CR LF. The file's
// last line has no line end, and the section added after it starts on a line
// of its own.
TEST(ProfileFile, LoneCarriageReturnsEndLines) {
    const ScratchFolder folder;
    folder.Write("p.ini", "[Common]\rProgram=Quillory\r[SaveClip]\rold=1\r\r[Other]\rk=2\rlast=3");
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(Read(profile, "SaveClip", "old"), "1");
    ASSERT_TRUE(Write(profile, "SaveClip", "t", "x"));
    EXPECT_EQ(folder.Read("p.ini"),
              "[Common]\rProgram=Quillory\r[SaveClip]\r\nold=1\r\nt=x\r\n\r\n[Other]\rk=2\rlast=3");
    ASSERT_TRUE(Write(profile, "New", "n", "y"));
    EXPECT_EQ(folder.Read("p.ini"),
              "[Common]\rProgram=Quillory\r[SaveClip]\r\nold=1\r\nt=x\r\n\r\n[Other]\rk=2\rlast=3"
              "\r\n[New]\r\nn=y\r\n\r\n");
    EXPECT_EQ(Read(profile, "Other", "last"), "3");
    EXPECT_EQ(Read(profile, "New", "n"), "y");
}

// A zero in 8-bit lines makes no UTF-16 file: the clips read as they are,
// and a store writes 8-bit lines beside them.
TEST(ProfileFile, AZeroInAnEightBitFileIsNoUtf16) {
    const ScratchFolder folder;
    const std::string before("[SaveClip]\nA=alpha\nBB=b\0c\n", 26);
    folder.Write("p.ini", before);
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(Read(profile, "SaveClip", "A"), "alpha");
    EXPECT_EQ(Read(profile, "SaveClip", "c"), "");
    ASSERT_TRUE(Write(profile, "SaveClip", "D", "gamma"));
    EXPECT_EQ(folder.Read("p.ini"),
              std::string("[SaveClip]\r\nA=alpha\r\nBB=b\0c\r\nD=gamma\r\n\r\n", 40));
    // A line's entries are written back on one line, so that a piece such as
    // "[x" does not become a header.
    folder.Write("p.ini", std::string("[S]\r\nk=1\0[x\0y=2\r\n", 17));
    ASSERT_TRUE(Write(profile, "S", "y", "3"));
    EXPECT_EQ(folder.Read("p.ini"), std::string("[S]\r\n\0k=1\0[x=\0y=3\r\n\r\n", 21));
    EXPECT_EQ(Read(profile, "S", "[x"), "");
}

// A store whose bytes would lead the encoding guess elsewhere is refused:
// the next read would take every line for another encoding's.
TEST(ProfileFile, AStoreThatWouldChangeTheGuessedEncodingIsRefused) {
    const ScratchFolder folder;
    // Shift_JIS by its first high byte, which sits in the section rewritten;
    // what is left reads as UTF-8 ("é").
    const std::string before = "[SaveClip]\r\nt=\x83\x4A\r\n[Other]\r\nk=caf\xC3\xA9\r\n";
    folder.Write("p.ini", before);
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_FALSE(Write(profile, "SaveClip", "t", "x"));
    EXPECT_EQ(profile.failure, ProfileFailure::Misread);
    EXPECT_EQ(folder.Read("p.ini"), before);
}

TEST(ProfileFile, AClipShiftJisCannotHoldIsRefused) {
    const ScratchFolder folder;
    const std::string before = "[A]\r\nk=\x83\x4A\x83\x69\r\n";
    folder.Write("p.ini", before);
    ProfileFile profile(folder.PathOf("p.ini"));
    for (const char* clip : {"caf\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        EXPECT_FALSE(Write(profile, "S", "t", clip)) << clip;
        EXPECT_EQ(profile.failure, ProfileFailure::Unencodable);
        EXPECT_EQ(folder.Read("p.ini"), before);
    }
    EXPECT_TRUE(Write(profile, "S", "t", "\xE3\x82\xAB\xE3\x83\x95\xE3\x82\xA7"));  // カフェ
}

// A profile that exists but cannot be read up to the key is told apart from
// a key that is not there, and a store leaves it as it was.
TEST(ProfileFile, AProfileThatCannotBeReadIsNeitherLookedUpNorWritten) {
    using RawLayer::ValueLookup;
    struct Row {
        const char* name;
        std::function<void(const ScratchFolder& folder)> arrange;
        ValueLookup lookup;
        ProfileFailure failure;  // of the lookup
        ProfileFailure storeFailure;
    };
    const std::string longLine(static_cast<std::size_t>(RawLayer::kMaxLineBytes) + 1, 'x');
    const std::string tooLong = "[S]\r\nbig=" + longLine + "\r\nt=late\r\n";
    const Row rows[] = {
        {"a folder", [](const ScratchFolder& f) { std::filesystem::create_directories(f.Path("p.ini")); },
         ValueLookup::Unreadable, ProfileFailure::NotAFile, ProfileFailure::NotAFile},
        // A UTF-16 profile that ends in half a unit stops reading there.
        {"half a UTF-16 unit at the end",
         [](const ScratchFolder& f) { f.Write("p.ini", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0m", 23)); },
         ValueLookup::Unreadable, ProfileFailure::Undecodable, ProfileFailure::PartlyRead},
        {"a line over the bound before the key", [&](const ScratchFolder& f) { f.Write("p.ini", tooLong); },
         ValueLookup::Unreadable, ProfileFailure::LineTooLong, ProfileFailure::PartlyRead},
        {"no file", [](const ScratchFolder&) {}, ValueLookup::NoFile, ProfileFailure::None, ProfileFailure::None},
        {"no such key", [](const ScratchFolder& f) { f.Write("p.ini", "[S]\r\nu=1\r\n[]\r\nt=2\r\n"); },
         ValueLookup::NoKey, ProfileFailure::None, ProfileFailure::None},
#ifndef _WIN32
        {"a link to nothing",
         [](const ScratchFolder& f) { std::filesystem::create_symlink(f.Path("gone.ini"), f.Path("p.ini")); },
         ValueLookup::Unreadable, ProfileFailure::DanglingLink, ProfileFailure::DanglingLink},
        // Opening it gives the system's reason; the store finds no file it ends at.
        {"a link to itself",
         [](const ScratchFolder& f) { std::filesystem::create_symlink(f.Path("p.ini"), f.Path("p.ini")); },
         ValueLookup::Unreadable, ProfileFailure::Unreadable, ProfileFailure::DanglingLink},
#endif
    };
    for (const Row& row : rows) {
        const ScratchFolder folder;
        row.arrange(folder);
        ProfileFile profile(folder.PathOf("p.ini"));
        RawString value = Utf8("before");
        EXPECT_EQ(RawLayer::LookUpValue(profile, Utf8("S"), Utf8("t"), &value), row.lookup) << row.name;
        EXPECT_EQ(profile.failure, row.failure) << row.name;
        EXPECT_EQ(BytesOf(value), "before") << row.name;
        if (row.lookup != ValueLookup::Unreadable) {
            continue;
        }
        std::error_code ignored;
        const bool regular = std::filesystem::is_regular_file(folder.Path("p.ini"), ignored);
        const std::string bytes = regular ? folder.Read("p.ini") : std::string();
        EXPECT_FALSE(Write(profile, "S", "t", "x")) << row.name;
        EXPECT_EQ(profile.failure, row.storeFailure) << row.name;
        EXPECT_EQ(regular ? folder.Read("p.ini") : std::string(), bytes) << row.name;
    }

    // A key found before the line that stops the reading is there.
    const ScratchFolder folder;
    folder.Write("p.ini", "[S]\r\nt=early\r\n" + longLine + "\r\n");
    ProfileFile profile(folder.PathOf("p.ini"));
    RawString value;
    EXPECT_EQ(RawLayer::LookUpValue(profile, Utf8("S"), Utf8("t"), &value), ValueLookup::Found);
    EXPECT_EQ(BytesOf(value), "early");
}

// A profile the user may not read is a failure with the system's reason, not
// a missing key; a lock file that cannot be made is no lock held by another run.
TEST(ProfileFile, OpenAndLockFailuresKeepTheirCause) {
    const ScratchFolder folder;
    folder.Write("p.ini", "[S]\r\nt=1\r\n");
    ProfileFile profile(folder.PathOf("p.ini"));
    RawString value;
    {
        FaultFileSystem faults;
        faults.Fail(FaultCall::Open, FileError::AccessDenied, 1, -1);
        EXPECT_EQ(RawLayer::LookUpValue(profile, Utf8("S"), Utf8("t"), &value),
                  RawLayer::ValueLookup::Unreadable);
        EXPECT_EQ(profile.failure, ProfileFailure::Unreadable);
        EXPECT_FALSE(Write(profile, "S", "t", "x"));
        EXPECT_EQ(profile.failure, ProfileFailure::Unreadable);
    }
    ProfileFile nowhere(folder.PathOf("missing/p.ini"));
    EXPECT_FALSE(Write(nowhere, "S", "t", "x"));
    EXPECT_EQ(nowhere.failure, ProfileFailure::NoFolder);
    FaultFileSystem faults;
    faults.Fail(FaultCall::Lock, FileError::AccessDenied);
    EXPECT_FALSE(Write(profile, "S", "t", "x"));
    EXPECT_EQ(profile.failure, ProfileFailure::LockFailed);
    faults.Fail(FaultCall::Lock, FileError::Busy, 1, -1);
    EXPECT_FALSE(Write(profile, "S", "t", "x"));
    EXPECT_EQ(profile.failure, ProfileFailure::Locked);
    EXPECT_EQ(folder.Read("p.ini"), "[S]\r\nt=1\r\n");
}

TEST(ProfileFile, AProfileFoundOnlyUnderItsTemporaryNameIsNotTakenForAFirstRun) {
    const ScratchFolder folder;
    const std::string clips = kFirst + "[SaveClip]\r\nold=kept\r\n\r\n";
    folder.Write("p.ini.tmp", clips);
    // The first-run step: the profile looks missing, so its Program key is written.
    ProfileFile profile(folder.PathOf("p.ini"));
    EXPECT_EQ(Read(profile, "Common", "Program"), "Quillory");
    ASSERT_TRUE(Write(profile, "Common", "Program", "Quillory"));
    EXPECT_EQ(Read(profile, "SaveClip", "old"), "kept");
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));
}

TEST(ProfileFile, ALinkedProfileStaysALink) {
#ifdef _WIN32
    GTEST_SKIP() << "profiles linked into place are a POSIX practice";
#else
    const ScratchFolder folder;
    std::filesystem::create_directories(folder.Path("mine"));
    folder.Write("mine/real.ini", kFirst);
    std::filesystem::create_symlink(folder.Path("mine/real.ini"), folder.Path("p.ini"));
    ProfileFile profile(folder.PathOf("p.ini"));
    ASSERT_TRUE(Write(profile, "SaveClip", "t", "x"));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("p.ini")));
    EXPECT_EQ(folder.Read("mine/real.ini"), kFirst + "[SaveClip]\r\nt=x\r\n\r\n");
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));

    std::filesystem::create_symlink(folder.Path("mine/gone.ini"), folder.Path("dangling.ini"));
    ProfileFile dangling(folder.PathOf("dangling.ini"));
    EXPECT_EQ(Read(dangling, "SaveClip", "t"), "<none>");
    EXPECT_FALSE(Write(dangling, "SaveClip", "t", "x"));
    EXPECT_EQ(dangling.failure, ProfileFailure::DanglingLink);
    EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("dangling.ini")));
    EXPECT_FALSE(folder.Exists("mine/gone.ini"));
#endif
}

// Which stores a fault can meet: a replace needs the profile, a move its absence.
enum class Meets { Both, Replace, Move };

struct FaultRow {
    const char* label;
    void (*arrange)(FaultFileSystem&, int nth);
    bool everyWrite;  // run once for each write a store makes
    Meets meets = Meets::Both;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.label; }

const FaultRow kFaults[] = {
    {"Lock", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Lock, FileError::AccessDenied); }, false},
    {"LockHeld", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Lock, FileError::Busy, 1, -1); }, false},
    // A profile that cannot be read to its end is not replaced by what was read of it.
    {"Read", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Read, FileError::Other, 2, -1); }, false,
     Meets::Replace},
    {"Create", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Create, FileError::AccessDenied); }, false},
    {"Write", [](FaultFileSystem& f, int nth) { f.Fail(FaultCall::Write, FileError::Other, nth); },
     true},
    {"ShortWrite", [](FaultFileSystem& f, int nth) { f.ShortWrite(nth); }, true},
    {"DiskFull", [](FaultFileSystem& f, int) { f.DiskFullAfter(10); }, false},
    {"Flush", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Flush, FileError::DiskFull); }, false},
    {"Close", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Close, FileError::Other, 1, -1); }, false},
    {"Replace", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Replace, FileError::AccessDenied); }, false,
     Meets::Replace},
    {"ReplaceBusy", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Replace, FileError::Busy, 1, -1); }, false,
     Meets::Replace},
    {"Move", [](FaultFileSystem& f, int) { f.Fail(FaultCall::Move, FileError::Other); }, false, Meets::Move},
};

class ProfileRewriteFaults : public ::testing::TestWithParam<FaultRow> {};

// For a profile that exists (a replace) and one that does not (a move): the
// failing step fails the store, the profile is as it was, and the next store
// works, whatever the failed one left behind.
TEST_P(ProfileRewriteFaults, TheProfileStaysAsItWasAndTheNextStoreWorks) {
    const FaultRow& row = GetParam();
    // Large enough that the rewrite takes several writes.
    std::string before = kFirst + "[SaveClip]\r\nold=1\r\n\r\n[Other]\r\n";
    for (int line = 0; line < 8000; ++line) {
        before += "k" + std::to_string(line) + "=" + std::string(72, 'v') + "\r\n";
    }
    for (const bool exists : {true, false}) {
        if (row.meets == (exists ? Meets::Move : Meets::Replace)) {
            continue;
        }
        int writes = 1;
        if (row.everyWrite) {
            const ScratchFolder folder;
            if (exists) {
                folder.Write("p.ini", before);
            }
            FaultFileSystem counting;
            ProfileFile profile(folder.PathOf("p.ini"));
            ASSERT_TRUE(Write(profile, "SaveClip", "t", "x"));
            writes = counting.Calls(FaultCall::Write);
            EXPECT_GE(writes, exists ? 3 : 1);
        }
        for (int nth = 1; nth <= writes; ++nth) {
            const ScratchFolder folder;
            if (exists) {
                folder.Write("p.ini", before);
            }
            ProfileFile profile(folder.PathOf("p.ini"));
            {
                FaultFileSystem faults;
                row.arrange(faults, nth);
                EXPECT_FALSE(Write(profile, "SaveClip", "t", "x")) << "write " << nth;
                EXPECT_NE(profile.failure, ProfileFailure::None);
            }
            if (exists) {
                EXPECT_EQ(folder.Read("p.ini"), before) << "write " << nth;
            } else {
                EXPECT_FALSE(folder.Exists("p.ini")) << "write " << nth;
            }
            ASSERT_TRUE(Write(profile, "SaveClip", "t", "x")) << "write " << nth;
            EXPECT_EQ(Read(profile, "SaveClip", "t"), "x");
            EXPECT_EQ(Read(profile, "SaveClip", "old"), exists ? "1" : "<none>");
            EXPECT_FALSE(folder.Exists("p.ini.tmp"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profile, ProfileRewriteFaults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow>& row) {
                             return std::string(row.param.label);
                         });

void AppendTo(const ScratchFolder& folder, const char* name, const std::string& bytes) {
    std::ofstream(folder.Path(name), std::ios::binary | std::ios::app) << bytes;
}

// Another program that changes the profile in place while a store reads it,
// or before the store's replace, keeps its change: the store reads and
// rewrites again. One that changes it at every try makes the store give up.
TEST(ProfileFile, AStoreKeepsWhatAnotherProgramChangedMeanwhile) {
    for (const FaultCall moment : {FaultCall::Read, FaultCall::Create}) {
        const ScratchFolder folder;
        folder.Write("p.ini", kFirst);
        ProfileFile profile(folder.PathOf("p.ini"));
        {
            FaultFileSystem editor;
            editor.Before(moment, [&] {
                if (editor.Calls(moment) == 1) {
                    AppendTo(folder, "p.ini", "[Other]\r\nedit=1\r\n");
                }
            });
            ASSERT_TRUE(Write(profile, "SaveClip", "t", "x"));
            EXPECT_EQ(editor.Calls(FaultCall::Replace), 1);
        }
        EXPECT_EQ(folder.Read("p.ini"), kFirst + "[Other]\r\nedit=1\r\n[SaveClip]\r\nt=x\r\n\r\n");
        EXPECT_FALSE(folder.Exists("p.ini.tmp"));
    }
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst + "[Other]\r\n");
    ProfileFile profile(folder.PathOf("p.ini"));
    int edits = 0;
    {
        FaultFileSystem editor;
        editor.Before(FaultCall::Create, [&] {
            AppendTo(folder, "p.ini", "e" + std::to_string(++edits) + "=1\r\n");
        });
        EXPECT_FALSE(Write(profile, "SaveClip", "t", "x"));
        EXPECT_EQ(profile.failure, ProfileFailure::ChangedMeanwhile);
        EXPECT_EQ(editor.Calls(FaultCall::Replace), 0);
    }
    EXPECT_GE(edits, 2);
    EXPECT_LE(edits, 10);
    EXPECT_EQ(Read(profile, "Other", "e" + std::to_string(edits)), "1");
    EXPECT_EQ(Read(profile, "SaveClip", "t"), "<none>");
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));
}

// A store of the value the file already holds leaves the file as it was: the
// same file (no temporary renamed over it), not written, not even touched.
TEST(ProfileFile, AStoreOfTheValueHeldLeavesTheFileAlone) {
    const ScratchFolder folder;
    const std::string stored = kFirst + "[SaveClip]\r\nt=x\r\n\r\n";
    folder.Write("p.ini", stored);
    ProfileFile profile(folder.PathOf("p.ini"));
    Platform::FileIdentity before;
    ASSERT_TRUE(RawLayer::PathIdentity(folder.PathOf("p.ini"), before));
    {
        FaultFileSystem watcher;
        ASSERT_TRUE(Write(profile, "SaveClip", "T", "x"));
        EXPECT_EQ(watcher.Calls(FaultCall::Create), 0);
        EXPECT_EQ(watcher.Calls(FaultCall::Replace), 0);
    }
    Platform::FileIdentity after;
    ASSERT_TRUE(RawLayer::PathIdentity(folder.PathOf("p.ini"), after));
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(after.modified, before.modified);
    EXPECT_TRUE(after == before);
    EXPECT_EQ(folder.Read("p.ini"), stored);
    EXPECT_FALSE(folder.Exists("p.ini.tmp"));
    // A new value is written as before.
    ASSERT_TRUE(Write(profile, "SaveClip", "t", "y"));
    EXPECT_EQ(folder.Read("p.ini"), kFirst + "[SaveClip]\r\nt=y\r\n\r\n");
}

// A run that stores holds its profile: the lock from the first read to the
// end, and one read of the file serving the settings, the load and the store.
// A change another program makes meanwhile is read, not lost.
TEST(ProfileFile, AHeldProfileIsReadOnceUnderItsLock) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst + "[SaveClip]\r\nt=x\r\n");
    const RawString path = folder.PathOf("p.ini");
    ASSERT_TRUE(RawLayer::HoldProfile(path));
    EXPECT_TRUE(RawLayer::HoldsProfile(path));
    RawLayer::FileLock other;
    EXPECT_FALSE(other.Acquire(folder.PathOf("p.ini.lock"), 0));
    {
        FaultFileSystem watcher;
        ProfileFile profile(path);
        RawParameterList common;
        EXPECT_TRUE(RawLayer::LoadSection(profile, common, Utf8("Common")));
        EXPECT_EQ(Read(profile, "SaveClip", "t"), "x");
        RawString previous = Utf8("y");
        ASSERT_TRUE(RawLayer::ExchangeValue(profile, Utf8("SaveClip"), Utf8("t"), Utf8("y"),
                                            &previous));
        EXPECT_EQ(BytesOf(previous), "x");
        // The exchange opens the file it rewrites once more, to watch it for
        // writers until its replace.
        EXPECT_EQ(watcher.Calls(FaultCall::Open), 2);
        EXPECT_EQ(watcher.Calls(FaultCall::Lock), 0);
        // Read again after the run's own rewrite, and after another program's edit.
        EXPECT_EQ(Read(profile, "SaveClip", "t"), "y");
        AppendTo(folder, "p.ini", "[Other]\r\nedit=1\r\n");
        ASSERT_TRUE(Write(profile, "SaveClip", "u", "z"));
        EXPECT_EQ(watcher.Calls(FaultCall::Open), 4);
    }
    EXPECT_EQ(folder.Read("p.ini"),
              kFirst + "[SaveClip]\r\nt=y\r\nu=z\r\n\r\n[Other]\r\nedit=1\r\n");
    RawLayer::ReleaseProfile();
    EXPECT_FALSE(RawLayer::HoldsProfile(path));
    EXPECT_TRUE(other.Acquire(folder.PathOf("p.ini.lock"), 0));
}

// The held bytes are scanned by the lines their image cut, where they lie:
// an entry after a zero is found, before and after lines without any, and
// the exchange keeps the shared line's other entries.
TEST(ProfileFile, AHeldProfileFindsEntriesThatShareALine) {
    const ScratchFolder folder;
    const std::string section("[SaveClip]\r\na=1\0b=2\r\nc=3\r\nd=4\0\0e=5\r\n", 36);
    folder.Write("p.ini", kFirst + section);
    const RawString path = folder.PathOf("p.ini");
    ASSERT_TRUE(RawLayer::HoldProfile(path));
    {
        ProfileFile profile(path);
        const char* const rows[][2] = {{"a", "1"}, {"b", "2"}, {"c", "3"},
                                       {"d", "4"}, {"e", "5"}, {"f", "<none>"}};
        for (const auto& row : rows) {
            EXPECT_EQ(Read(profile, "SaveClip", row[0]), row[1]) << row[0];
        }
        RawString previous;
        ASSERT_TRUE(RawLayer::ExchangeValue(profile, Utf8("SaveClip"), Utf8("e"), Utf8("6"),
                                            &previous));
        EXPECT_EQ(BytesOf(previous), "5");
    }
    RawLayer::ReleaseProfile();
    EXPECT_EQ(folder.Read("p.ini"),
              kFirst + std::string("[SaveClip]\r\na=1\0b=2\r\nc=3\r\n\0d=4\0e=6\r\n\r\n", 38));
}

// An editor that had the profile open before the store's replace and writes
// after its last check writes into the file that is then replaced: the store
// sees it there afterwards and applies its change again to what it holds.
TEST(ProfileFile, AStoreKeepsAnEditWrittenIntoTheFileItReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses a rename over a file held open, so the store closes "
                    "it first and the POSIX editor this row plays has no Windows kind";
#else
    struct Row {
        const char* label;
        bool watch;  // the store may hold writers at their open
        // The editor's write, with the file it opened before the rename.
        std::function<void(FaultFileSystem&, const ScratchFolder&, int&)> edit;
    };
    const std::string edit = "[Other]\r\nedit=1\r\n";
    const auto append = [&](int fd) {
        ASSERT_EQ(write(fd, edit.data(), edit.size()), static_cast<ssize_t>(edit.size()));
    };
    const Row rows[] = {
        {"written between the check and the rename", false,
         [&](FaultFileSystem& editor, const ScratchFolder&, int& fd) {
             editor.Before(FaultCall::Replace, [&] { append(fd); });
         }},
        {"written after the rename", false,
         [&](FaultFileSystem& editor, const ScratchFolder&, int& fd) {
             editor.Before(FaultCall::Identity, [&editor, &append, &fd] {
                 if (editor.Calls(FaultCall::Replace) == 1 && fd >= 0) {
                     append(fd);
                     close(fd);
                     fd = -1;
                 }
             });
         }},
        // Opened while the store watched it (the open waits for the store) and
        // written after every look at the file's identity: only the watch saw it.
        {"opened during the store, written after its checks", true,
         [&](FaultFileSystem& editor, const ScratchFolder& folder, int& fd) {
             close(fd);
             fd = -1;
             editor.Before(FaultCall::Replace, [&editor, &folder] {
                 if (editor.Calls(FaultCall::Replace) != 1) {
                     return;
                 }
                 const std::string path = folder.Path("p.ini").string();
                 EXPECT_LT(open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK), 0);
                 EXPECT_EQ(errno, EWOULDBLOCK);
                 // What the held open would reach once let go.
                 std::filesystem::create_hard_link(folder.Path("p.ini"), folder.Path("old.ini"));
             });
             editor.Before(FaultCall::Identity,
                           [&editor, &folder, &append, &fd, looks = 0]() mutable {
                               if (editor.Calls(FaultCall::Replace) == 1 && ++looks == 2) {
                                   fd = open(folder.Path("old.ini").c_str(), O_WRONLY | O_APPEND);
                                   append(fd);
                                   close(fd);
                                   fd = -1;
                               }
                           });
         }},
    };
    for (const Row& row : rows) {
        const ScratchFolder folder;
        folder.Write("p.ini", kFirst);
        ProfileFile profile(folder.PathOf("p.ini"));
        int fd = open(folder.Path("p.ini").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        {
            FaultFileSystem editor;
            if (row.watch) {
                editor.AllowWatches();
            }
            row.edit(editor, folder, fd);
            ASSERT_TRUE(Write(profile, "SaveClip", "t", "x")) << row.label;
            EXPECT_EQ(editor.Calls(FaultCall::Replace), 2) << row.label;
        }
        if (fd >= 0) {
            close(fd);
        }
        EXPECT_EQ(folder.Read("p.ini"), kFirst + edit + "[SaveClip]\r\nt=x\r\n\r\n") << row.label;
        EXPECT_FALSE(folder.Exists("p.ini.tmp")) << row.label;
    }
#endif
}

TEST(ProfileFile, AStoreWaitsForTheLockAndGivesUpBounded) {
    const ScratchFolder folder;
    folder.Write("p.ini", kFirst);
    RawLayer::FileLock held;
    ASSERT_TRUE(held.Acquire(folder.PathOf("p.ini.lock"), 0));
    ProfileFile profile(folder.PathOf("p.ini"));
    {
        FaultFileSystem instantPauses;
        EXPECT_FALSE(Write(profile, "SaveClip", "t", "x"));
        EXPECT_EQ(profile.failure, ProfileFailure::Locked);
        EXPECT_GE(instantPauses.PausedMilliseconds(), 5000);
        EXPECT_LE(instantPauses.PausedMilliseconds(), 20000);
    }
    EXPECT_EQ(folder.Read("p.ini"), kFirst);
    held.Release();
    EXPECT_TRUE(Write(profile, "SaveClip", "t", "x"));
}

}  // namespace
