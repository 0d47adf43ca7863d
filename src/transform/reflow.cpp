#include "transform/reflow.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "transform/mail_marks.h"
#include "transform/wrap_output.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

// U+FF65..U+FFDF (half-width katakana and the half-width forms after them)
// take one column; every other non-ASCII character takes two.
std::int32_t WidthAt(const std::uint8_t* units, std::int32_t pos, std::int32_t length) {
    const std::uint8_t lead = units[pos];
    if (lead < 0x80)
        return 1;
    if (lead != 0xEF || pos + 2 >= length)
        return 2;
    const std::uint8_t second = units[pos + 1];
    const std::uint8_t third = units[pos + 2];
    if (second == 0xBD)
        return third >= 0xA5 && third <= 0xBF ? 1 : 2;
    if (second == 0xBE)
        return third >= 0x80 && third <= 0xBF ? 1 : 2;
    if (second == 0xBF)
        return third >= 0x80 && third <= 0x9F ? 1 : 2;
    return 2;
}

constexpr std::uint32_t kNotACharacter = 0xFFFFFFFF;

// The code point of a well-formed UTF-8 character, else kNotACharacter.
std::uint32_t CodePointOf(const std::uint8_t* units, std::int32_t count) {
    static const std::uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (count < 2 || count > 4)
        return count == 1 && units[0] < 0x80 ? units[0] : kNotACharacter;
    std::uint32_t code = units[0] & (0x7F >> count);
    for (std::int32_t i = 1; i < count; ++i) {
        if ((units[i] & 0xC0) != 0x80)
            return kNotACharacter;
        code = (code << 6) | (units[i] & 0x3F);
    }
    return code >= kLowest[count] && code <= 0x10FFFF ? code : kNotACharacter;
}

struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};

// Characters that belong to the one in front of them, in code-point order.
constexpr CodeRange kAttaching[] = {
    {0x0300, 0x036F},    // combining diacritical marks
    {0x1AB0, 0x1AFF},    // combining diacritical marks extended
    {0x1DC0, 0x1DFF},    // combining diacritical marks supplement
    {0x200D, 0x200D},    // zero-width joiner
    {0x20D0, 0x20FF},    // combining marks for symbols
    {0x3099, 0x309A},    // combining kana voiced and semi-voiced sound marks
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE20, 0xFE2F},    // combining half marks
    {0xFF9E, 0xFF9F},    // half-width voiced and semi-voiced sound marks
    {0x1F3FB, 0x1F3FF},  // emoji skin-tone modifiers
    {0xE0100, 0xE01EF},  // variation selectors supplement
};

// Units of the character a lead byte starts, as the string type steps over them.
constexpr std::array<std::uint8_t, 256> MakeStepTable() {
    // Leads of two to six units; every other byte is a character of its own.
    constexpr struct {
        int first;
        int last;
        std::uint8_t step;
    } kLeads[] = {{0xC2, 0xDF, 2}, {0xE0, 0xEF, 3}, {0xF0, 0xF7, 4}, {0xF8, 0xFB, 5}, {0xFC, 0xFD, 6}};
    std::array<std::uint8_t, 256> steps{};
    for (std::uint8_t& step : steps)
        step = 1;
    for (const auto& leads : kLeads) {
        for (int lead = leads.first; lead <= leads.last; ++lead)
            steps[static_cast<std::size_t>(lead)] = leads.step;
    }
    return steps;
}
constexpr std::array<std::uint8_t, 256> kStep = MakeStepTable();

// Leads of the blocks besides E3 and EF that hold characters attaching to
// the one in front of them; the other blocks hold none.
constexpr std::array<bool, 256> MakeCheckedLeads() {
    std::array<bool, 256> checked{};
    for (int lead : {0xCC, 0xCD, 0xE1, 0xE2, 0xF0, 0xF3})
        checked[static_cast<std::size_t>(lead)] = true;
    return checked;
}
constexpr std::array<bool, 256> kChecked = MakeCheckedLeads();

inline bool InRange(std::uint8_t unit, std::uint8_t low, std::uint8_t high) {
    return unit >= low && unit <= high;
}

inline bool IsZeroWidthJoiner(const std::uint8_t* units, std::int32_t count) {
    return count == 3 && units[0] == 0xE2 && units[1] == 0x80 && units[2] == 0x8D;
}

// Writes every full line of the buffer with the marks of `level`; the rest stays.
void EmitFullLines(WrapOutput& output, ParagraphBuffer& buffer, std::int32_t level,
                   const MailSettings& settings) {
    const std::int64_t indent =
        level > 0
            ? settings.AfterSpaces + static_cast<std::int64_t>(level) * settings.ReplyMarkWidth
            : 0;
    for (std::int32_t end; (end = FindWrapEnd(buffer, indent, settings)) > 0;) {
        output.PutLine(level, buffer.Units(), end);
        buffer.Consume(end);
    }
}

