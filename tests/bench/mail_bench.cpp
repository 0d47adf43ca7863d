#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "bench/bench_text.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "transform/mail_options.h"
#include "transform/mail_settings.h"
#include "support/raw_text.h"

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::Utf8;

const Quillory::MailSettings& BenchSettings() {
    static const Quillory::MailSettings settings = [] {
        RawLayer::RawStringList marks;
        marks.Append(Utf8("＞"));
        marks.Append(Utf8(">"));
        return Quillory::MakeMailSettings(Utf8(">"), 1, 70, marks);
    }();
    return settings;
}

void RunMailOption(benchmark::State& state, const RawString& text, const char* option) {
    const RawString name = Utf8(option);
    for (auto _ : state) {
        RawString result = Quillory::ApplyMailOption(text, name, BenchSettings());
        benchmark::DoNotOptimize(result.Bytes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}

void BM_MailOption(benchmark::State& state, const char* option) {
    static const RawString text = Utf8(MakeMailText(4u << 20));
    RunMailOption(state, text, option);
}
BENCHMARK_CAPTURE(BM_MailOption, ms, "ms")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailOption, ma, "ma")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailOption, md, "md")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailOption, mx, "mx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailOption, mr, "mr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MailOption, mw, "mw")->Unit(benchmark::kMillisecond);

// The two re-wraps on the same 64 MiB of mail, run one after the other, so
// that their ratio is taken on a machine in one state.
void BM_RewrapRatio64MiB(benchmark::State& state) {
    static const RawString text = Utf8(MakeMailText(64u << 20));
    const RawString mr = Utf8("mr");
    const RawString mw = Utf8("mw");
    double mrSeconds = 0;
    double mwSeconds = 0;
    for (auto _ : state) {
        for (const RawString* name : {&mr, &mw}) {
            const auto start = std::chrono::steady_clock::now();
            RawString result = Quillory::ApplyMailOption(text, *name, BenchSettings());
            benchmark::DoNotOptimize(result.Bytes());
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            (name == &mr ? mrSeconds : mwSeconds) += took.count();
        }
    }
    state.counters["mw_over_mr"] = mwSeconds / mrSeconds;
    state.counters["mr_ms"] = mrSeconds * 1000 / static_cast<double>(state.iterations());
    state.counters["mw_ms"] = mwSeconds * 1000 / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length() * 2);
}
BENCHMARK(BM_RewrapRatio64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// One quoted paragraph without any line break: the re-wrap must stay linear in
// its length, so 16 MiB should cost about 16 times 1 MiB.
std::string OneParagraph(std::size_t bytes) {
    static const std::string pattern = "> abc あいう ｶﾞｷﾞ defgh 日本語。";
    std::string text = pattern;
    while (text.size() + pattern.size() - 2 <= bytes)
        text.append(pattern, 2, std::string::npos);
    text.append(bytes - text.size(), 'x');
    return text;
}

void BM_ReflowOneParagraph(benchmark::State& state) {
    const RawString text = Utf8(OneParagraph(static_cast<std::size_t>(state.range(0))));
    RunMailOption(state, text, "mr");
}
BENCHMARK(BM_ReflowOneParagraph)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_WordWrapOneParagraph(benchmark::State& state) {
    const RawString text = Utf8(OneParagraph(static_cast<std::size_t>(state.range(0))));
    RunMailOption(state, text, "mw");
}
BENCHMARK(BM_WordWrapOneParagraph)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
