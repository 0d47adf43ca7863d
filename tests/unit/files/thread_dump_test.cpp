#include "files/thread_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "platform/dump_pile.h"
#include "support/by_system.h"
#include "support/raw_text.h"

using RawLayer::RawEncoding;
using RawLayer::RawString;
using RawLayer::RawThreadDump;
using RawLayer::RawThreadHook;
using TestText::BytesOf;
using TestText::Utf8;

namespace {

std::string DumpPath(const RawString& directory, const RawString& name,
                     const Platform::UtcTime& time) {
    const RawThreadDump dump(directory, name);
    const RawString path = dump.MakeDumpPath(time);
    EXPECT_EQ(path.Encoding(), directory.Encoding());
    return BytesOf(path.AsEncoding(RawEncoding::Utf8));
}

TEST(MakeDumpPath, NamesTheFileFromFolderNameAndUtcStamp) {
    const Platform::UtcTime example{2026, 12, 8, 0, 49, 2, 123};
    const std::string kName = "Quillory_Dump_20261208_004902_123.dmp";
    struct Row {
        RawString directory;
        Platform::UtcTime time;
        std::string path;
    } rows[] = {
        {Utf8("C:\\Temp\\Quillory"), example,
         BY_SYSTEM("C:\\Temp\\Quillory\\", "C:\\Temp\\Quillory/") + kName},
        {Utf8("C:\\Temp\\"), example, BY_SYSTEM("C:\\Temp\\", "C:\\Temp\\/") + kName},
        {Utf8("/tmp/Quillory/"), example, "/tmp/Quillory/" + kName},
        // Every field zero-padded to its width.
        {Utf8("D:"), {987, 1, 2, 3, 4, 5, 6},
         BY_SYSTEM("D:\\", "D:/") + std::string("Quillory_Dump_09870102_030405_006.dmp")},
        {TestText::Wide(u"C:\\\u4E00"), example,
         BY_SYSTEM("C:\\\xE4\xB8\x80\\", "C:\\\xE4\xB8\x80/") + kName},
        // 0x95 0x5C is one Shift_JIS character whose second byte looks like "\".
        {RawString::FromUnits(RawEncoding::ShiftJis, "C:\\\x95\x5C", 5), example,
         BY_SYSTEM("C:\\\xE8\xA1\xA8\\", "C:\\\xE8\xA1\xA8/") + kName},
        {RawString::FromUnits(RawEncoding::ShiftJis, "C:\\\x95\x5C\\", 6), example,
         BY_SYSTEM("C:\\\xE8\xA1\xA8\\", "C:\\\xE8\xA1\xA8\\/") + kName},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DumpPath(row.directory, Utf8("Quillory"), row.time), row.path)
            << "directory " << BytesOf(row.directory.AsEncoding(RawEncoding::Utf8));
    }
}

TEST(MakeDumpPath, WithoutAFolderThereIsNoPath) {
    const RawThreadDump dump(RawString(), Utf8("Quillory"));
    EXPECT_TRUE(dump.MakeDumpPath().IsEmpty());
}

TEST(MakeDumpPath, CurrentTimeIsUtc) {
    // The stamp is read from the fine clock; std::time may lag it by a tick,
    // so the stamp may name the second before or after the call.
    const RawThreadDump dump(Utf8("/t"), Utf8("Q"));
    const auto stampOf = [](std::chrono::system_clock::time_point at) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
        char text[32];
        std::strftime(text, sizeof text, BY_SYSTEM("/t\\Q_Dump_%Y%m%d_%H%M%S_", "/t/Q_Dump_%Y%m%d_%H%M%S_"),
                      std::gmtime(&seconds));
        return std::string(text);
    };
    const std::string before = stampOf(std::chrono::system_clock::now());
    const std::string path = BytesOf(dump.MakeDumpPath());
    const std::string after = stampOf(std::chrono::system_clock::now());
    ASSERT_EQ(path.size(), before.size() + 7);
    const std::string stamp = path.substr(0, path.size() - 7);
    EXPECT_TRUE(stamp == before || stamp == after) << path;
    EXPECT_EQ(path.substr(path.size() - 4), ".dmp");
}

TEST(DumpFolder, IsTheProgramFolderUnderTheTemporaryFolder) {
    const RawString program = Utf8("Quillory");
    EXPECT_EQ(BytesOf(RawLayer::DumpFolder(Utf8("C:\\Temp"), program)),
              BY_SYSTEM("C:\\Temp\\Quillory", "C:\\Temp/Quillory"));
    EXPECT_EQ(BytesOf(RawLayer::DumpFolder(Utf8("/var/tmp/"), program)), "/var/tmp/Quillory");
    // An unknown temporary folder gives no folder, rather than the current one.
    EXPECT_TRUE(RawLayer::DumpFolder(RawString(), program).IsEmpty());
}

