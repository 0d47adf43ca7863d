#include <gtest/gtest.h>

#include <string>

#include "files/file_operations.h"
#include "files/known_folders.h"
#include "profile/path_utilities.h"
#include "support/by_system.h"
#include "support/environment.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::BytesOf;
using TestText::Utf8;

RawString ShiftJis(const std::string& bytes) {
    return RawString::FromUnits(RawEncoding::ShiftJis, bytes.data(),
                                static_cast<std::int32_t>(bytes.size()));
}

constexpr bool kSlashRoots = BY_SYSTEM(false, true);

TEST(PathUtilities, FolderPartAndLastSeparator) {
    struct Row {
        const char* path;
        const char* folder;
    };
    const Row rows[] = {
        {"C:\\a\\b.ini", BY_SYSTEM("C:\\a", "")},
        {"C:\\x", BY_SYSTEM("C:", "")},
        {"name.ini", ""},
        {"a/b\\c", BY_SYSTEM("a/b", "a")},
        {"\\top", ""},
        {"/etc/a\\b", BY_SYSTEM("/etc/a", "/etc")},
        {"", ""},
    };
    for (const Row& row : rows) {
        const RawString path = Utf8(row.path);
        const RawLayer::RawRange folder = RawLayer::FolderPart(path);
        EXPECT_EQ(BytesOf(RawString::FromRange(RawEncoding::Utf8, path, folder)), row.folder)
            << row.path;
    }
    const RawString path = Utf8("a/b/c");
    EXPECT_EQ(RawLayer::LastSeparator(path, RawLayer::RawRange{0, 3}), 1);
    EXPECT_EQ(RawLayer::LastSeparator(path, RawLayer::RawRange{2, 3}), 3);  // none: the clipped end
    EXPECT_EQ(RawLayer::LastSeparator(path, RawLayer::RawRange{0, 99}), 3);
}

