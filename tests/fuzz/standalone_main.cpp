// Runs a fuzz target without libFuzzer: every file of the seed corpus given on
// the command line, then deterministic pseudo-random inputs (some built from
// scratch, some mutated from the seeds) for a bounded time. Any failure ends
// the program through abort or a sanitizer report; the input that was running
// is then printed and written to a file so it can go into the corpus.
//
//   <target> [--runs=N] [--seconds=S] <corpus dir or file>...

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QUILLORY_HAVE_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QUILLORY_HAVE_SANITIZER 1
#endif
#endif
#ifdef QUILLORY_HAVE_SANITIZER
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::string g_current_name;
std::string g_failing_file = "fuzz-failing-input";
std::vector<std::uint8_t> g_current;

void WriteAll(int fd, const char* text, std::size_t n) {
    while (n > 0) {
        const ssize_t written = write(fd, text, n);
        if (written <= 0)
            return;
        text += written;
        n -= static_cast<std::size_t>(written);
    }
}

// Only async-signal-safe calls: it also runs from a signal handler.
void ReportCurrent() {
    static const char hex[] = "0123456789abcdef";
    const char* head = "\n== failing input: ";
    WriteAll(2, head, std::strlen(head));
    WriteAll(2, g_current_name.data(), g_current_name.size());
    WriteAll(2, "\n== bytes:", 10);
    for (std::uint8_t b : g_current) {
        const char piece[3] = {' ', hex[b >> 4], hex[b & 15]};
        WriteAll(2, piece, 3);
    }
    WriteAll(2, "\n", 1);
    const int fd = open(g_failing_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        WriteAll(fd, reinterpret_cast<const char*>(g_current.data()), g_current.size());
        close(fd);
        const char* saved = "== written to ";
        WriteAll(2, saved, std::strlen(saved));
        WriteAll(2, g_failing_file.data(), g_failing_file.size());
        const char* where = " in the working directory\n";
        WriteAll(2, where, std::strlen(where));
    }
}

extern "C" void OnSignal(int signal) {
    ReportCurrent();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Run(const std::string& name, std::vector<std::uint8_t> input) {
    g_current_name = name;
    g_current = std::move(input);
    // A heap copy of the exact size, so reads past the end are caught.
    std::unique_ptr<std::uint8_t[]> copy(
        new std::uint8_t[g_current.empty() ? 1 : g_current.size()]);
    std::copy(g_current.begin(), g_current.end(), copy.get());
    LLVMFuzzerTestOneInput(g_current.empty() ? nullptr : copy.get(), g_current.size());
}

// splitmix64: fixed seed, so every run tries the same inputs.
class Random {
public:
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }

private:
    std::uint64_t state_ = 0x51A7E5EEDULL;
};

// Pieces the targets react to: selectors, letters of each class, blanks, line
// breaks, quotes and dashes, marks, kana and full-width forms, broken UTF-8.
const char* const kPieces[] = {
    "a",
    "Z",
    "q",
    "M",
    "0",
    "9",
    "_",
    "-",
    "'",
    " ",
    "\t",
    "\r",
    "\n",
    "\r\n",
    "\r\r\n",
    "\"",
    ">",
    "> ",
    ">>",
    "|",
    ":",
    "#",
    "~",
    "\x7f",
    "\x01",
    "\x1b",
    "\xEF\xBC\x9E",  // full-width >
    "\xEF\xBC\xA1",  // full-width A
    "\xEF\xBD\x81",  // full-width a
    "\xEF\xBD\xB6",
    "\xEF\xBE\x9E",
    "\xEF\xBE\x9F",
    "\xEF\xBD\xA5",
    "\xEF\xBD\xB0",
    "\xE3\x81\x8C",
    "\xE3\x81\x82",
    "\xE3\x82\x94",
    "\xE3\x80\x81",
    "\xE3\x82\x9B",
    "\xE3\x82\xAB",
    "\xE3\x83\xB7",
    "\xE3\x83\xBA",
    "\xE3\x83\xBB",
    "\xE3\x83\xBC",
    "\xE6\x97\xA5",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "\xE3\x81",
    "\xEF",
    "\x80",
    "\xC0\xAF",
    "\xED\xA0\x80",
    "\xF8\x88\x80\x80\x80",
    "\xFE",
    "+",
    "+AGE-",
    "+-",
    "\x81\x40",
    "\x82\xA0",
    "\x8E\xB6",
    "\xA4\xA2",
    "\x00",
};

std::vector<std::uint8_t> Fresh(Random& random) {
    std::vector<std::uint8_t> input;
    const std::size_t pieces = random.Below(random.Below(4) == 0 ? 200 : 24);
    for (std::size_t i = 0; i < pieces; ++i) {
        if (random.Below(5) == 0) {
            input.push_back(static_cast<std::uint8_t>(random.Next()));
            continue;
        }
        const char* piece = kPieces[random.Below(std::size(kPieces))];
        const std::size_t n = std::max<std::size_t>(1, std::strlen(piece));  // "\x00" is one byte
        const std::size_t repeat = random.Below(8) == 0 ? 1 + random.Below(40) : 1;
        for (std::size_t r = 0; r < repeat; ++r)
            input.insert(input.end(), piece, piece + n);
    }
    return input;
}

std::vector<std::uint8_t> Mutated(Random& random, std::vector<std::uint8_t> input) {
    const std::size_t edits = 1 + random.Below(4);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = random.Below(input.size() + 1);
        switch (random.Below(4)) {
            case 0:  // flip a byte
                if (at < input.size())
                    input[at] = static_cast<std::uint8_t>(random.Next());
                break;
            case 1:  // cut
                input.resize(at);
                break;
            case 2: {  // insert a piece
                const char* piece = kPieces[random.Below(std::size(kPieces))];
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), piece,
                             piece + std::max<std::size_t>(1, std::strlen(piece)));
                break;
            }
            default:  // drop a byte
                if (at < input.size())
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                break;
        }
    }
    return input;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 200000;
    double seconds = 1.5;
    std::vector<std::filesystem::path> seedFiles;
    g_failing_file = std::filesystem::path(argv[0]).filename().string() + "-failing-input";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 7, nullptr, 10);
        } else if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::strtod(arg.c_str() + 10, nullptr);
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file())
                    seedFiles.push_back(entry.path());
            }
        } else if (std::filesystem::is_regular_file(arg)) {
            seedFiles.emplace_back(arg);
        } else {
            std::fprintf(stderr, "no such corpus: %s\n", arg.c_str());
            return 2;
        }
    }
    std::sort(seedFiles.begin(), seedFiles.end());

    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, OnSignal);
#ifdef QUILLORY_HAVE_SANITIZER
    __sanitizer_set_death_callback(ReportCurrent);
#endif

    std::vector<std::vector<std::uint8_t>> seeds;
    for (const auto& path : seedFiles) {
        seeds.push_back(ReadFile(path));
        Run(path.filename().string(), seeds.back());
    }

    Random random;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    long done = 0;
    for (; done < runs; ++done) {
        if (done % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
            break;
        std::vector<std::uint8_t> input = !seeds.empty() && random.Below(2) == 0
                                              ? Mutated(random, seeds[random.Below(seeds.size())])
                                              : Fresh(random);
        Run("generated input " + std::to_string(done), std::move(input));
    }
    std::printf("%zu seed files and %ld generated inputs passed\n", seedFiles.size(), done);
    return 0;
}
