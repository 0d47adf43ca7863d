#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bench/bench_text.h"
#include "files/input_guess.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "support/raw_text.h"
#include "transform/char_options.h"
#include "transform/mail_options.h"
#include "transform/mail_settings.h"
#include "transform/word_options.h"

// Each family's throughput on 64 MiB of mixed text, the UTF-8 <-> UTF-16
// conversions at that size, and iconv's single UTF-8 to UTF-16LE pass over
// the same bytes, the yardstick of the whole-process 64 MiB rows.

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;
using TestText::Utf8;

constexpr std::size_t kBytes = std::size_t{64} << 20;

const RawString& Text64() {
    static const RawString text = Utf8(MakeMailText(kBytes));
    return text;
}

const Quillory::MailSettings& Settings() {
    static const Quillory::MailSettings settings = [] {
        RawLayer::RawStringList marks;
        marks.Append(Utf8("＞"));
        marks.Append(Utf8(">"));
        return Quillory::MakeMailSettings(Utf8(">"), 1, 70, marks);
    }();
    return settings;
}

template <typename Apply>
void Run(benchmark::State& state, Apply apply) {
    const RawString& text = Text64();
    for (auto _ : state) {
        const RawString result = apply(text);
        benchmark::DoNotOptimize(result.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}

void BM_Family64(benchmark::State& state, const char* option) {
    const RawString name = Utf8(option);
    Run(state, [&name](const RawString& text) {
        switch (name.At(0)) {
            case 'w':
                return Quillory::ApplyWordOption(text, name);
            case 'a':
                return Quillory::ApplyCharOption(text, name);
            default:
                return Quillory::ApplyMailOption(text, name, Settings());
        }
    });
}
BENCHMARK_CAPTURE(BM_Family64, wu, "wu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64, ah, "ah")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64, az, "az")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64, mr, "mr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64, mw, "mw")->Unit(benchmark::kMillisecond);

// The pipeline's way for -w, -mr and -mw: the result in the text's own buffer
// (a fresh copy of the text for each pass, made outside the timing).
void BM_Family64InPlace(benchmark::State& state, const char* option) {
    const RawString name = Utf8(option);
    const RawString& text = Text64();
    for (auto _ : state) {
        state.PauseTiming();
        RawString own = RawString::FromUnits(RawEncoding::Utf8, text.Bytes(), text.Length());
        state.ResumeTiming();
        const bool done = name.At(0) == 'w'
                              ? Quillory::ApplyWordOptionInPlace(own, name)
                              : Quillory::ApplyMailOptionInPlace(own, name, Settings());
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(own.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}
BENCHMARK_CAPTURE(BM_Family64InPlace, wu, "wu")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64InPlace, mr, "mr")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Family64InPlace, mw, "mw")->Unit(benchmark::kMillisecond);

void BM_Utf8ToWide64(benchmark::State& state) {
    Run(state, [](const RawString& text) { return text.AsEncoding(RawEncoding::Wide); });
}
BENCHMARK(BM_Utf8ToWide64)->Unit(benchmark::kMillisecond);

void BM_WideToUtf864(benchmark::State& state) {
    static const RawString wide = Text64().AsEncoding(RawEncoding::Wide);
    for (auto _ : state) {
        const RawString result = wide.AsEncoding(RawEncoding::Utf8);
        benchmark::DoNotOptimize(result.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Text64().Length());
}
BENCHMARK(BM_WideToUtf864)->Unit(benchmark::kMillisecond);

// The guess an -i input goes through first: for well-formed UTF-8, one
// validity pass over the whole text.
void BM_GuessInput64(benchmark::State& state) {
    const RawString& text = Text64();
    const std::string_view bytes(reinterpret_cast<const char*>(text.Bytes()),
                                 static_cast<std::size_t>(text.Length()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(RawLayer::GuessInputEncoding(bytes).plainUtf8);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}
BENCHMARK(BM_GuessInput64)->Unit(benchmark::kMillisecond);

void BM_IconvUtf8ToUtf16LE64(benchmark::State& state) {
    const RawString& text = Text64();
    std::string out(2 * kBytes, '\0');
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        char* in = const_cast<char*>(reinterpret_cast<const char*>(text.Bytes()));
        std::size_t inLeft = static_cast<std::size_t>(text.Length());
        char* to = &out[0];
        std::size_t outLeft = out.size();
        iconv(cd, &in, &inLeft, &to, &outLeft);
        benchmark::DoNotOptimize(to);
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.Length());
}
BENCHMARK(BM_IconvUtf8ToUtf16LE64)->Unit(benchmark::kMillisecond);

}  // namespace
