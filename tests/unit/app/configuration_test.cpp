#include "app/configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/clip_store.h"
#include "files/known_folders.h"
#include "files/line_file.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "support/fault_file_system.h"
#include "support/environment.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace Quillory {
namespace {

using RawLayer::RawParameterList;
using RawLayer::RawString;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

std::vector<std::string> MarksOf(const ClipSettings& settings) {
    std::vector<std::string> marks;
    for (const RawString& mark : settings.Marks) {
        marks.push_back(BytesOf(mark));
    }
    return marks;
}

// The program joins paths with the system's separator.
std::string Joined(const std::string& folder, const std::string& name) {
    return folder + Platform::FolderSeparator() + name;
}
std::string Joined(const ScratchFolder& folder, const std::string& name) {
    return Joined(folder.RootText(), name);
}

TEST(ProfileIntegers, Forms) {
    struct Row {
        const char* value;
        std::int32_t number;
    };
    const Row rows[] = {
        {"100", 100},  {"0x100", 256},  {"0xfF", 255},       {"0b101", 5},  {"-1", -1},
        {"+7", 7},     {" 100", 0},     {"", 0},             {"12ab", 12},  {"0X10", 0},
        {"-", 0},      {"4294967297", 1}, {"-0x10", -16},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ReadProfileInteger(Utf8(row.value)), row.number) << row.value;
    }
}

TEST(LoadSettings, WithoutAProfileTheDefaultsStay) {
    const ScratchFolder folder;
    ClipSettings settings;
    RawParameterList commandLine;
    LoadSettings(folder.PathOf("none.ini"), commandLine, settings);
    EXPECT_EQ(BytesOf(settings.ProfileLocation), folder.PathText("none.ini"));
    EXPECT_EQ(BytesOf(settings.ClipFile), folder.PathText("none.ini"));
    EXPECT_EQ(settings.MaxLength, 16768);
    EXPECT_EQ(settings.AfterSpaces, 1);
    EXPECT_EQ(settings.WrapColumn, 70);
    EXPECT_EQ(MarksOf(settings), (std::vector<std::string>{"\xEF\xBC\x9E", ">"}));
}

TEST(LoadSettings, ValuesAsWritten) {
    const ScratchFolder folder;
    folder.Write("q.ini",
                 "[Common]\r\nProgram=Quillory\r\n"
                 "[Clipboard]\r\nMaxLength=0x100\r\nClipFile=clips.ini\r\n"
                 "[MailForm]\r\nAfterSpaces=2\r\nWrapColumn=-3\r\nReplyMark= |\r\n"
                 "OtherMark= # ,\t%\t,,\r\n");
    ClipSettings settings;
    RawParameterList commandLine;
    commandLine.Append(Utf8("t"), Utf8("x"));
    LoadSettings(folder.PathOf("q.ini"), commandLine, settings);
    EXPECT_EQ(settings.MaxLength, 256);
    EXPECT_EQ(BytesOf(settings.ClipFile), Joined(folder, "clips.ini"));
    EXPECT_EQ(settings.AfterSpaces, 2);
    EXPECT_EQ(settings.WrapColumn, -3);
    EXPECT_EQ(BytesOf(settings.ReplyMark), " |");
    EXPECT_EQ(MarksOf(settings),
              (std::vector<std::string>{"\xEF\xBC\x9E", "#", "%", "", "", " |"}));
    EXPECT_EQ(settings.Parameters.Count(), 1);
}

// Blanks around "=" and around a number are no part of what the user meant;
// a value that is no number keeps the default and is told.
const struct HandWritten {
    const char* lines;
    std::int32_t maxLength;
    std::int32_t wrapColumn;
    const char* told;
} kHandWritten[] = {
    {"[Clipboard]\r\nMaxLength = 100000\r\n", 100000, 70, ""},
    {"[Clipboard]\r\nMaxLength= 100000\r\n", 100000, 70, ""},
    {"[Clipboard]\r\nMaxLength\t=\t0x100 \r\n", 256, 70, ""},
    {"[MailForm]\r\n  WrapColumn =40\r\n", 16768, 40, ""},
    {"[Clipboard]\r\nMaxLength=100,000\r\n", 16768, 70,
     "[Clipboard] MaxLength=100,000 is no integer: the default 16768 is used\n"},
    {"[MailForm]\r\nWrapColumn=\r\n", 16768, 70,
     "[MailForm] WrapColumn= is no integer: the default 70 is used\n"},
};

