// Reading a 64 MiB file line by line in Shift_JIS, UTF-8 and UTF-16LE (lines
// delivered in UTF-8), beside iconv converting the same Shift_JIS file from
// code page 932 to UTF-8 in 64 KiB pieces. Set QUILLORY_BENCH_KEEP_FILES to a
// folder to keep the files there (for timing the iconv program on them).

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_text.h"
#include "files/line_file.h"
#include "foundation/raw_string.h"

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
namespace fs = std::filesystem;

constexpr std::size_t kFileBytes = 64u << 20;

class BenchFiles {
public:
    BenchFiles() {
        const char* keep = std::getenv("QUILLORY_BENCH_KEEP_FILES");
        keep_ = keep != nullptr && *keep != '\0';
        folder_ = keep_ ? fs::path(keep)
                        : fs::temp_directory_path() /
                              ("quillory-line-bench-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        const std::string utf8 = MakeMailText(kFileBytes);
        const RawString text = RawString::FromUnits(RawEncoding::Utf8, utf8.data(),
                                                    static_cast<std::int32_t>(utf8.size()));
        Write("utf8.txt", text);
        Write("sjis.txt", text.AsEncoding(RawEncoding::ShiftJis));
        Write("utf16le.txt", text.AsEncoding(RawEncoding::Utf16LE));
    }
    ~BenchFiles() {
        std::error_code ignored;
        if (!keep_) fs::remove_all(folder_, ignored);
    }

    std::string PathOf(const char* name) const { return (folder_ / name).string(); }

private:
    void Write(const char* name, const RawString& s) {
        std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
        if (std::string(name) == "utf16le.txt") out.write("\xFF\xFE", 2);
        out.write(reinterpret_cast<const char*>(s.Bytes()), s.Length());
    }

    fs::path folder_;
    bool keep_ = false;
};

const BenchFiles& Files() {
    static const BenchFiles files;
    return files;
}

void ReadLines(benchmark::State& state, const char* name) {
    const std::string path = Files().PathOf(name);
    const RawString rawPath = RawString::FromCString(path.c_str());
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    std::int64_t lines = 0;
    for (auto _ : state) {
        RawLayer::RawLineFile file(rawPath);
        if (!file.OpenRead()) {
            state.SkipWithError("cannot open the file");
            return;
        }
        for (const RawLayer::LineRecord* r = &file.ReadLine(); r->valid; r = &file.ReadLine()) {
            benchmark::DoNotOptimize(r->text.Bytes());
            ++lines;
        }
        file.Close();
    }
    state.SetBytesProcessed(size * state.iterations());
    state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}

void BM_ReadLinesShiftJis(benchmark::State& state) { ReadLines(state, "sjis.txt"); }
void BM_ReadLinesUtf8(benchmark::State& state) { ReadLines(state, "utf8.txt"); }
void BM_ReadLinesUtf16LE(benchmark::State& state) { ReadLines(state, "utf16le.txt"); }

void BM_IconvCp932ToUtf8(benchmark::State& state) {
    const std::string path = Files().PathOf("sjis.txt");
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    std::vector<char> in(64 << 10);
    std::vector<char> out(3 * in.size());
    for (auto _ : state) {
        iconv_t cd = iconv_open("UTF-8", "CP932");
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (cd == reinterpret_cast<iconv_t>(-1) || f == nullptr) {
            state.SkipWithError("no iconv CP932 or no file");
            return;
        }
        std::size_t carried = 0;
        for (;;) {
            const std::size_t got = std::fread(in.data() + carried, 1, in.size() - carried, f);
            if (got == 0) break;
            char* i = in.data();
            std::size_t iLeft = carried + got;
            char* o = out.data();
            std::size_t oLeft = out.size();
            iconv(cd, &i, &iLeft, &o, &oLeft);  // a character cut at the end waits (EINVAL)
            benchmark::DoNotOptimize(out.data());
            std::copy(i, i + iLeft, in.data());
            carried = iLeft;
        }
        std::fclose(f);
        iconv_close(cd);
    }
    state.SetBytesProcessed(size * state.iterations());
}

BENCHMARK(BM_ReadLinesShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinesUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLinesUtf16LE)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IconvCp932ToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
