#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "files/file_operations.h"
#include "profile/profile_file.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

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

std::string Read(ProfileFile& profile, const char* section, const char* key) {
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

TEST(ProfileFile, AProfileThatCannotBeReadIsNotWritten) {
    const ScratchFolder folder;
    std::filesystem::create_directories(folder.Path("dir.ini"));
    ProfileFile directory(folder.PathOf("dir.ini"));
    EXPECT_FALSE(Write(directory, "S", "t", "x"));
    EXPECT_EQ(directory.failure, ProfileFailure::NotAFile);

    // A UTF-16 profile that ends in half a unit stops reading there.
    const std::string broken("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0m", 23);
    folder.Write("broken.ini", broken);
    ASSERT_EQ(folder.Read("broken.ini").size(), 23u);
    ProfileFile profile(folder.PathOf("broken.ini"));
    EXPECT_FALSE(Write(profile, "S", "t", "x"));
    EXPECT_EQ(folder.Read("broken.ini"), broken);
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
