#pragma once

// Random mixed mail text and the inverse of the re-wrap (joining the lines of
// a paragraph), for the tests of "mw".

#include <cstdint>
#include <string>
#include <vector>

#include "transform/line_breaks.h"
#include "transform/unicode_table.h"

namespace WordWrapCheck {

// A fixed linear congruential generator: every run and platform sees the same texts.
class RandomText {
public:
    explicit RandomText(std::uint32_t seed) : state_(seed) {}

    std::int32_t Below(std::int32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<std::int32_t>((state_ >> 8) % static_cast<std::uint32_t>(bound));
    }

    // Words and marks of the kinds mail mixes, glued or apart at random.
    std::string Paragraph() {
        // clang-format off
        static const char* const kPieces[] = {
            // Japanese words; small kana, the prolonged sound mark, iteration marks
            "こんにちは", "ありがとう", "でしょうか", "ちょっと", "がっこう", "コーヒー",
            "データベース", "ヴァイオリン", "プログラム", "日本語", "漢字", "文章", "段落",
            "参照", "新規", "時々", "ゝ", "ヽ", "ぁ", "ッ", "ょ", "ー",
            // brackets and punctuation, Japanese and ASCII
            "「", "」", "『", "』", "（", "）", "【", "】", "、", "。", "，", "．", "・",
            "：", "！", "？", ",", ".", "!", "?", ";", ":", "(", ")", "\"", "'", "-", "/",
            // Latin words, with accents
            "hello", "world", "installation", "release", "café", "naïve", "résumé",
            "über", "straße", "déjà", "e\xCC\x81te\xCC\x81", "well-known", "and/or",
            // digits and addresses
            "2024", "3.14", "$100", "50%", "user@example.com",
            "https://example.com/very/long/path/to/the/document/index.html",
            "http://a.jp/x?y=1&z=2",
            // emoji, with modifiers and joiners; ambiguous symbols
            "😀", "👍🏽", "👩‍💻", "🇯🇵", "①", "○", "…", "※", "“", "”",
            // half-width kana and the ideographic space
            "ｶﾀｶﾅ", "ｯ", "｡", "｢", "｣", "　",
        };
        // clang-format on
        const std::int32_t count = 3 + Below(40);
        std::string text;
        for (std::int32_t i = 0; i < count; ++i) {
            if (i > 0) {
                const std::int32_t gap = Below(10);
                if (gap < 4)
                    text += ' ';
                else if (gap == 4)
                    text += "  ";
                else if (gap == 5)
                    text += '\t';
            }
            text += kPieces[Below(static_cast<std::int32_t>(std::size(kPieces)))];
        }
        return text;
    }

    // The paragraph cut into lines at a few blanks or between two characters,
    // never into a blank-only line and never inside a character or before a mark.
    std::vector<std::string> SplitLines(const std::string& paragraph) {
        std::vector<std::string> lines(1);
        const auto* units = reinterpret_cast<const std::uint8_t*>(paragraph.data());
        const auto length = static_cast<std::int32_t>(paragraph.size());
        Quillory::BreakUnitReader reader(units, length, false);
        for (Quillory::BreakUnit unit; reader.Next(unit);) {
            const std::string piece = paragraph.substr(static_cast<std::size_t>(unit.start),
                                                       static_cast<std::size_t>(unit.end - unit.start));
            if (!unit.blank && HasContent(lines.back()) && Below(8) == 0)
                lines.emplace_back();
            lines.back() += piece;
        }
        return lines;
    }

private:
    static bool HasContent(const std::string& line) {
        return line.find_first_not_of(" \t") != std::string::npos;
    }
    std::uint32_t state_;
};

inline std::string Quote(const std::vector<std::string>& lines, std::int32_t level) {
    std::string text;
    for (const std::string& line : lines) {
        if (level > 0)
            text += std::string(static_cast<std::size_t>(level), '>') + ' ';
        text += line + '\n';
    }
    return text;
}

// The lines of a text without their marks and blanks at their start.
inline std::vector<std::string> ContentLines(const std::string& text, std::int32_t level) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t skip = 0;
        for (std::int32_t i = 0; i < level && skip < line.size() && line[skip] == '>'; ++i)
            ++skip;
        while (skip < line.size() && (line[skip] == ' ' || line[skip] == '\t'))
            ++skip;
        lines.push_back(line.substr(skip));
        start = end + 1;
    }
    return lines;
}

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

inline std::uint32_t FirstCode(const std::string& text) {
    std::uint32_t code = 0;
    Quillory::DecodeCharacter(reinterpret_cast<const std::uint8_t*>(text.data()), 0,
                              static_cast<std::int32_t>(text.size()), code);
    return code;
}

// The last character that is no mark or joiner.
inline std::uint32_t LastBaseCode(const std::string& text) {
    const auto* units = reinterpret_cast<const std::uint8_t*>(text.data());
    std::uint32_t base = 0;
    for (std::int32_t pos = 0; pos < static_cast<std::int32_t>(text.size());) {
        std::uint32_t code;
        pos += Quillory::DecodeCharacter(units, pos, static_cast<std::int32_t>(text.size()), code);
        const Quillory::LineClass lineClass = Quillory::LineClassOf(code);
        if (lineClass != Quillory::LineClass::CM && lineClass != Quillory::LineClass::ZWJ)
            base = code;
    }
    return base;
}

inline bool HoldsWide(const std::string& text) {
    const auto* units = reinterpret_cast<const std::uint8_t*>(text.data());
    for (std::int32_t pos = 0; pos < static_cast<std::int32_t>(text.size());) {
        std::uint32_t code;
        pos += Quillory::DecodeCharacter(units, pos, static_cast<std::int32_t>(text.size()), code);
        if (Quillory::ColumnKindOf(code) == Quillory::ColumnKind::Two)
            return true;
    }
    return false;
}

inline bool IsNarrow(std::uint32_t code, bool wideText) {
    if (code >= 0xFF61 && code <= 0xFF9F)
        return false;
    const Quillory::ColumnKind kind = Quillory::ColumnKindOf(code);
    return kind == Quillory::ColumnKind::One ||
           (kind == Quillory::ColumnKind::Ambiguous && !wideText);
}

// Runs of blanks as one space, and none at the end.
inline std::string CollapseBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (IsBlank(c)) {
            if (out.empty() || out.back() != ' ')
                out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The paragraph's lines joined: one space where a narrow character ends or
// begins a line and neither side is a blank. Blanks collapsed.
inline std::string JoinOutput(const std::string& text, std::int32_t level) {
    std::string all;
    for (const std::string& line : ContentLines(text, level))
        all += line;
    const bool wideText = HoldsWide(all);
    std::string joined;
    for (const std::string& line : ContentLines(text, level)) {
        if (line.empty())
            continue;
        if (!joined.empty() && !IsBlank(joined.back()) &&
            (IsNarrow(LastBaseCode(joined), wideText) || IsNarrow(FirstCode(line), wideText)))
            joined += ' ';
        joined += line;
    }
    return CollapseBlanks(joined);
}

}  // namespace WordWrapCheck