class RecordingHandler : public RawThreadHook::Handler {
public:
    void HandleException(const RawLayer::RawExceptionInfo& info) override {
        ++calls;
        last = &info;
    }
    int calls = 0;
    const RawLayer::RawExceptionInfo* last = nullptr;
};

// The hook only passes the information on; any address stands for it here.
const RawLayer::RawExceptionInfo& SomeInfo() {
    static const int storage = 0;
    return *reinterpret_cast<const RawLayer::RawExceptionInfo*>(&storage);
}

// Which earlier dumps a new one pushes out of the folder; the crash tests
// show the same on disk.
TEST(DumpPile, KeepsTheNewestFiveWithTheNewOneAmongThem) {
    constexpr int kStampAt = 14;  // "Quillory_Dump_" then YYYYMMDD_HHMMSS_mmm
    constexpr int kStampLength = 19;
    auto dump = [](const char* stamp) { return "Quillory_Dump_" + std::string(stamp) + ".dmp"; };
    struct Row {
        const char* comment;
        const char* newStamp;
        std::vector<std::string> folder;
        std::vector<std::string> surplus;
    };
    const Row rows[] = {
        {"four earlier dumps and the new one: all stay", "20260101_000000_000",
         {dump("20250101_000000_000"), dump("20250102_000000_000"), dump("20250103_000000_000"),
          dump("20250104_000000_000"), dump("20260101_000000_000")},
         {}},
        {"the oldest of six earlier ones go, by stamp and not by listing order",
         "20260101_000000_000",
         {dump("20250105_000000_000"), dump("20250101_000000_999"), dump("20250104_000000_000"),
          dump("20250101_000000_000"), dump("20250103_000000_000"), dump("20250102_000000_000")},
         {dump("20250101_000000_000"), dump("20250101_000000_999")}},
        // A clock set back since: the new dump stays whatever its stamp says.
        {"a new dump older than the rest", "20000101_000000_000",
         {dump("20250101_000000_000"), dump("20250102_000000_000"), dump("20250103_000000_000"),
          dump("20250104_000000_000"), dump("20250105_000000_000")},
         {dump("20250101_000000_000")}},
        {"names that only look alike are never ours", "20260101_000000_000",
         {"Quillory_Dump_2025010x_000000_000.dmp", "Quillory_Dump_20250101-000000_000.dmp",
          "Quillory_Dump_20250101_000000_000.dmpx", "quillory_Dump_20250101_000000_000.dmp",
          "Other_Dump_20250101_000000_000.dmp", "Quillory_Dump_20250101_000000_000.txt",
          dump("20250101_000000_000"), dump("20250102_000000_000"), dump("20250103_000000_000"),
          dump("20250104_000000_000")},
         {}},
    };
    for (const Row& row : rows) {
        const std::string newName = dump(row.newStamp);
        Platform::DumpPile pile(newName.c_str(), kStampAt, kStampLength);
        for (const std::string& name : row.folder) {
            pile.Count(name.c_str());
        }
        std::vector<std::string> surplus;
        for (const std::string& name : row.folder) {
            if (pile.IsSurplus(name.c_str())) {
                surplus.push_back(name);
            }
        }
        std::sort(surplus.begin(), surplus.end());
        EXPECT_EQ(surplus, row.surplus) << row.comment;
        EXPECT_FALSE(pile.IsSurplus(newName.c_str())) << row.comment;
    }
}

TEST(RawThreadHook, DispatchReachesOnlyTheInstalledHandler) {
    RecordingHandler handler;
    RawThreadHook::Install(nullptr);
    RawThreadHook::Dispatch(SomeInfo());
    EXPECT_EQ(handler.calls, 0);

    RawThreadHook::Install(&handler);
    RawThreadHook::Dispatch(SomeInfo());
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(handler.last, &SomeInfo());
    RawThreadHook::Install(nullptr);
}

TEST(RawThreadHook, ADestroyedDumpHandlerIsNoLongerInstalled) {
    RecordingHandler other;
    {
        RawThreadDump dump(Utf8("/t"), Utf8("Q"));
        RawThreadHook::Install(&dump);
        EXPECT_EQ(RawThreadHook::Installed(), &dump);
    }
    EXPECT_EQ(RawThreadHook::Installed(), nullptr);

    RawThreadHook::Install(&other);
    { RawThreadDump unrelated(Utf8("/t"), Utf8("Q")); }
    EXPECT_EQ(RawThreadHook::Installed(), &other);
    RawThreadHook::Install(nullptr);
}

}  // namespace