// EmitFullLines, then the rest as one last line; the buffer ends empty.
void FlushParagraph(WrapOutput& output, ParagraphBuffer& buffer, std::int32_t level,
                    const MailSettings& settings) {
    buffer.MarkComplete();
    EmitFullLines(output, buffer, level, settings);
    if (!buffer.IsEmpty())
        output.PutLine(level, buffer.Units(), buffer.Length());
    buffer.Clear();
}

}  // namespace

ParagraphBuffer::ParagraphBuffer() {
    storage_.reserve(256);
}

void ParagraphBuffer::Append(const std::uint8_t* units, std::int32_t count) {
    if (count <= 0)
        return;
    // Move the live units to the front once the consumed part is at least as
    // long as they are, so each unit is moved a bounded number of times.
    if (start_ > 0 && start_ >= Length()) {
        const std::int32_t live = Length();
        std::memmove(storage_.data(), storage_.data() + start_, static_cast<std::size_t>(live));
        storage_.resize(static_cast<std::size_t>(live));
        scanPos_ -= start_;
        if (unitStart_ >= 0)
            unitStart_ -= start_;
        start_ = 0;
    }
    if (storage_.size() + static_cast<std::size_t>(count) >
        static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 1))
        throw std::bad_alloc();
    storage_.insert(storage_.end(), units, units + count);
}

void ParagraphBuffer::Consume(std::int32_t count) {
    if (count <= 0)
        return;
    const std::int32_t size = static_cast<std::int32_t>(storage_.size());
    start_ = count >= Length() ? size : start_ + count;
    if (start_ == size)
        Clear();
    ForgetScan();
}

void ParagraphBuffer::Clear() {
    storage_.clear();
    start_ = 0;
    complete_ = false;
    ForgetScan();
}

std::int32_t DisplayWidth(const RawString& text, std::int32_t pos) {
    if (pos < 0 || pos >= text.Length())
        return 1;
    return WidthAt(text.Bytes(), pos, text.Length());
}

bool AttachesToPrevious(const std::uint8_t* units, std::int32_t count) {
    // Nothing below U+0300 (lead byte CC) attaches: ASCII text stays cheap.
    if (count < 2 || units[0] < 0xCC)
        return false;
    const std::uint32_t code = CodePointOf(units, count);
    for (const CodeRange& range : kAttaching) {
        if (code >= range.first && code <= range.last)
            return true;
    }
    return false;
}

std::int32_t ReplyMarkWidth(const RawString& replyMark) {
    const std::int32_t length = replyMark.Length();
    std::int32_t width = 0;
    for (std::int32_t pos = 0; pos < length; pos += 1 + replyMark.ExtraUnits(pos)) {
        width += WidthAt(replyMark.Bytes(), pos, length);
    }
    return width;
}

