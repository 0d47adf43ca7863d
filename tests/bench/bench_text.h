#pragma once

// Deterministic mail-like input for the benchmarks: Japanese and ASCII mixed,
// quoted paragraphs, CR LF line ends.

#include <cstddef>
#include <cstdint>
#include <string>

namespace BenchTextDetail {

// A fixed linear congruential generator, so every run and every platform sees
// the same text.
class BenchRandom {
public:
    explicit BenchRandom(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next(std::uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }

private:
    std::uint32_t state_;
};

}  // namespace BenchTextDetail

// Exactly `bytes` bytes of valid UTF-8 (the last line may be cut short, but
// never inside a character).
inline std::string MakeMailText(std::size_t bytes) {
    // clang-format off
    static const char* const kWords[] = {
        // ASCII identifiers and prose
        "hello", "world", "fooBar", "parse_XML_data", "o'neil-smith", "2nd", "Meeting",
        "schedule,", "ThanksAgain", "TODO:", "v1.2.3", "(see", "below)", "user@example.com",
        // hiragana
        "こんにちは", "ありがとう", "ございます", "がっこう", "でしょうか", "ゐゑ",
        // katakana, voiced and small letters among them
        "コーヒー", "データベース", "ヴァイオリン", "プログラム", "ヵヶ", "ヷヺ",
        // half-width katakana with voicing marks
        "ｶﾞｷﾞｸﾞ", "ﾊﾟｿｺﾝ", "ｳﾞｨｰﾅｽ", "ﾃｽﾄ", "ｱﾞ",
        // full-width letters, digits and punctuation
        "ＡＢＣ", "ｆｕｌｌ", "１２３", "（注）", "！？",
        // kanji and Japanese punctuation
        "日本語", "会議", "、", "。", "「確認」", "・",
    };
    // clang-format on
    static const char* const kQuotes[] = {"", "", "", "> ", "> > ", "＞", "＞ ", ">"};
    const std::uint32_t wordCount = sizeof(kWords) / sizeof(kWords[0]);
    const std::uint32_t quoteCount = sizeof(kQuotes) / sizeof(kQuotes[0]);

    BenchTextDetail::BenchRandom random(20261224u);
    std::string text;
    text.reserve(bytes + 128);
    std::string line;
    while (text.size() < bytes) {
        const char* quote = kQuotes[random.Next(quoteCount)];
        std::uint32_t lines = 1 + random.Next(6);  // one paragraph, one quote level
        for (std::uint32_t n = 0; n < lines && text.size() < bytes; ++n) {
            line.assign(quote);
            std::uint32_t words = 3 + random.Next(10);
            for (std::uint32_t w = 0; w < words; ++w) {
                if (w > 0 && random.Next(3) != 0)
                    line.push_back(random.Next(9) == 0 ? '\t' : ' ');
                line.append(kWords[random.Next(wordCount)]);
            }
            line.append("\r\n");
            text.append(line);
        }
        if (random.Next(2) == 0)
            text.append("\r\n");
    }
    // Cut at a character boundary, then pad with ASCII to the exact size.
    std::size_t cut = bytes;
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    text.append(bytes - cut, 'x');
    return text;
}
