#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/code_page.h"

namespace {

// 1 MiB of wide text: ASCII words with Japanese between them, as mail often is.
const std::u16string& WideText() {
    static const std::u16string text = [] {
        std::u16string t;
        while (t.size() < (1u << 20) / 2) {
            t += u"Re: meeting \u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 at 10:00\r\n";
        }
        return t;
    }();
    return text;
}

const std::string& BytesOf(unsigned codePage) {
    static std::string bytes[2];
    std::string& b = bytes[codePage == Platform::kCodePageUtf8 ? 0 : 1];
    if (b.empty()) {
        const std::u16string& w = WideText();
        const int n =
            Platform::ConvertFromWide(codePage, w.data(), static_cast<int>(w.size()), nullptr, 0)
                .count;
        b.resize(static_cast<std::size_t>(n));
        Platform::ConvertFromWide(codePage, w.data(), static_cast<int>(w.size()), b.data(), n);
    }
    return b;
}

// The size query and the conversion, as a string conversion makes them.
void BM_ToWide(benchmark::State& state, unsigned codePage) {
    const std::string& bytes = BytesOf(codePage);
    const int n = static_cast<int>(bytes.size());
    std::u16string out(WideText().size(), u'\0');
    for (auto _ : state) {
        const int units = Platform::ConvertToWide(codePage, bytes.data(), n, nullptr, 0).count;
        benchmark::DoNotOptimize(
            Platform::ConvertToWide(codePage, bytes.data(), n, out.data(), units));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

void BM_FromWide(benchmark::State& state, unsigned codePage) {
    const std::u16string& text = WideText();
    const int n = static_cast<int>(text.size());
    std::string out(BytesOf(codePage).size(), '\0');
    for (auto _ : state) {
        const int bytes = Platform::ConvertFromWide(codePage, text.data(), n, nullptr, 0).count;
        benchmark::DoNotOptimize(
            Platform::ConvertFromWide(codePage, text.data(), n, out.data(), bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n * 2);
}

BENCHMARK_CAPTURE(BM_ToWide, utf8, Platform::kCodePageUtf8);
BENCHMARK_CAPTURE(BM_ToWide, shift_jis, Platform::kCodePageShiftJis);
BENCHMARK_CAPTURE(BM_FromWide, utf8, Platform::kCodePageUtf8);
BENCHMARK_CAPTURE(BM_FromWide, shift_jis, Platform::kCodePageShiftJis);

}  // namespace