std::int32_t FindWrapEnd(const ParagraphBuffer& buffer, std::int64_t indent,
                         const MailSettings& settings) {
    const std::int32_t wrapColumn = settings.WrapColumn;
    if (!buffer.scanValid_ || buffer.scanIndent_ != indent ||
        buffer.scanWrapColumn_ != wrapColumn) {
        buffer.scanValid_ = true;
        buffer.blocked_ = false;
        buffer.joinNext_ = false;
        buffer.scanPos_ = buffer.start_;
        buffer.unitStart_ = -1;
        buffer.scanColumn_ = indent;
        buffer.scanIndent_ = indent;
        buffer.scanWrapColumn_ = wrapColumn;
    }
    if (buffer.blocked_)
        return 0;

    const std::uint8_t* units = buffer.storage_.data();
    const std::int32_t length = static_cast<std::int32_t>(buffer.storage_.size());
    std::int32_t pos = buffer.scanPos_;
    std::int32_t unitStart = buffer.unitStart_;
    std::int64_t column = buffer.scanColumn_;
    bool joinNext = buffer.joinNext_;
    while (pos < length) {
        const std::uint8_t lead = units[pos];
        if (lead < 0x80 && !joinNext && column < wrapColumn) {
            // ASCII takes one column and attaches to nothing: as many as the
            // line still has room for, each its own unit.
            const std::int64_t room = wrapColumn - column;
            const std::int32_t limit =
                room < length - pos ? pos + static_cast<std::int32_t>(room) : length;
            std::int32_t end = pos + 1;
            while (end < limit && units[end] < 0x80)
                ++end;
            column += end - pos;
            unitStart = end - 1;
            pos = end;
            continue;
        }
        std::int32_t step = 3;
        bool attaching = false;
        bool joiner = false;
        std::int32_t width = 2;
        if ((lead & 0xF0) == 0xE0 && !kChecked[lead] && length - pos >= 3) {
            // Three units, two columns but in the half-width forms. The step
            // is a constant, so the next character's position does not wait
            // for this one's bytes.
            const std::uint8_t second = units[pos + 1];
            const std::uint8_t third = units[pos + 2];
            // U+3099, U+309A: E3 82 99, E3 82 9A.
            attaching = (lead == 0xE3) & (second == 0x82) & InRange(third, 0x99, 0x9A);
            if (lead == 0xEF) {
                // U+FE00..FE0F, U+FE20..FE2F: EF B8 80..8F, EF B8 A0..AF;
                // U+FF9E, U+FF9F: EF BE 9E, EF BE 9F.
                attaching = (second == 0xB8 && (InRange(third, 0x80, 0x8F) ||
                                                InRange(third, 0xA0, 0xAF))) ||
                            (second == 0xBE && InRange(third, 0x9E, 0x9F));
                width = WidthAt(units, pos, length);
            }
        } else {
            step = kStep[lead];
            // A character cut by the buffer's end waits for the rest of its units.
            if (step > length - pos)
                break;
            width = lead < 0x80 ? 1 : 2;
            if (kChecked[lead]) {
                attaching = AttachesToPrevious(units + pos, step);
                joiner = IsZeroWidthJoiner(units + pos, step);
            }
        }
        const bool attaches = unitStart >= 0 && (joinNext || attaching);
        if (!attaches) {
            // The open unit is complete: it fits exactly, or a new one begins.
            if (unitStart >= 0 && column == wrapColumn) {
                buffer.scanValid_ = false;
                return pos - buffer.start_;
            }
            unitStart = pos;
        }
        column += width;
        joinNext = joiner;
        if (column > wrapColumn) {
            if (unitStart == buffer.start_) {
                buffer.blocked_ = true;
                return 0;
            }
            buffer.scanValid_ = false;
            return unitStart - buffer.start_;
        }
        pos += step;
    }
    if (buffer.complete_ && unitStart >= 0 && column == wrapColumn) {
        buffer.scanValid_ = false;
        return pos - buffer.start_;
    }
    // Until the paragraph is complete, the unit read last may still take marks
    // from the text that follows.
    buffer.scanPos_ = pos;
    buffer.unitStart_ = unitStart;
    buffer.scanColumn_ = column;
    buffer.joinNext_ = joinNext;
    return 0;
}

namespace {

// Reflow into a fresh string, or into the text's own buffer (inPlace, the
// text itself).
RawString ReflowInto(const RawString& text, RawString* inPlace, const MailSettings& settings) {
    const std::int32_t length = text.Length();
    const std::int64_t guess = static_cast<std::int64_t>(length) + length / 8 + 64;
    std::int32_t pos = 0;
    WrapOutput output(guess > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<std::int32_t>(guess),
                        inPlace, &pos, settings);
    // Taken after the output made the text writable, which a text no other
    // handle shares is without a copy.
    const std::uint8_t* units = text.Bytes();
    const MarkMatcher matcher(settings);
    ParagraphBuffer buffer;
    std::int32_t level = 0;
    bool atLineStart = true;
    while (pos < length) {
        const std::uint8_t unit = units[pos];
        if (IsLineBreakStart(unit)) {
            if (atLineStart) {
                FlushParagraph(output, buffer, level, settings);
                output.PutLineBreak();
            }
            EmitFullLines(output, buffer, level, settings);
            pos += LineBreakLength(text, pos);
            atLineStart = true;
        } else if (atLineStart && IsMailBlank(unit)) {
            ++pos;
        } else if (atLineStart) {
            const MarkCount marks = matcher.Count(units, length, pos);
            pos = marks.position;
            atLineStart = false;
            if (marks.count != level) {
                FlushParagraph(output, buffer, level, settings);
                level = marks.count;
            }
        } else {
            const std::int32_t end =
                static_cast<std::int32_t>(FindLineBreak(units + pos + 1, units + length) - units);
            buffer.Append(units + pos, end - pos);
            pos = end;
        }
    }
    FlushParagraph(output, buffer, level, settings);
    return output.Finish();
}

}  // namespace

RawString Reflow(const RawString& text, const MailSettings& settings) {
    return ReflowInto(text, nullptr, settings);
}

bool ReflowInPlace(RawString& text, const MailSettings& settings) {
    if (!WrapOutput::MayWriteInto(text))
        return false;
    text = ReflowInto(text, &text, settings);
    return true;
}

}  // namespace Quillory
