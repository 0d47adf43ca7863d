#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// Blank and line-break tests of the mail-form family, on one code unit.
inline bool IsMailBlank(std::uint16_t unit) {
    return unit == ' ' || unit == '\t';
}
inline bool IsLineBreakStart(std::uint16_t unit) {
    return unit == '\r' || unit == '\n';
}

// Length of the line break at pos (LF, or CRs followed by at most one LF); 0 if none.
std::int32_t LineBreakLength(const RawLayer::RawString& text, std::int32_t pos);
// The same on `length` units.
inline std::int32_t LineBreakLength(const std::uint8_t* units, std::int32_t length,
                                    std::int32_t pos) {
    if (pos < 0 || pos >= length)
        return 0;
    if (units[pos] == '\n')
        return 1;
    if (units[pos] != '\r')
        return 0;
    std::int32_t end = pos + 1;
    while (end < length && units[end] == '\r')
        ++end;
    if (end < length && units[end] == '\n')
        ++end;
    return end - pos;
}

// The first CR or LF at or after `at`, or `end`.
inline const std::uint8_t* FindLineBreak(const std::uint8_t* at, const std::uint8_t* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        const std::uint64_t lf = word ^ (kOnes * '\n');
        const std::uint64_t cr = word ^ (kOnes * '\r');
        // A byte of a word is zero where the word had the one searched for.
        if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighs)
            break;
        at += 8;
    }
    while (at < end && !IsLineBreakStart(*at))
        ++at;
    return at;
}

// Appends the settings' line break and returns the position after the break
// when one starts at pos; otherwise returns pos and appends nothing.
std::int32_t CopyLineBreak(RawLayer::RawString& output, const RawLayer::RawString& text,
                           std::int32_t pos, const MailSettings& settings);

// Appends the settings' line break.
void AppendLineBreak(RawLayer::RawString& output, const MailSettings& settings);

// Length of the first non-empty mark of the settings that matches whole at pos; 0 if none.
std::int32_t MatchMark(const RawLayer::RawString& text, std::int32_t pos,
                       const MailSettings& settings);

struct MarkCount {
    std::int32_t count;     // marks found one directly after the other
    std::int32_t position;  // first non-blank after them, or the text's length
};
MarkCount CountMarks(const RawLayer::RawString& text, std::int32_t pos,
                     const MailSettings& settings);

// The settings' marks as bytes, taken once for a whole text: CountMarks
// without a string call per mark and line, and no call at all for a line that
// starts with no mark's first unit.
class MarkMatcher {
public:
    explicit MarkMatcher(const MailSettings& settings);
    MarkCount Count(const std::uint8_t* units, std::int32_t length, std::int32_t pos) const {
        if (pos >= 0 && pos < length && !startsMark_[units[pos]] && !IsMailBlank(units[pos]))
            return MarkCount{0, pos};
        return CountFrom(units, length, pos);
    }
    // MatchMark on these bytes.
    std::int32_t Match(const std::uint8_t* units, std::int32_t length, std::int32_t pos) const;

private:
    struct Mark {
        const std::uint8_t* bytes;
        std::int32_t length;
    };
    MarkCount CountFrom(const std::uint8_t* units, std::int32_t length, std::int32_t pos) const;

    std::vector<Mark> marks_;
    bool startsMark_[256] = {};
};

// n > 0: ReplyMark n times, then AfterSpaces spaces. Otherwise nothing.
void AppendMarks(RawLayer::RawString& output, std::int32_t n, const MailSettings& settings);

// Appends units with geometric growth of the output, so long runs of small
// appends stay linear whatever the string's own growth policy is.
void AppendUnits(RawLayer::RawString& output, const std::uint8_t* units, std::int32_t count);
void AppendRepeated(RawLayer::RawString& output, std::uint8_t unit, std::int32_t count);

}  // namespace Quillory
