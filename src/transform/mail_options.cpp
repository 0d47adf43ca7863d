#include "transform/mail_options.h"

#include <cstdint>

#include "transform/mail_marks.h"
#include "transform/reflow.h"
#include "transform/word_wrap.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

enum class LineEdit { Standard, AddLevel, DropLevel, DropAll };

// Room for the usual growth (CR before LF, a mark per line) in one allocation.
std::int32_t ReserveFor(std::int32_t length) {
    const std::int64_t guess = static_cast<std::int64_t>(length) + length / 8 + 64;
    return guess > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<std::int32_t>(guess);
}

RawString WalkLines(const RawString& text, LineEdit edit, const MailSettings& settings) {
    const std::int32_t length = text.Length();
    const std::uint8_t* units = text.Bytes();
    RawString output(RawEncoding::Utf8, ReserveFor(length));
    const MarkMatcher matcher(settings);
    bool atLineStart = true;
    std::int32_t pos = 0;
    while (pos < length) {
        const std::uint8_t unit = units[pos];
        if (IsLineBreakStart(unit)) {
            if (edit == LineEdit::AddLevel && atLineStart)
                AppendMarks(output, 1, settings);
            pos = CopyLineBreak(output, text, pos, settings);
            atLineStart = true;
        } else if (atLineStart && IsMailBlank(unit)) {
            if (edit != LineEdit::Standard)
                AppendUnits(output, units + pos, 1);
            ++pos;
        } else if (atLineStart) {
            const MarkCount marks = matcher.Count(units, length, pos);
            std::int32_t level = marks.count;
            switch (edit) {
                case LineEdit::Standard:
                    break;
                case LineEdit::AddLevel:
                    ++level;
                    break;
                case LineEdit::DropLevel:
                    --level;
                    break;
                case LineEdit::DropAll:
                    level -= 1000;
                    break;
            }
            AppendMarks(output, level, settings);
            pos = marks.position;
            atLineStart = false;
        } else {
            std::int32_t end = pos + 1;
            while (end < length && !IsLineBreakStart(units[end]))
                ++end;
            AppendUnits(output, units + pos, end - pos);
            pos = end;
        }
    }
    return output;
}

bool IsMailName(const RawString& name, char second) {
    return name.Length() == 2 && name.At(0) == 'm' &&
           name.At(1) == static_cast<unsigned char>(second);
}

}  // namespace

RawString ApplyMailOption(const RawString& text, const RawString& name,
                          const MailSettings& settings) {
    LineEdit edit;
    if (IsMailName(name, 's')) {
        edit = LineEdit::Standard;
    } else if (IsMailName(name, 'a')) {
        edit = LineEdit::AddLevel;
    } else if (IsMailName(name, 'd')) {
        edit = LineEdit::DropLevel;
    } else if (IsMailName(name, 'x')) {
        edit = LineEdit::DropAll;
    } else if (IsMailName(name, 'r')) {
        return text.Encoding() == RawEncoding::Utf8
                   ? Reflow(text, settings)
                   : Reflow(text.AsEncoding(RawEncoding::Utf8), settings);
    } else if (IsMailName(name, 'w')) {
        return text.Encoding() == RawEncoding::Utf8
                   ? WordWrap(text, settings)
                   : WordWrap(text.AsEncoding(RawEncoding::Utf8), settings);
    } else {
        return text;
    }
    // The walk reads bytes as UTF-8; anything else is converted first.
    if (text.Encoding() != RawEncoding::Utf8) {
        return WalkLines(text.AsEncoding(RawEncoding::Utf8), edit, settings);
    }
    return WalkLines(text, edit, settings);
}

bool ApplyMailOptionInPlace(RawString& text, const RawString& name, const MailSettings& settings) {
    if (IsMailName(name, 'r'))
        return ReflowInPlace(text, settings);
    return IsMailName(name, 'w') && WordWrapInPlace(text, settings);
}

}  // namespace Quillory
