// The crash program (crash_program.cpp) run as a child process under the
// Windows build: the minidump it leaves, and the planted dbghelp.dll that
// beside it and in its current folder must never be loaded.
#include <process.h>
#include <windows.h>
// aclapi.h needs the types of windows.h first.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/planted_dumps.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kAccessViolation = 0xC0000005;
constexpr std::uint32_t kCppException = 0x20474343;  // what GCC's runtime raises
constexpr int kAbortExitCode = 3;

// Runs the crash program with the temporary folder and the current folder
// given; returns its exit code.
std::uint32_t RunCrashProgram(const char* mode, const TestFiles::ScratchFolder& scratch) {
    const std::string temp = scratch.PathText("temp");
    const std::string marker = scratch.PathText("planted-dbghelp-loaded");
    const TestEnvironment::ScopedVariable tmp("TMP", temp.c_str());
    const TestEnvironment::ScopedVariable tempVariable("TEMP", temp.c_str());
    const TestEnvironment::ScopedVariable planted("QUILLORY_PLANTED_MARKER", marker.c_str());
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.Path("work"));
    const intptr_t code = _spawnl(_P_WAIT, QUILLORY_CRASH_PROGRAM, "crash_program", mode, nullptr);
    fs::current_path(previous);
    return static_cast<std::uint32_t>(code);
}

void PrepareFolders(const TestFiles::ScratchFolder& scratch) {
    fs::create_directories(scratch.Path("temp"));
    fs::create_directories(scratch.Path("work"));
    // The program's folder holds a planted copy already (CMake puts it there).
    fs::copy_file(fs::u8path(QUILLORY_PLANTED_DBGHELP), scratch.Path("work") / "dbghelp.dll");
}

std::uint32_t Read32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    if (at + 4 <= bytes.size()) {
        std::memcpy(&value, bytes.data() + at, 4);
    }
    return value;
}

// The exception code in the minidump's exception stream (type 6); 0 if none.
std::uint32_t DumpedExceptionCode(const std::string& dump) {
    const std::uint32_t streams = Read32(dump, 8);
    const std::uint32_t directory = Read32(dump, 12);
    for (std::uint32_t i = 0; i < streams; ++i) {
        const std::size_t entry = directory + i * 12u;
        if (Read32(dump, entry) == 6) {
            // MINIDUMP_EXCEPTION_STREAM: thread id, alignment, then the record.
            return Read32(dump, Read32(dump, entry + 8) + 8);
        }
    }
    return 0;
}

// The SIDs the DACL of path grants anything to; empty for no DACL at all
// (which would grant everyone everything).
std::vector<std::string> GrantedTo(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::string> sids;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no security information for " << path.string();
        return sids;
    }
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) ||
            header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            sids.push_back("(not an allowing entry)");
            continue;
        }
        const auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        char name[256];
        char domain[256];
        DWORD nameSize = sizeof name;
        DWORD domainSize = sizeof domain;
        SID_NAME_USE use;
        sids.push_back(LookupAccountSidA(nullptr, sid, name, &nameSize, domain, &domainSize, &use)
                           ? std::string(name)
                           : "(unknown)");
    }
    LocalFree(descriptor);
    return sids;
}

std::string UserName() {
    char name[256];
    DWORD size = sizeof name;
    return GetUserNameA(name, &size) ? std::string(name) : std::string();
}

struct CrashRow {
    const char* mode;
    std::uint32_t exitCode;
    std::uint32_t dumpedCode;
};

void PrintTo(const CrashRow& row, std::ostream* out) { *out << row.mode; }

std::string CrashName(const ::testing::TestParamInfo<CrashRow>& crash) {
    return std::string(crash.param.mode) == "throw" ? "Throw" : "NullWrite";
}

// Each crash is a test of its own so that they run side by side: Wine takes
// many seconds over a full-memory dump.
class CrashDumpRows : public ::testing::TestWithParam<CrashRow> {};