// LoadSettings of the profile at path, with what it told.
ClipSettings Loaded(const RawString& path, std::string* told) {
    Platform::CaptureFailuresForTesting(told);
    ClipSettings settings;
    LoadSettings(path, RawParameterList(), settings);
    Platform::CaptureFailuresForTesting(nullptr);
    return settings;
}

TEST(LoadSettings, HandWrittenSettingsReadAsMeant) {
    for (const HandWritten& row : kHandWritten) {
        SCOPED_TRACE(row.lines);
        const ScratchFolder folder;
        folder.Write("q.ini", std::string("[Common]\r\nProgram=Quillory\r\n") + row.lines);
        std::string told;
        const ClipSettings settings = Loaded(folder.PathOf("q.ini"), &told);
        EXPECT_EQ(settings.MaxLength, row.maxLength);
        EXPECT_EQ(settings.WrapColumn, row.wrapColumn);
        EXPECT_EQ(told, row.told);
    }
}

std::int64_t Later() {
    return Platform::FileTimeNow() + 60 * Platform::FileTimeUnitsPerSecond();
}

// The settings of a large profile, and what they tell, are the same from its
// cache entry as from its scan; the entry's load reads none of the profile.
TEST(LoadSettings, ALargeProfileReadsAlikeFromItsCacheEntry) {
    for (const HandWritten& row : kHandWritten) {
        SCOPED_TRACE(row.lines);
        const ScratchFolder folder;
        folder.Write("q.ini", "[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nbig=" +
                                  std::string(RawLayer::kCachedProfileBytes, 'x') + "\r\n" +
                                  row.lines + "[MailForm]\r\nReplyMark= |\r\nOtherMark=#,%\r\n");
        RawLayer::SectionsCache cache(folder.PathOf("cache"));
        cache.now = &Later;
        CacheSettingsSections(&cache);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            FaultFileSystem faults;
            std::string told;
            const ClipSettings settings = Loaded(folder.PathOf("q.ini"), &told);
            EXPECT_EQ(settings.MaxLength, row.maxLength);
            EXPECT_EQ(settings.WrapColumn, row.wrapColumn);
            EXPECT_EQ(BytesOf(settings.ReplyMark), " |");
            EXPECT_EQ(MarksOf(settings), (std::vector<std::string>{"\xEF\xBC\x9E", "#", "%", " |"}));
            EXPECT_EQ(told, row.told);
            EXPECT_EQ(faults.Calls(FaultCall::Read) <= 2, run > 0) << "the first run makes the entry";
        }
        CacheSettingsSections(nullptr);
    }
}

// The first run's profile, read back, gives the defaults: its comments set nothing.
TEST(LoadSettings, TheFirstProfileReadsAsTheDefaults) {
    const ScratchFolder folder;
    ASSERT_TRUE(CheckProfile(folder.PathOf("q.ini")));
    ClipSettings settings;
    std::string told;
    Platform::CaptureFailuresForTesting(&told);
    LoadSettings(folder.PathOf("q.ini"), RawParameterList(), settings);
    Platform::CaptureFailuresForTesting(nullptr);
    EXPECT_EQ(told, "");
    EXPECT_EQ(settings.MaxLength, 16768);
    EXPECT_EQ(settings.AfterSpaces, 1);
    EXPECT_EQ(settings.WrapColumn, 70);
    EXPECT_EQ(BytesOf(settings.ClipFile), folder.PathText("q.ini"));
    EXPECT_EQ(MarksOf(settings), (std::vector<std::string>{"\xEF\xBC\x9E", ">"}));
}

