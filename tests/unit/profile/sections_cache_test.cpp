#include "profile/sections_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "files/file_operations.h"
#include "profile/profile_file.h"
#include "support/fault_file_system.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

using RawLayer::CachedProfile;
using RawLayer::CachedSections;
using RawLayer::ProfileFile;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawString;
using RawLayer::SectionsCache;
using TestFiles::FaultCall;
using TestFiles::FaultFileSystem;
using TestFiles::ScratchFolder;
using TestText::Utf8;

const RawString kNames[] = {Utf8("Common"), Utf8("Clipboard"), Utf8("MailForm")};
constexpr int kCount = 3;

// A clock a minute ahead: every profile counts as settled.
std::int64_t Later() {
    return Platform::FileTimeNow() + 60 * Platform::FileTimeUnitsPerSecond();
}

// A profile over the size from which it is cached, its settings before and
// after a large clip: sections count wherever they stand.
std::string Large(const std::string& settings) {
    return "[Common]\r\nProgram=Quillory\r\n[SaveClip]\r\nbig=" +
           std::string(static_cast<std::size_t>(RawLayer::kCachedProfileBytes), 'x') + "\r\n" +
           settings;
}

const std::string kSettings =
    "[Clipboard]\r\nMaxLength = 100\r\n[MailForm]\r\nReplyMark=\xEF\xBC\x9E\r\n"
    "OtherMark= # ,\t%\r\nWrapColumn=30\r\n";

std::string Shown(const RawString& text) {
    std::string shown = std::to_string(static_cast<int>(text.Encoding())) + ":";
    const std::size_t bytes =
        static_cast<std::size_t>(text.Length()) * (text.Encoding() == RawEncoding::Wide ? 2 : 1);
    return shown.append(static_cast<const char*>(text.Data()), bytes);
}

struct Loaded {
    std::string lists;     // every list, with the encodings of its strings and of the file
    bool scanned = false;  // the profile's bytes were read
};

// LoadSections of the settings, through cache unless nullptr.
Loaded Load(SectionsCache* cache, const RawString& path) {
    FaultFileSystem faults;
    ProfileFile profile(path);
    profile.sectionsCache = cache;
    RawParameterList lists[kCount];
    RawLayer::LoadSections(profile, kNames, lists, kCount);
    Loaded loaded;
    for (const RawParameterList& list : lists) {
        loaded.lists += "[";
        for (const RawLayer::RawParameterUnit& unit : list) {
            loaded.lists += Shown(unit.name) + "=" + Shown(unit.value) + "|";
        }
        loaded.lists += "]";
    }
    loaded.lists += std::to_string(static_cast<int>(profile.encoding)) + "," +
                    std::to_string(static_cast<int>(profile.bomKind));
    // An entry is read in two reads; the profile takes one for every 64 KiB.
    loaded.scanned = faults.Calls(FaultCall::Read) > 2;
    return loaded;
}

// The lists a scan gives, and that the cache gives the same on the next load.
std::string ExpectCachedAsScanned(SectionsCache& cache, const RawString& path) {
    const Loaded scan = Load(nullptr, path);
    EXPECT_TRUE(scan.scanned);
    const Loaded first = Load(&cache, path);
    EXPECT_TRUE(first.scanned);
    EXPECT_EQ(first.lists, scan.lists);
    const Loaded hit = Load(&cache, path);
    EXPECT_FALSE(hit.scanned) << "no entry was made";
    EXPECT_EQ(hit.lists, scan.lists);
    return scan.lists;
}

std::string Utf16Le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

