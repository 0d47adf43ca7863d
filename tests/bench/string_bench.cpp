#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "foundation/raw_string.h"

namespace {

using RawLayer::RawEncoding;
using RawLayer::RawString;

constexpr std::int32_t kTextBytes = 1 << 20;

// About 1 MiB of UTF-8 mixing kana, kanji and ASCII, every character of it in
// code page 932 so that the Shift_JIS conversions are lossless. Deterministic.
const std::string& JapaneseText() {
    static const std::string text = [] {
        static const char* const kWords[] = {
            "こんにちは", "ありがとう", "ございます", "でしょうか", "ひらがな",
            "コーヒー", "データベース", "プログラム", "ヴァイオリン", "ｶﾀｶﾅ",
            "日本語", "会議室", "確認", "東京都", "変換", "表示",
            "hello", "world", "parse_XML", "v1.2.3", "user@example.com", "2026",
            "、", "。", "「", "」", "（注）", "ＡＢＣ", "１２３",
        };
        const std::uint32_t count = sizeof kWords / sizeof kWords[0];
        std::uint32_t state = 20261224u;
        std::string out;
        out.reserve(kTextBytes + 64);
        while (out.size() < static_cast<std::size_t>(kTextBytes)) {
            state = state * 1664525u + 1013904223u;
            out.append(kWords[(state >> 8) % count]);
            const std::uint32_t gap = (state >> 4) % 16;
            if (gap == 0) out.append("\r\n");
            else if (gap < 6) out.push_back(' ');
        }
        std::size_t cut = kTextBytes;
        while ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        return out;
    }();
    return text;
}

const RawString& TextIn(RawEncoding e) {
    static const RawString utf8 = RawString::FromUnits(
        RawEncoding::Utf8, JapaneseText().data(), static_cast<std::int32_t>(JapaneseText().size()));
    static const RawString wide = utf8.AsEncoding(RawEncoding::Wide);
    static const RawString shiftJis = utf8.AsEncoding(RawEncoding::ShiftJis);
    return e == RawEncoding::Wide ? wide : e == RawEncoding::ShiftJis ? shiftJis : utf8;
}

void BM_AppendUnit(benchmark::State& state) {
    for (auto _ : state) {
        RawString s;
        for (std::int32_t i = 0; i < kTextBytes; ++i) s.AppendUnit(static_cast<std::uint16_t>('a' + (i & 15)));
        benchmark::DoNotOptimize(s.Data());
    }
    state.SetBytesProcessed(state.iterations() * kTextBytes);
}
BENCHMARK(BM_AppendUnit)->Unit(benchmark::kMillisecond);

void BM_AppendRange(benchmark::State& state) {
    const RawString& source = TextIn(RawEncoding::Utf8);
    const std::int32_t piece = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        RawString s;
        for (std::int32_t at = 0; at + piece <= source.Length(); at += piece)
            s.AppendRange(source, {at, at + piece});
        benchmark::DoNotOptimize(s.Data());
    }
    state.SetBytesProcessed(state.iterations() * source.Length());
}
BENCHMARK(BM_AppendRange)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

template <RawEncoding From, RawEncoding To>
void BM_AsEncoding(benchmark::State& state) {
    const RawString& source = TextIn(From);
    for (auto _ : state) {
        const RawString converted = source.AsEncoding(To);
        benchmark::DoNotOptimize(converted.Data());
    }
    state.SetBytesProcessed(state.iterations() * TextIn(RawEncoding::Utf8).Length());
}
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::Utf8, RawEncoding::Wide)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::Wide, RawEncoding::Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::Wide, RawEncoding::ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::ShiftJis, RawEncoding::Wide)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::Utf8, RawEncoding::ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AsEncoding, RawEncoding::ShiftJis, RawEncoding::Utf8)->Unit(benchmark::kMillisecond);

// A needle that is never found, so the whole text is walked character by character.
template <RawEncoding In>
void BM_FindText(benchmark::State& state) {
    const RawString& text = TextIn(In);
    const RawString needle =
        RawString::FromProgramText("\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6").AsEncoding(In);
    for (auto _ : state) benchmark::DoNotOptimize(text.FindText(text.Whole(), needle));
    state.SetBytesProcessed(state.iterations() * TextIn(RawEncoding::Utf8).Length());
}
BENCHMARK_TEMPLATE(BM_FindText, RawEncoding::Utf8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindText, RawEncoding::ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_FindText, RawEncoding::Wide)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