TEST(LoadSettings, SectionsWithoutKeysCountAsMissing) {
    const ScratchFolder folder;
    folder.Write("q.ini", "[Clipboard]\r\n// none\r\n\r\n[MailForm]\r\n[Other]\r\nReplyMark=|\r\n");
    ClipSettings settings;
    LoadSettings(folder.PathOf("q.ini"), RawParameterList(), settings);
    EXPECT_EQ(BytesOf(settings.ClipFile), folder.PathText("q.ini"));
    EXPECT_EQ(MarksOf(settings), (std::vector<std::string>{"\xEF\xBC\x9E", ">"}));
}

TEST(LoadSettings, ConfigFileRedirectsOnce) {
    const ScratchFolder folder;
    const std::string other = folder.PathText("other.ini");
    folder.Write("q.ini", "[Common]\r\nProgram=Quillory\r\nConfigFile=" + other +
                              "\r\n[Clipboard]\r\nMaxLength=5\r\n");
    // The redirected profile's own Common is not read, and it needs no Program.
    folder.Write("other.ini", "[Common]\r\nConfigFile=elsewhere.ini\r\n"
                              "[Clipboard]\r\nClipFile=..\\up.ini\r\n");
    ClipSettings settings;
    LoadSettings(folder.PathOf("q.ini"), RawParameterList(), settings);
    EXPECT_EQ(BytesOf(settings.ProfileLocation), other);
    EXPECT_EQ(settings.MaxLength, 16768);
    const std::string root = folder.RootText();
    const std::string parent = root.substr(0, root.find_last_of("\\/"));
    EXPECT_EQ(BytesOf(settings.ClipFile), Joined(parent, "up.ini"));
}

TEST(LoadSettings, AnEmptyConfigFileKeepsTheDefaultProfile) {
    const ScratchFolder folder;
    folder.Write("q.ini", "[Common]\r\nProgram=Quillory\r\nConfigFile=\r\n");
    ClipSettings settings;
    LoadSettings(folder.PathOf("q.ini"), RawParameterList(), settings);
    EXPECT_EQ(BytesOf(settings.ProfileLocation), folder.PathText("q.ini"));
    EXPECT_EQ(BytesOf(settings.ClipFile), folder.PathText("q.ini"));
}

TEST(CheckProfile, CreatesAMissingProfileAndPassesAFolder) {
    const ScratchFolder folder;
    EXPECT_TRUE(CheckProfile(folder.PathOf("q.ini")));
    // Program, and every other setting as a comment with its default.
    const std::string first = folder.Read("q.ini");
    EXPECT_EQ(first.rfind("[Common]\r\nProgram=Quillory\r\n", 0), 0u) << first;
    for (const char* comment :
         {"// ConfigFile=", "// MaxLength=16768 ", "// ClipFile=", "// ReplyMark=> ", "// OtherMark=",
          "// AfterSpaces=1 ", "// WrapColumn=70 "}) {
        EXPECT_NE(first.find(comment), std::string::npos) << comment;
    }
    EXPECT_FALSE(folder.Exists("q.ini.new"));
    EXPECT_TRUE(CheckProfile(folder.PathOf("q.ini")));
    EXPECT_TRUE(CheckProfile(Utf8(folder.RootText())));
    // A folder that does not exist: nothing is created, the run goes on.
    EXPECT_TRUE(CheckProfile(folder.PathOf("missing/q.ini")));
    EXPECT_FALSE(folder.Exists("missing"));
}