TEST(SectionsCache, AHitGivesWhatTheScanGave) {
    const struct {
        const char* name;
        std::string content;
    } rows[] = {
        {"UTF-8", Large(kSettings)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + Large(kSettings)},
        // Read through the line reader, into strings of another encoding.
        {"UTF-16 with its mark", Utf16Le(Large("[MailForm]\r\nReplyMark=|\r\nWrapColumn=30\r\n"))},
        {"Shift_JIS", Large("[MailForm]\r\nReplyMark=\x81\x84\r\nOtherMark=\x83\x41,\x83\x43\r\n")},
        // Every section of a name counts, in any letter case, keys repeated.
        {"repeated", Large("[mailform]\r\nA=1\r\n[SaveClip]\r\nb=2\r\n[MailForm]\r\nA=3\r\n"
                           "[Common]\r\nConfigFile=\r\n")},
        {"no settings", Large("")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchFolder folder;
        SectionsCache cache(folder.PathOf("cache"));
        cache.now = &Later;
        folder.Write("p.ini", row.content);
        ExpectCachedAsScanned(cache, folder.PathOf("p.ini"));
    }
}

// Each field of what an entry was made for, changed alone, makes it none.
TEST(SectionsCache, AnEntryCountsForTheVeryFileItWasMadeFor) {
    const ScratchFolder folder;
    SectionsCache cache(folder.PathOf("cache"));
    RawParameterList made[kCount];
    made[1].Append(Utf8("MaxLength"), Utf8("5"));
    CachedSections kept;
    kept.lists = made;
    kept.encoding = RawEncoding::Utf8;
    CachedProfile original{folder.PathOf("p.ini"), Platform::FileIdentity{1, 2, 3, 4, 5}};
    cache.Keep(original, kNames, kCount, kept);
    const std::function<void(CachedProfile&)> changes[] = {
        [](CachedProfile& p) { p.identity.volume += 1; },
        [](CachedProfile& p) { p.identity.index += 1; },
        [](CachedProfile& p) { p.identity.size += 1; },
        [](CachedProfile& p) { p.identity.modified += 1; },
        [](CachedProfile& p) { p.identity.changed += 1; },
        // Another path whose entry file is this one's (a hash may be shared).
        [&](CachedProfile& p) {
            p.path = folder.PathOf("q.ini");
            fs::copy_file(fs::u8path(TestText::BytesOf(cache.EntryFile(original.path))),
                          fs::u8path(TestText::BytesOf(cache.EntryFile(p.path))),
                          fs::copy_options::overwrite_existing);
        },
    };
    int row = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(row++);
        CachedProfile other = original;
        change(other);
        RawParameterList found[kCount];
        CachedSections sections;
        sections.lists = found;
        EXPECT_FALSE(cache.Find(other, kNames, kCount, sections));
        EXPECT_TRUE(found[1].IsEmpty());
    }
    // Asked for other sections, the entry is none either.
    RawParameterList found[kCount];
    CachedSections sections;
    sections.lists = found;
    EXPECT_FALSE(cache.Find(original, kNames + 1, kCount - 1, sections));
    ASSERT_TRUE(cache.Find(original, kNames, kCount, sections));
    EXPECT_EQ(TestText::BytesOf(found[1].ValueOr(Utf8("MaxLength"), Utf8(""))), "5");
}