TEST_P(CrashDumpRows, LeavesAMinidumpWithTheExceptionCode) {
    const CrashRow& row = GetParam();
    TestFiles::ScratchFolder scratch;
    PrepareFolders(scratch);
    EXPECT_EQ(RunCrashProgram(row.mode, scratch), row.exitCode);

    const fs::path folder = scratch.Path("temp") / "Quillory";
    std::vector<fs::path> dumps;
    if (fs::is_directory(folder)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            dumps.push_back(entry.path());
        }
    }
    ASSERT_EQ(dumps.size(), 1u);
    static const std::regex pattern("Quillory_Dump_[0-9]{8}_[0-9]{6}_[0-9]{3}\\.dmp");
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), pattern))
        << dumps[0].filename().string();

    const std::string dump = scratch.Read("temp/Quillory/" + dumps[0].filename().string());
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    EXPECT_EQ(DumpedExceptionCode(dump), row.dumpedCode);
    EXPECT_FALSE(scratch.Exists("planted-dbghelp-loaded")) << "the planted dbghelp.dll ran";
    // The dump holds the clipboard text: the user alone may read it. (Wine
    // keeps no DACL: it reads one back from the Unix mode, with SYSTEM in it.)
    for (const fs::path& path : {folder, dumps[0]}) {
        const std::vector<std::string> granted = GrantedTo(path);
        EXPECT_NE(std::find(granted.begin(), granted.end(), UserName()), granted.end());
        for (const std::string& sid : granted) {
            EXPECT_TRUE(sid == UserName() || sid == "SYSTEM") << path.string() << ": " << sid;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashDumpRows,
    ::testing::Values(CrashRow{"null-write", kAccessViolation, kAccessViolation},
                      // The exception escapes the run: the runtime aborts after the dump.
                      CrashRow{"throw", kAbortExitCode, kCppException}),
    CrashName);

// Shows that the planted copy would be found by the ordinary search: the
// test above would notice if the guard took it.
TEST(CrashDump, ThePlantedLibraryIsWhatTheOrdinarySearchFinds) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const char* overrides = std::getenv("WINEDLLOVERRIDES");
    if (ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr &&
        (overrides == nullptr || std::strstr(overrides, "dbghelp=n") == nullptr)) {
        GTEST_SKIP() << "Wine prefers its own dbghelp unless WINEDLLOVERRIDES has dbghelp=n,b "
                        "(ctest sets it)";
    }
    TestFiles::ScratchFolder scratch;
    PrepareFolders(scratch);
    EXPECT_EQ(RunCrashProgram("plain-dbghelp", scratch), 0u);
    EXPECT_TRUE(scratch.Exists("planted-dbghelp-loaded"));
}

// The folder keeps the newest five dumps of this program, the new one
// included; whatever else lies there stays.
TEST(CrashDump, TheFolderKeepsTheFiveNewestDumps) {
    TestFiles::ScratchFolder scratch;
    PrepareFolders(scratch);
    fs::create_directories(scratch.Path("temp/Quillory"));
    const TestFiles::PlantedDumps planted;
    planted.Plant(scratch, "temp/Quillory");
    EXPECT_EQ(RunCrashProgram("null-write", scratch), kAccessViolation);

    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.Path("temp/Quillory"))) {
        names.push_back(entry.path().filename().string());
    }
    const std::vector<std::string> expected = planted.Kept();
    ASSERT_EQ(names.size(), expected.size() + 1);
    std::vector<std::string> kept;
    for (const std::string& name : names) {
        if (scratch.Read("temp/Quillory/" + name).substr(0, 4) != "MDMP") {
            kept.push_back(name);
        }
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, expected);
}

TEST(CrashDump, NothingIsWrittenWithoutACrash) {
    TestFiles::ScratchFolder scratch;
    PrepareFolders(scratch);
    EXPECT_EQ(RunCrashProgram("clean", scratch), 0u);
    EXPECT_FALSE(scratch.Exists("temp/Quillory"));
}

}  // namespace