// Without a user folder there is no profile: the defaults, and stores that
// fail instead of leaving ".tmp" and ".lock" files wherever the run is.
// A profile without Program in Common stops the run with one line naming the
// file; one that cannot be read is not called a bad profile: the cause is named.
TEST(CheckProfile, AProfileThatIsNoneOfOursOrCannotBeReadIsToldApart) {
    if (!Platform::FailureLinesReachTheUser()) {
        GTEST_SKIP() << "this system shows these in a message box";
    }
    const ScratchFolder folder;
    const std::string path = folder.PathText("q.ini");
    struct Row {
        std::string content;
        std::string line;
    };
    const Row rows[] = {
        {"[Other]\r\nProgram=Quillory\r\n",
         path + ": not a Quillory profile (no [Common] section with Program=Quillory)\n"},
        {"[Common]\r\nProgram=\r\n",
         path + ": not a Quillory profile (no [Common] section with Program=Quillory)\n"},
        {std::string(static_cast<std::size_t>(RawLayer::kMaxLineBytes) + 1, 'x') +
             "\r\n[Common]\r\nProgram=Quillory\r\n",
         "cannot read '" + path + "': it holds a line longer than 64 MiB, which cannot be read\n"},
    };
    for (const Row& row : rows) {
        folder.Write("q.ini", row.content);
        std::string lines;
        Platform::CaptureFailuresForTesting(&lines);
        EXPECT_FALSE(CheckProfile(folder.PathOf("q.ini")));
        Platform::CaptureFailuresForTesting(nullptr);
        EXPECT_EQ(lines, row.line);
    }
}

TEST(LocateProfile, WithoutAUserFolderThereIsNone) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows profile lives beside the program file";
#else
    const ScratchFolder folder;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path(""));
    {
        TestEnvironment::ScopedVariable config("XDG_CONFIG_HOME", nullptr);
        TestEnvironment::ScopedVariable home("HOME", nullptr);
        const RawString profile = LocateProfile();
        EXPECT_TRUE(profile.IsEmpty()) << BytesOf(profile);
        EXPECT_TRUE(CheckProfile(profile));
        ClipSettings settings;
        LoadSettings(profile, RawParameterList(), settings);
        EXPECT_TRUE(settings.ClipFile.IsEmpty());
        EXPECT_FALSE(StoreClip(settings.ClipFile, Utf8("t"), Utf8("x")));
    }
    std::filesystem::current_path(before);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path("")));
#endif
}

// The Windows profile lives beside the program file unless none can be made
// there: a program folder the user cannot write (Program Files) sends it to
// the user's folder for application data, at once and for every run.
TEST(LocateProfile, BesideTheProgramWhereItCanBeMadeElseInTheUserFolder) {
#ifndef _WIN32
    GTEST_SKIP() << "the POSIX profile always lives in the user's folder";
#else
    namespace fs = std::filesystem;
    const fs::path program = fs::path(std::u16string(reinterpret_cast<const char16_t*>(
        RawLayer::ModuleFileName(RawLayer::RawEncoding::Wide).Units())));
    const fs::path beside = fs::path(program).replace_extension(".ini");
    const std::string user =
        BytesOf(RawLayer::AppDataDirectory(RawLayer::RawEncoding::Utf8)) + "\\Quillory\\Quillory.ini";
    std::error_code ignored;
    fs::remove(beside, ignored);
    {
        // The lock beside the program is refused as in a folder without write permission.
        FaultFileSystem faults;
        faults.Fail(FaultCall::Lock, Platform::FileError::AccessDenied, 1, -1);
        EXPECT_EQ(BytesOf(LocateProfile()), user);
        EXPECT_EQ(faults.Calls(FaultCall::Lock), 1);
        EXPECT_EQ(faults.PausedMilliseconds(), 0) << "a folder the user cannot write is no busy lock";
        EXPECT_FALSE(fs::exists(beside));
    }
    // Where it can be made, it is: the first run of a portable install.
    const std::string besideText = BytesOf(
        RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Wide, beside.u16string().data(),
                                       static_cast<std::int32_t>(beside.u16string().size()))
            .AsEncoding(RawLayer::RawEncoding::Utf8));
    EXPECT_EQ(BytesOf(LocateProfile()), besideText);
    EXPECT_TRUE(fs::exists(beside));
    {
        // And once it is there it wins, whatever the folder allows.
        FaultFileSystem faults;
        faults.Fail(FaultCall::Lock, Platform::FileError::AccessDenied, 1, -1);
        EXPECT_EQ(BytesOf(LocateProfile()), besideText);
        EXPECT_EQ(faults.Calls(FaultCall::Lock), 0);
    }
    fs::remove(beside, ignored);
#endif
}

}  // namespace
}  // namespace Quillory
