#include <gtest/gtest.h>

#include <string>

#include "files/file_operations.h"
#include "files/known_folders.h"
#include "support/environment.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

using RawLayer::AppDataDirectory;
using RawLayer::CacheDirectory;
using RawLayer::ModuleFileName;
using RawLayer::RawEncoding;
using RawLayer::RawString;
using RawLayer::TempDirectory;
using TestEnvironment::ScopedVariable;
using TestText::BytesOf;

std::string Utf8Of(const RawString& text) { return BytesOf(text.AsEncoding(RawEncoding::Utf8)); }

TEST(ModuleFileName, NamesThisTestProgramInEveryEncoding) {
    const RawString path = ModuleFileName(RawEncoding::Utf8);
    EXPECT_EQ(path.Encoding(), RawEncoding::Utf8);
    EXPECT_NE(Utf8Of(path).find("files_tests"), std::string::npos) << Utf8Of(path);
    EXPECT_EQ(RawLayer::PathAttributes(path) & Platform::kAttributeDirectory, 0u);
    EXPECT_EQ(ModuleFileName(RawEncoding::Wide).Encoding(), RawEncoding::Wide);
    EXPECT_EQ(Utf8Of(ModuleFileName(RawEncoding::Wide)), Utf8Of(path));
    EXPECT_EQ(ModuleFileName(RawEncoding::Ansi).Encoding(), RawEncoding::Ansi);
    EXPECT_EQ(BytesOf(ModuleFileName(RawEncoding::Ansi)), Utf8Of(path));  // an ASCII build path
}

#ifdef _WIN32
constexpr const char* kTempVariable = "TMP";
#else
constexpr const char* kTempVariable = "TMPDIR";
#endif

TEST(TempDirectory, LosesOneTrailingSeparator) {
    struct Case {
        const char* reported;
        const char* expected;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"C:\\Temp\\", "C:\\Temp"},
        {"C:\\Temp", "C:\\Temp"},
#else
        {"/var/tmp/", "/var/tmp"},
        {"/var/tmp", "/var/tmp"},
        {"/var/tmp//", "/var/tmp/"},
        {"/", "/"},  // the root stays the root
        {"", "/tmp"},
#endif
    };
    for (const Case& c : cases) {
        const ScopedVariable variable(kTempVariable, c.reported);
        for (const RawEncoding encoding : {RawEncoding::Utf8, RawEncoding::Ansi, RawEncoding::Wide}) {
            const RawString folder = TempDirectory(encoding);
            EXPECT_EQ(folder.Encoding(), encoding);
            EXPECT_EQ(Utf8Of(folder), c.expected) << "reported " << c.reported;
        }
    }
}

TEST(TempDirectory, ShiftJisTrailBytesAreNoSeparators) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page decides what the narrow call gives";
#else
    // 表 is 95 5C in Shift_JIS: its trail byte looks like "\".
    const ScopedVariable variable(kTempVariable, "/tmp/\x95\x5C");
    EXPECT_EQ(BytesOf(TempDirectory(RawEncoding::ShiftJis)), "/tmp/\x95\x5C");
    const ScopedVariable withSeparator(kTempVariable, "/tmp/\x95\x5C/");
    EXPECT_EQ(BytesOf(TempDirectory(RawEncoding::ShiftJis)), "/tmp/\x95\x5C");
    // Here a "\\" is a character of the name, whatever comes before it.
    const ScopedVariable withBackslash(kTempVariable, "/tmp/a\\");
    EXPECT_EQ(BytesOf(TempDirectory(RawEncoding::Utf8)), "/tmp/a\\");
#endif
}

TEST(AppDataDirectory, FollowsTheConfigurationFolderOfTheDesktop) {
#ifdef _WIN32
    const RawString folder = AppDataDirectory(RawEncoding::Utf8);
    EXPECT_FALSE(folder.IsEmpty());
    EXPECT_EQ(Utf8Of(AppDataDirectory(RawEncoding::Wide)), Utf8Of(folder));
#else
    struct Case {
        const char* config;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg"},
        {nullptr, "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/cfg", "/home/u", "/home/u/.config"},  // not absolute: ignored
        {nullptr, nullptr, ""},
        {"/データ", nullptr, "/データ"},
    };
    for (const Case& c : cases) {
        const ScopedVariable config("XDG_CONFIG_HOME", c.config);
        const ScopedVariable home("HOME", c.home);
        EXPECT_EQ(Utf8Of(AppDataDirectory(RawEncoding::Utf8)), c.expected);
        EXPECT_EQ(Utf8Of(AppDataDirectory(RawEncoding::Wide)), c.expected);
    }
    // A folder whose name is no UTF-8 keeps its bytes, so that its files are found.
    const ScopedVariable config("XDG_CONFIG_HOME", "/caf\xE9\\x");
    EXPECT_EQ(BytesOf(AppDataDirectory(RawEncoding::Utf8)), "/caf\xE9\\x");
#endif
}

// The settings cache's folder; Windows keeps none.
TEST(CacheDirectory, FollowsTheCacheFolderOfTheDesktop) {
#ifdef _WIN32
    EXPECT_TRUE(CacheDirectory(RawEncoding::Utf8).IsEmpty());
#else
    const struct {
        const char* cache;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/c", "/home/u", "/c"},
        {nullptr, "/home/u", "/home/u/.cache"},
        {"relative/c", "/home/u", "/home/u/.cache"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        const ScopedVariable cache("XDG_CACHE_HOME", c.cache);
        const ScopedVariable home("HOME", c.home);
        EXPECT_EQ(Utf8Of(CacheDirectory(RawEncoding::Utf8)), c.expected);
    }
#endif
}

TEST(AppDataDirectory, IsNotCreated) {
    const TestFiles::ScratchFolder folder;
#ifdef _WIN32
    GTEST_SKIP() << "the shell names the folder; the POSIX build takes it from the environment";
#else
    const ScopedVariable config("XDG_CONFIG_HOME", folder.PathText("config").c_str());
    EXPECT_EQ(Utf8Of(AppDataDirectory(RawEncoding::Utf8)), folder.PathText("config"));
    EXPECT_FALSE(folder.Exists("config"));
#endif
}

}  // namespace