TEST(PathUtilities, AbsolutePaths) {
    struct Row {
        const char* path;
        bool absolute;
    };
    const Row rows[] = {
        {"C:\\x", true}, {"z:", true},   {"\\\\server\\share", true}, {"\\x", false},
        {"//x", kSlashRoots}, {"/etc", kSlashRoots}, {"1:\\x", false}, {"x", false},
        {"", false},     {".\\x", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(RawLayer::IsAbsolutePath(Utf8(row.path)), row.absolute) << row.path;
    }
}

TEST(PathUtilities, ShiftJisTrailByteIsNoSeparator) {
    // 0x95 0x5C is one character whose second byte is the backslash's.
    const RawString folder = ShiftJis("C:\\\x95\x5C");
    EXPECT_FALSE(RawLayer::EndsWithSeparator(folder, folder.Length() - 1));
    EXPECT_EQ(BytesOf(RawLayer::JoinPath(folder, Utf8("Quillory"))),
              BY_SYSTEM("C:\\\x95\x5C\\Quillory", "C:\\\x95\x5C/Quillory"));
    // Two lead-range bytes before it: the second is a trail, so this one is a separator.
    const RawString two = ShiftJis("C:\\\x81\x81\x5C");
    EXPECT_EQ(RawLayer::EndsWithSeparator(two, two.Length() - 1), BY_SYSTEM(true, false));
    EXPECT_EQ(RawLayer::FolderPart(folder).end, BY_SYSTEM(2, 0));
    // A profile value's separators become the system's; the trail byte stays.
    EXPECT_EQ(BytesOf(RawLayer::ProfilePath(folder)), BY_SYSTEM("C:\\\x95\x5C", "C:/\x95\x5C"));
    // The same bytes as Utf8 end with a backslash.
    EXPECT_EQ(RawLayer::EndsWithSeparator(Utf8("C:\\"), 2), BY_SYSTEM(true, false));
    EXPECT_TRUE(RawLayer::EndsWithSeparator(Utf8("C:/"), 2));
    EXPECT_FALSE(RawLayer::EndsWithSeparator(Utf8("C:/"), 3));
}

TEST(PathUtilities, ProfilePathsSeparateWithBackslashesEverywhere) {
    struct Row {
        const char* value;
        const char* path;
    };
    const Row rows[] = {
        {"..\\clips\\c.ini", BY_SYSTEM("..\\clips\\c.ini", "../clips/c.ini")},
        {"$(User)\\q.ini", BY_SYSTEM("$(User)\\q.ini", "$(User)/q.ini")},
        {"a/b", "a/b"},
        {"", ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BytesOf(RawLayer::ProfilePath(Utf8(row.value))), row.path) << row.value;
    }
}

TEST(PathUtilities, JoinPath) {
    struct Row {
        const char* folder;
        const char* name;
        const char* joined;
    };
    const Row rows[] = {
        {"C:\\", "Quillory", BY_SYSTEM("C:\\Quillory", "C:\\/Quillory")},
        {"C:", "Quillory", BY_SYSTEM("C:\\Quillory", "C:/Quillory")},
        {"", "Quillory", "Quillory"},
        {"a/", "b", "a/b"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BytesOf(RawLayer::JoinPath(Utf8(row.folder), Utf8(row.name))), row.joined)
            << row.folder;
    }
    const RawString wide = RawLayer::JoinPath(Utf8("C:").AsEncoding(RawEncoding::Wide), Utf8("x"));
    EXPECT_EQ(wide.Encoding(), RawEncoding::Wide);
    EXPECT_EQ(BytesOf(wide.AsEncoding(RawEncoding::Utf8)), BY_SYSTEM("C:\\x", "C:/x"));
}

TEST(PathUtilities, ResolvePathSteps) {
    struct Row {
        const char* path;
        const char* base;
        const char* resolved;
    };
    const Row rows[] = {
        {"../clip.ini", "C:\\Tools\\App", BY_SYSTEM("C:\\Tools\\clip.ini", "clip.ini")},
        {".\\a\\b", "C:\\Tools\\", BY_SYSTEM("C:\\Tools\\a\\b", "C:\\Tools\\/.\\a\\b")},
        {"../../../x", "C:\\Tools", "x"},
        {"D:x", "C:\\Tools", "D:x"},  // drive-relative, yet taken as it is
        {"\\x", "C:\\Tools", BY_SYSTEM("C:\\Tools\\\\x", "C:\\Tools/\\x")},
        {"", "C:\\Tools", ""},
        {"name", "", "name"},
        {"./.\\..\\x", "C:\\a\\b", BY_SYSTEM("C:\\a\\x", "C:\\a\\b/.\\..\\x")},
        {"a/../b", "C:\\t", BY_SYSTEM("C:\\t\\a/../b", "C:\\t/a/../b")},  // steps in the middle stay
        {"..x", "C:\\t", BY_SYSTEM("C:\\t\\..x", "C:\\t/..x")},
        {"..", "C:\\t", BY_SYSTEM("C:\\t\\..", "C:\\t/..")},
        {"\\\\srv\\x", "C:\\t", "\\\\srv\\x"},
        {"../c.ini", "/home/u/Q", BY_SYSTEM("/home/u\\c.ini", "/home/u/c.ini")},
        // A backslash in a POSIX folder's name is part of the name.
        {"../c.ini", "/tmp/a\\b/Q", BY_SYSTEM("/tmp/a\\b\\c.ini", "/tmp/a\\b/c.ini")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(BytesOf(RawLayer::ResolvePath(Utf8(row.path), Utf8(row.base))), row.resolved)
            << row.path << " against " << row.base;
    }
}

TEST(PathUtilities, ResolveProfilePath) {
    EXPECT_EQ(BytesOf(RawLayer::ResolveProfilePath(Utf8(""), Utf8("Quillory"))), "");
    EXPECT_EQ(BytesOf(RawLayer::ResolveProfilePath(Utf8("\\\\srv\\q.ini"), Utf8("Quillory"))),
              "\\\\srv\\q.ini");
    const RawString folder = RawLayer::ProgramFolder(RawEncoding::Utf8, Utf8("Quillory"));
    EXPECT_FALSE(folder.IsEmpty());
    EXPECT_EQ(BytesOf(RawLayer::ResolveProfilePath(Utf8("..\\x.ini"), Utf8("Quillory"))),
              BytesOf(RawLayer::ResolvePath(Utf8("..\\x.ini"), folder)));
}

// Every letter case of the token names the folder that is created for it.
TEST(PathUtilities, ExpandUserTokenInAnyLetterCase) {
    TestFiles::ScratchFolder scratch;
#ifndef _WIN32
    TestEnvironment::ScopedVariable config("XDG_CONFIG_HOME", scratch.RootText().c_str());
#endif
    const RawString appData = RawLayer::AppDataDirectory(RawEncoding::Utf8);
    if (appData.IsEmpty()) {
        GTEST_SKIP() << "this environment names no application-data folder";
    }
    const std::string folder = BytesOf(RawLayer::JoinPath(appData, Utf8("QuilloryPathTest")));
    for (const char* token : {"$(User)", "$(user)", "$(USER)"}) {
        const std::string path = std::string(token) + "\\Quillory.ini";
        const RawString expanded =
            RawLayer::ExpandUserToken(Utf8(path), Utf8("QuilloryPathTest"));
        EXPECT_EQ(BytesOf(expanded), folder + "\\Quillory.ini") << token;
        EXPECT_NE(RawLayer::PathAttributes(Utf8(folder)) & Platform::kAttributeDirectory, 0u);
    }
    EXPECT_EQ(BytesOf(RawLayer::ExpandUserToken(Utf8("x$(Use)"), Utf8("Q"))), "x$(Use)");
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(folder), ignored);
}

}  // namespace