// Edits of a cached profile, each seen, read and cached anew.
TEST(SectionsCache, AChangedProfileIsReadAgain) {
    const ScratchFolder folder;
    const std::string path = folder.PathText("p.ini");
    const std::string edited = kSettings + "[MailForm]\r\nWrapColumn=31\r\n";
    const struct {
        const char* name;
        std::function<void()> change;
    } rows[] = {
#ifndef _WIN32
        // The same size and times: only the status change tells.
        {"written in place",
         [&] {
             struct stat before;
             ASSERT_EQ(stat(path.c_str(), &before), 0);
             const std::string content = folder.Read("p.ini");
             const std::size_t at = content.rfind("=30");
             const int fd = open(path.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "=29", 3, static_cast<off_t>(at)), 3);
             close(fd);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
#endif
        {"replaced by a rename",
         [&] {
             folder.Write("p.new", Large(edited));
             fs::last_write_time(folder.Path("p.new"), fs::last_write_time(folder.Path("p.ini")));
             fs::rename(folder.Path("p.new"), folder.Path("p.ini"));
         }},
        {"cut short", [&] { fs::resize_file(folder.Path("p.ini"), fs::file_size(path) - 6); }},
        {"grown", [&] { folder.Write("p.ini", Large(edited)); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SectionsCache cache(folder.PathOf("cache"));
        cache.now = &Later;
        folder.Write("p.ini", Large(kSettings + "// pad\r\n"));
        const std::string before = ExpectCachedAsScanned(cache, folder.PathOf("p.ini"));
        row.change();
        const Loaded after = Load(&cache, folder.PathOf("p.ini"));
        EXPECT_TRUE(after.scanned);
        EXPECT_EQ(after.lists, Load(nullptr, folder.PathOf("p.ini")).lists);
        EXPECT_FALSE(Load(&cache, folder.PathOf("p.ini")).scanned);
    }
}

// A profile changed within the margin before its scan could be changed again
// with the same times: it is read, not cached, until it has settled.
TEST(SectionsCache, OnlyAProfileThatSettledAndWasReadToItsEndIsCached) {
    const ScratchFolder folder;
    const RawString path = folder.PathOf("p.ini");
    {
        SectionsCache cache(folder.PathOf("cache"));
        folder.Write("p.ini", Large(kSettings));
        EXPECT_TRUE(Load(&cache, path).scanned);
        EXPECT_TRUE(Load(&cache, path).scanned);
        EXPECT_FALSE(fs::exists(folder.Path("cache")));
    }
    SectionsCache cache(folder.PathOf("cache"));
    cache.now = &Later;
    {
        // A read that fails part-way.
        FaultFileSystem faults;
        faults.Fail(FaultCall::Read, Platform::FileError::Other, 3);
        ProfileFile profile(path);
        profile.sectionsCache = &cache;
        RawParameterList lists[kCount];
        RawLayer::LoadSections(profile, kNames, lists, kCount);
    }
    EXPECT_TRUE(Load(&cache, path).scanned);
    EXPECT_FALSE(Load(&cache, path).scanned);
    // Below the size, the cache is not looked at: no entry file is opened.
    folder.Write("small.ini", "[Common]\r\nProgram=Quillory\r\n" + kSettings);
    FaultFileSystem faults;
    faults.Fail(FaultCall::Open, Platform::FileError::Other, 2, -1);
    ProfileFile profile(folder.PathOf("small.ini"));
    profile.sectionsCache = &cache;
    RawParameterList lists[kCount];
    EXPECT_TRUE(RawLayer::LoadSections(profile, kNames, lists, kCount));
    EXPECT_EQ(faults.Calls(FaultCall::Open), 1);
    EXPECT_FALSE(fs::exists(TestText::BytesOf(cache.EntryFile(profile.path))));
}

// What is at an entry's name and is no entry of this file is passed over:
// the profile is read, and a whole entry of the user's takes that place.
TEST(SectionsCache, AnEntryFileThatIsNoneOfOursIsIgnoredAndReplaced) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& entry, const fs::path& elsewhere)> spoil;
    };
    const auto change = [](const fs::path& entry, std::size_t at, char by) {
        std::string bytes;
        {
            std::ifstream in(entry, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        bytes[at == std::string::npos ? bytes.size() - 1 : at] ^= by;
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << bytes;
    };
    const Row rows[] = {
        {"torn",
         [](const fs::path& e, const fs::path&) { fs::resize_file(e, fs::file_size(e) / 2); }},
        {"empty", [](const fs::path& e, const fs::path&) { fs::resize_file(e, 0); }},
        {"garbled", [&](const fs::path& e, const fs::path&) { change(e, std::string::npos, 1); }},
        {"another magic", [&](const fs::path& e, const fs::path&) { change(e, 0, 0x20); }},
        {"another version", [&](const fs::path& e, const fs::path&) { change(e, 8, 2); }},
        {"longer",
         [](const fs::path& e, const fs::path&) {
             std::ofstream(e, std::ios::binary | std::ios::app) << "x";
         }},
#ifndef _WIN32
        // A whole entry that a link leads to is not read through the link.
        {"a link",
         [](const fs::path& e, const fs::path& elsewhere) {
             fs::rename(e, elsewhere);
             fs::create_symlink(elsewhere, e);
         }},
        {"another user's",
         [](const fs::path& e, const fs::path&) {
             if (geteuid() == 0) {
                 ASSERT_EQ(chown(e.c_str(), 12345, 12345), 0);
             }
         }},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
#ifndef _WIN32
        if (std::string(row.name) == "another user's" && geteuid() != 0) {
            continue;  // only root can give a file away; told below
        }
#endif
        const ScratchFolder folder;
        SectionsCache cache(folder.PathOf("cache"));
        cache.now = &Later;
        folder.Write("p.ini", Large(kSettings));
        const std::string lists = ExpectCachedAsScanned(cache, folder.PathOf("p.ini"));
        const fs::path entry =
            fs::u8path(TestText::BytesOf(cache.EntryFile(folder.PathOf("p.ini"))));
        row.spoil(entry, folder.Path("elsewhere"));
        const std::string elsewhere = folder.Read("elsewhere");
        const Loaded spoilt = Load(&cache, folder.PathOf("p.ini"));
        EXPECT_TRUE(spoilt.scanned);
        EXPECT_EQ(spoilt.lists, lists);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        EXPECT_EQ(folder.Read("elsewhere"), elsewhere) << "written through a link";
        const Loaded again = Load(&cache, folder.PathOf("p.ini"));
        EXPECT_FALSE(again.scanned);
        EXPECT_EQ(again.lists, lists);
#ifndef _WIN32
        struct stat info;
        ASSERT_EQ(lstat(entry.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    }
#ifndef _WIN32
    if (geteuid() != 0) {
        GTEST_SKIP() << "the row of another user's file needs root to make one";
    }
#endif
}

// A cache folder that cannot be made costs the scan, and nothing else.
TEST(SectionsCache, WithoutAUsableFolderEveryLoadReads) {
    const ScratchFolder folder;
    folder.Write("p.ini", Large(kSettings));
    folder.Write("file", "not a folder");
    const std::string lists = Load(nullptr, folder.PathOf("p.ini")).lists;
    for (const char* place : {"file", "file/cache", ""}) {
        SCOPED_TRACE(place);
        SectionsCache cache(*place != '\0' ? folder.PathOf(place) : RawString());
        cache.now = &Later;
        for (int run = 0; run < 2; ++run) {
            const Loaded loaded = Load(&cache, folder.PathOf("p.ini"));
            EXPECT_TRUE(loaded.scanned);
            EXPECT_EQ(loaded.lists, lists);
        }
        EXPECT_EQ(folder.Read("file"), "not a folder");
    }
}

// A run that stores holds its profile and reads it under the lock: an entry,
// even one that would be taken, is not looked at.
TEST(SectionsCache, AHeldProfileIsReadWhatEverTheCacheHolds) {
    const ScratchFolder folder;
    const RawString path = folder.PathOf("p.ini");
    folder.Write("p.ini", Large(kSettings));
    SectionsCache cache(folder.PathOf("cache"));
    CachedProfile profile{path, Platform::FileIdentity()};
    ASSERT_TRUE(RawLayer::PathIdentity(path, profile.identity));
    RawParameterList made[kCount];
    made[2].Append(Utf8("ReplyMark"), Utf8("cached"));
    CachedSections kept;
    kept.lists = made;
    kept.encoding = RawEncoding::Utf8;
    cache.Keep(profile, kNames, kCount, kept);
    const std::string scanned = Load(nullptr, path).lists;
    EXPECT_NE(Load(&cache, path).lists, scanned);
    ASSERT_TRUE(RawLayer::HoldProfile(path));
    EXPECT_EQ(Load(&cache, path).lists, scanned);
    RawLayer::ReleaseProfile();
}

}  // namespace
