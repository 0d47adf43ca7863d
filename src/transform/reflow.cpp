#include "transform/reflow.h"

#include <cstdint>
#include <cstring>

#include "transform/mail_marks.h"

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

constexpr std::uint32_t kZeroWidthJoiner = 0x200D;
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

}  // namespace

ParagraphBuffer::ParagraphBuffer() : storage_(RawEncoding::Utf8, 256) {}

void ParagraphBuffer::Append(const std::uint8_t* units, std::int32_t count) {
    // Move the live units to the front once the consumed part is at least as
    // long as they are, so each unit is moved a bounded number of times.
    if (start_ > 0 && start_ >= Length()) {
        const std::int32_t live = Length();
        std::memmove(storage_.MutableBytes(), storage_.Bytes() + start_,
                     static_cast<std::size_t>(live));
        storage_.SetLength(live);
        scanPos_ -= start_;
        if (unitStart_ >= 0)
            unitStart_ -= start_;
        start_ = 0;
    }
    AppendUnits(storage_, units, count);
}

void ParagraphBuffer::Consume(std::int32_t count) {
    if (count <= 0)
        return;
    start_ = count >= Length() ? storage_.Length() : start_ + count;
    if (start_ == storage_.Length())
        Clear();
    ForgetScan();
}

void ParagraphBuffer::Clear() {
    storage_.SetLength(0);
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

    const RawString& storage = buffer.storage_;
    const std::uint8_t* units = storage.Bytes();
    const std::int32_t length = storage.Length();
    std::int32_t pos = buffer.scanPos_;
    std::int32_t unitStart = buffer.unitStart_;
    std::int64_t column = buffer.scanColumn_;
    bool joinNext = buffer.joinNext_;
    while (pos < length) {
        const std::int32_t step = 1 + storage.ExtraUnits(pos);
        // A character cut by the buffer's end waits for the rest of its units.
        if (step > length - pos)
            break;
        const bool attaches = unitStart >= 0 && (joinNext || AttachesToPrevious(units + pos, step));
        if (!attaches) {
            // The open unit is complete: it fits exactly, or a new one begins.
            if (unitStart >= 0 && column == wrapColumn) {
                buffer.scanValid_ = false;
                return pos - buffer.start_;
            }
            unitStart = pos;
        }
        column += WidthAt(units, pos, length);
        joinNext =
            step == 3 && units[pos] == 0xE2 && CodePointOf(units + pos, step) == kZeroWidthJoiner;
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

void EmitFullLines(RawString& output, ParagraphBuffer& buffer, std::int32_t level,
                   const MailSettings& settings) {
    const std::int64_t indent =
        level > 0
            ? settings.AfterSpaces + static_cast<std::int64_t>(level) * settings.ReplyMarkWidth
            : 0;
    for (std::int32_t end; (end = FindWrapEnd(buffer, indent, settings)) > 0;) {
        AppendMarks(output, level, settings);
        AppendUnits(output, buffer.Units(), end);
        AppendLineBreak(output, settings);
        buffer.Consume(end);
    }
}

void FlushParagraph(RawString& output, ParagraphBuffer& buffer, std::int32_t level,
                    const MailSettings& settings) {
    buffer.MarkComplete();
    EmitFullLines(output, buffer, level, settings);
    if (!buffer.IsEmpty()) {
        AppendMarks(output, level, settings);
        AppendUnits(output, buffer.Units(), buffer.Length());
        AppendLineBreak(output, settings);
    }
    buffer.Clear();
}

RawString Reflow(const RawString& text, const MailSettings& settings) {
    const std::int32_t length = text.Length();
    const std::uint8_t* units = text.Bytes();
    const std::int64_t guess = static_cast<std::int64_t>(length) + length / 8 + 64;
    RawString output(RawEncoding::Utf8,
                     guess > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<std::int32_t>(guess));
    ParagraphBuffer buffer;
    std::int32_t level = 0;
    bool atLineStart = true;
    std::int32_t pos = 0;
    while (pos < length) {
        const std::uint8_t unit = units[pos];
        if (IsLineBreakStart(unit)) {
            if (atLineStart) {
                FlushParagraph(output, buffer, level, settings);
                AppendLineBreak(output, settings);
            }
            EmitFullLines(output, buffer, level, settings);
            pos += LineBreakLength(text, pos);
            atLineStart = true;
        } else if (atLineStart && IsMailBlank(unit)) {
            ++pos;
        } else if (atLineStart) {
            const MarkCount marks = CountMarks(text, pos, settings);
            pos = marks.position;
            atLineStart = false;
            if (marks.count != level) {
                FlushParagraph(output, buffer, level, settings);
                level = marks.count;
            }
        } else {
            std::int32_t end = pos + 1;
            while (end < length && !IsLineBreakStart(units[end]))
                ++end;
            buffer.Append(units + pos, end - pos);
            pos = end;
        }
    }
    FlushParagraph(output, buffer, level, settings);
    return output;
}

}  // namespace Quillory
