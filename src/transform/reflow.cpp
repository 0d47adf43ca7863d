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
    ForgetScan();
}

std::int32_t DisplayWidth(const RawString& text, std::int32_t pos) {
    if (pos < 0 || pos >= text.Length())
        return 1;
    return WidthAt(text.Bytes(), pos, text.Length());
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
        buffer.scanPos_ = buffer.start_;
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
    std::int64_t column = buffer.scanColumn_;
    while (pos < length) {
        const std::int32_t step = 1 + storage.ExtraUnits(pos);
        // A character cut by the buffer's end waits for the rest of its units.
        if (step > length - pos)
            break;
        column += WidthAt(units, pos, length);
        if (column == wrapColumn) {
            buffer.scanValid_ = false;
            return pos + step - buffer.start_;
        }
        if (column > wrapColumn) {
            if (pos == buffer.start_) {
                buffer.blocked_ = true;
                return 0;
            }
            buffer.scanValid_ = false;
            return pos - buffer.start_;
        }
        pos += step;
    }
    buffer.scanPos_ = pos;
    buffer.scanColumn_ = column;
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
    EmitFullLines(output, buffer, level, settings);
    if (buffer.IsEmpty())
        return;
    AppendMarks(output, level, settings);
    AppendUnits(output, buffer.Units(), buffer.Length());
    AppendLineBreak(output, settings);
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
