// Shows under Windows (or Wine) that no clip is ever lost and the profile is
// never missing: runs of Quillory.exe that store clips are ended with
// TerminateProcess at random moments (kills), or store at the same time
// (load); after each round the profile beside the program is read back.
//
//   store_stress PROGRAM WORK-FOLDER kills|load [ROUNDS] [SEED]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::string kFirst = "[Common]\r\nProgram=Quillory\r\n\r\n";
constexpr DWORD kKilledCode = 99;

// A path as Wine's programs take it: a POSIX one lies on drive Z:.
std::wstring WindowsPath(const std::wstring& path) {
    std::wstring result = path;
    if (!result.empty() && result[0] == L'/') {
        result = L"Z:" + result;
    }
    for (wchar_t& unit : result) {
        if (unit == L'/') {
            unit = L'\\';
        }
    }
    return result;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

struct Failure {
    std::string what;
};

class Folder {
public:
    Folder(const std::wstring& program, const std::wstring& folder) : folder_(folder) {
        CreateDirectoryW(folder_.c_str(), nullptr);
        // What an earlier run left goes: the counts of temporaries start at none.
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                    DeleteFileW((folder_ + L"\\" + found.cFileName).c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        program_ = folder_ + L"\\Quillory.exe";
        if (!CopyFileW(program.c_str(), program_.c_str(), FALSE)) {
            throw Failure{"cannot copy the program into the work folder"};
        }
        profile_ = folder_ + L"\\Quillory.ini";
    }

    void WriteProfile(const std::string& bytes) const {
        std::ofstream out(profile_.c_str(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // The clips of the profile's SaveClip section (tags in small letters).
    std::map<std::string, std::string> Clips() const {
        if (GetFileAttributesW(profile_.c_str()) == INVALID_FILE_ATTRIBUTES) {
            throw Failure{"the profile is missing"};
        }
        std::ifstream in(profile_.c_str(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (data.compare(0, kFirst.size() - 2, kFirst, 0, kFirst.size() - 2) != 0) {
            throw Failure{"the profile lost its settings"};
        }
        std::map<std::string, std::string> clips;
        bool inClips = false;
        for (std::size_t at = 0; at < data.size();) {
            std::size_t end = data.find("\r\n", at);
            if (end == std::string::npos) {
                end = data.size();
            }
            const std::string line = data.substr(at, end - at);
            at = end + 2;
            if (!line.empty() && line[0] == '[') {
                inClips = line == "[SaveClip]";
            } else if (inClips && !line.empty()) {
                const std::size_t equals = line.find('=');
                clips.emplace(line.substr(0, equals), line.substr(equals + 1));
            }
        }
        return clips;
    }

    // Files of the folder that a store may leave behind: "*.tmp", Wine's "rf*.tmp" among them.
    int Temporaries() const {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((folder_ + L"\\*.tmp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) {
            return 0;
        }
        int count = 0;
        do {
            ++count;
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return count;
    }

    HANDLE Start(const std::wstring& arguments) const {
        std::wstring line = L"\"" + program_ + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // Wine refuses a start now and then on a busy machine; the next one goes.
        for (int attempt = 0; !CreateProcessW(program_.c_str(), &line[0], nullptr, nullptr, FALSE,
                                              0, nullptr, folder_.c_str(), &startup, &process);
             ++attempt) {
            if (attempt == 5) {
                throw Failure{"cannot start the program (error " + std::to_string(GetLastError()) +
                              ")"};
            }
            Sleep(200);
        }
        CloseHandle(process.hThread);
        return process.hProcess;
    }

    HANDLE StartStore(const std::string& tag, const std::string& text) const {
        return Start(L"-t " + Wide(text) + L" -s " + Wide(tag));
    }

    std::wstring PathOf(const wchar_t* name) const { return folder_ + L"\\" + name; }

private:
    std::wstring folder_;
    std::wstring program_;
    std::wstring profile_;
};

DWORD Finish(HANDLE process) {
    if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process, kKilledCode);
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        throw Failure{"a run took over a minute"};
    }
    DWORD code = 1;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

std::string Text(std::mt19937& random, int size) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text;
    for (int i = 0; i < size; ++i) {
        text += kLetters[random() % (sizeof kLetters - 1)];
    }
    return text;
}

std::string Tag(const char* prefix, int number) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "%s%05d", prefix, number);
    return tag;
}

void CheckKept(const Folder& folder, const std::map<std::string, std::string>& expected,
               const std::string& skip, int round) {
    const std::map<std::string, std::string> now = folder.Clips();
    for (const auto& clip : expected) {
        if (clip.first == skip) {
            continue;
        }
        const auto found = now.find(clip.first);
        if (found == now.end() || found->second != clip.second) {
            throw Failure{"round " + std::to_string(round) + ": clip " + clip.first + " lost or changed"};
        }
    }
}

void Kills(const Folder& folder, int rounds, std::mt19937& random) {
    constexpr int kClips = 40000;  // about 4 MB
    std::map<std::string, std::string> expected;
    std::string bytes = kFirst + "[SaveClip]\r\n";
    for (int i = 0; i < kClips; ++i) {
        const std::string tag = Tag("clip", i);
        expected[tag] = Text(random, 90);
        bytes += tag + "=" + expected[tag] + "\r\n";
    }
    folder.WriteProfile(bytes + "\r\n");

    const DWORD started = GetTickCount();
    for (int i = 0; i < 3; ++i) {
        if (Finish(folder.StartStore("warm", "x")) != 0) {
            throw Failure{"a store failed"};
        }
    }
    expected["warm"] = "x";
    double span = (GetTickCount() - started) / 3.0 * 1.2;

    int killed = 0;
    int finished = 0;
    for (int i = 1; killed < rounds; ++i) {
        if (i > 4 * rounds) {
            throw Failure{"only " + std::to_string(killed) + " runs could be killed before they ended"};
        }
        const std::string tag = i % 2 ? Tag("clip", static_cast<int>(random() % kClips)) : Tag("new", i);
        const std::string text = Text(random, 1 + static_cast<int>(random() % 200));
        const auto old = expected.find(tag);
        const std::string before = old == expected.end() ? std::string() : old->second;
        const HANDLE process = folder.StartStore(tag, text);
        Sleep(static_cast<DWORD>(std::uniform_real_distribution<double>(0, span)(random)));
        TerminateProcess(process, kKilledCode);
        const DWORD code = Finish(process);
        if (code != 0 && code != kKilledCode) {
            throw Failure{"round " + std::to_string(i) + ": the store failed with exit " + std::to_string(code)};
        }
        CheckKept(folder, expected, tag, i);
        const std::map<std::string, std::string> now = folder.Clips();
        const auto found = now.find(tag);
        const std::string after = found == now.end() ? std::string() : found->second;
        if (code == 0) {
            ++finished;
            span *= 0.9;
            if (after != text) {
                throw Failure{"round " + std::to_string(i) + ": a finished store is missing"};
            }
        } else if (after != before && after != text) {
            throw Failure{"round " + std::to_string(i) + ": the interrupted clip is neither old nor new"};
        } else {
            ++killed;
            span *= 1.02;
        }
        if (found != now.end()) {
            expected[tag] = after;
        }
    }
    // The next run after the last kill loads a clip as the user would.
    const std::string tag = Tag("clip", 1);
    if (Finish(folder.Start(L"-l " + Wide(tag) + L" -o out.txt")) != 0) {
        throw Failure{"the load after the kills failed"};
    }
    std::ifstream in(folder.PathOf(L"out.txt").c_str(), std::ios::binary);
    const std::string loaded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (loaded != expected[tag]) {
        throw Failure{"the load after the kills gave another text"};
    }
    if (Finish(folder.StartStore("last", "x")) != 0 || folder.Temporaries() != 0) {
        throw Failure{"a temporary file is left after a finished store"};
    }
    std::printf("kills: %d runs ended by TerminateProcess, %d finished first; every clip kept\n",
                killed, finished);
}

void Load(const Folder& folder, int rounds, std::mt19937& random) {
    constexpr int kRuns = 32;
    folder.WriteProfile(kFirst);
    std::map<std::string, std::string> expected;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::pair<std::string, HANDLE>> runs;
        for (int run = 0; run < kRuns; ++run) {
            const std::string tag = Tag("tag", run);
            expected[tag] = Text(random, 40);
            runs.emplace_back(tag, folder.StartStore(tag, expected[tag]));
        }
        for (const auto& run : runs) {
            const DWORD code = Finish(run.second);
            if (code != 0) {
                throw Failure{"round " + std::to_string(round) + ": the store of " + run.first +
                              " failed with exit " + std::to_string(code)};
            }
        }
        CheckKept(folder, expected, std::string(), round);
        if (folder.Temporaries() != 0) {
            throw Failure{"round " + std::to_string(round) + ": a temporary file is left"};
        }
    }
    std::printf("load: %d runs at once x %d rounds, every clip landed\n", kRuns, rounds);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: store_stress PROGRAM WORK-FOLDER kills|load [ROUNDS] [SEED]\n");
        return 2;
    }
    const std::wstring mode = argv[3];
    const int rounds = argc > 4 ? _wtoi(argv[4]) : (mode == L"kills" ? 300 : 20);
    const unsigned seed = argc > 5 ? static_cast<unsigned>(_wtoi(argv[5])) : std::random_device()();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    try {
        const Folder folder(WindowsPath(argv[1]), WindowsPath(argv[2]));
        if (mode == L"kills") {
            Kills(folder, rounds, random);
        } else {
            Load(folder, rounds, random);
        }
    } catch (const Failure& failure) {
        std::printf("FAIL: %s\n", failure.what.c_str());
        return 1;
    }
    return 0;
}
