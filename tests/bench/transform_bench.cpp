#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_text.h"
#include "foundation/raw_string.h"
#include "transform/char_options.h"
#include "transform/word_options.h"

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;

const RawString& MailText() {
    static const RawString text = [] {
        const std::string bytes = MakeMailText(4u << 20);
        return RawString::FromUnits(RawEncoding::Utf8, bytes.data(),
                                    static_cast<std::int32_t>(bytes.size()));
    }();
    return text;
}

template <RawString (*Apply)(const RawString&, const RawString&)>
void BM_Option(benchmark::State& state, const char* option) {
    const RawString& text = MailText();
    const RawString name = RawString::FromCString(option);
    for (auto _ : state) {
        RawString result = Apply(text, name);
        benchmark::DoNotOptimize(result.Bytes());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}

void BM_WordOption(benchmark::State& state, const char* option) {
    BM_Option<Quillory::ApplyWordOption>(state, option);
}
void BM_CharOption(benchmark::State& state, const char* option) {
    BM_Option<Quillory::ApplyCharOption>(state, option);
}

BENCHMARK_CAPTURE(BM_WordOption, wu, "wu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, wl, "wl")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, wc, "wc")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, wv, "wv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, ws, "ws")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, wx, "wx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WordOption, wa, "wa")->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_CharOption, az, "az")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, ak, "ak")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, aa, "aa")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, ah, "ah")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, ag, "ag")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, an, "an")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, ac, "ac")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, as, "as")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CharOption, ax, "ax")->Unit(benchmark::kMillisecond);

}  // namespace
