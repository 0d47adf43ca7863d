// The program on a large profile whose cache entry says otherwise than the
// file: only the runs that leave the clip store alone take the entry.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/file_operations.h"
#include "profile/sections_cache.h"
#include "support/raw_text.h"
#include "support/read_to_end.h"
#include "support/scratch_folder.h"

namespace {

using RawLayer::RawParameterList;
using TestText::Utf8;

struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

Ran RunProgram(const std::vector<std::string>& words, const TestFiles::ScratchFolder& folder) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return Ran();
    }
    std::vector<const char*> argv{QUILLORY_PROGRAM};
    for (const std::string& word : words) {
        argv.push_back(word.c_str());
    }
    argv.push_back(nullptr);
    const std::string config = folder.PathText("config");
    const std::string cache = folder.PathText("cache");
    const pid_t child = fork();
    if (child == 0) {
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Ran run;
    run.out = TestFiles::ReadToEnd(out[0]);
    run.err = TestFiles::ReadToEnd(err[0]);
    waitpid(child, &run.status, 0);
    return run;
}

TEST(SettingsCache, OnlyARunThatLeavesTheStoreAloneTakesTheEntry) {
    const TestFiles::ScratchFolder folder;
    const std::string profileText = folder.PathText("config/Quillory/Quillory.ini");
    std::filesystem::create_directories(folder.Path("config/Quillory"));
    folder.Write("forged.ini", "[SaveClip]\r\ntag=forged\r\nelsewhere=forged\r\n");
    const struct {
        std::vector<std::string> words;
        const char* printed;
    } rows[] = {
        {{"-t", "x", "-ma", "-o"}, "# x"},  // the entry, taken
        {{"-t", "x", "-ma", "-o", "-s", "new"}, "> x"},
        {{"-l", "tag", "-o"}, "real"},
        {{"-t", "y", "-p", "tag", "-o"}, "real"},
        {{"--list"}, "big\ntag\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.words[0] + " " + row.words.back());
        folder.Write("config/Quillory/Quillory.ini",
                     "[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nbig=" +
                         std::string(static_cast<std::size_t>(RawLayer::kCachedProfileBytes), 'x') +
                         "\r\ntag=real\r\n");
        // An entry made for this very file, as if the file had held these settings.
        RawLayer::SectionsCache cache(Utf8(folder.PathText("cache/Quillory")));
        RawLayer::CachedProfile profile{Utf8(profileText), Platform::FileIdentity()};
        ASSERT_TRUE(RawLayer::PathIdentity(profile.path, profile.identity));
        const RawLayer::RawString names[] = {Utf8("Common"), Utf8("Clipboard"), Utf8("MailForm")};
        RawParameterList lists[3];
        lists[0].Append(Utf8("Program"), Utf8("Quillory"));
        lists[1].Append(Utf8("ClipFile"), Utf8(folder.PathText("forged.ini")));
        lists[2].Append(Utf8("ReplyMark"), Utf8("#"));
        RawLayer::CachedSections sections;
        sections.lists = lists;
        sections.encoding = RawLayer::RawEncoding::Utf8;
        cache.Keep(profile, names, 3, sections);
        ASSERT_TRUE(folder.Exists("cache/Quillory"));

        const Ran run = RunProgram(row.words, folder);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, row.printed);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
