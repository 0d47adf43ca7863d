#include "transform/mail_marks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace Quillory {

using RawLayer::RawString;

namespace {

// Makes room for `count` more units, at least doubling the capacity.
void EnsureRoom(RawString& output, std::int32_t count) {
    const std::int64_t kMost = std::numeric_limits<std::int32_t>::max() - 1;
    const std::int64_t need = static_cast<std::int64_t>(output.Length()) + count;
    // A result that no string can hold is an allocation failure, not a wrap-around.
    if (need > kMost)
        throw std::bad_alloc();
    if (need <= output.Capacity())
        return;
    std::int64_t grown = static_cast<std::int64_t>(output.Capacity()) * 2;
    if (grown > kMost)
        grown = kMost;
    output.Reserve(static_cast<std::int32_t>(grown > need ? grown : need));
}

}  // namespace

void AppendUnits(RawString& output, const std::uint8_t* units, std::int32_t count) {
    if (count <= 0)
        return;
    EnsureRoom(output, count);
    output.AppendBytes(units, count);
}

void AppendRepeated(RawString& output, std::uint8_t unit, std::int32_t count) {
    if (count <= 0)
        return;
    EnsureRoom(output, count);
    std::uint8_t chunk[64];
    std::memset(chunk, unit, sizeof chunk);
    while (count > 0) {
        const std::int32_t n = count < 64 ? count : 64;
        output.AppendBytes(chunk, n);
        count -= n;
    }
}

std::int32_t LineBreakLength(const RawString& text, std::int32_t pos) {
    return LineBreakLength(text.Bytes(), text.Length(), pos);
}

std::int32_t CopyLineBreak(RawString& output, const RawString& text, std::int32_t pos,
                           const MailSettings& settings) {
    const std::int32_t length = LineBreakLength(text, pos);
    if (length == 0)
        return pos;
    AppendLineBreak(output, settings);
    return pos + length;
}

void AppendLineBreak(RawString& output, const MailSettings& settings) {
    AppendUnits(output, settings.LineBreak.Bytes(), settings.LineBreak.Length());
}

MarkMatcher::MarkMatcher(const MailSettings& settings) {
    for (const RawString& mark : settings.Marks) {
        // An empty mark (a stray comma in the profile) would match everywhere
        // with length 0 and hide every mark after it.
        if (mark.Length() == 0)
            continue;
        marks_.push_back(Mark{mark.Bytes(), mark.Length()});
        startsMark_[mark.Bytes()[0]] = true;
    }
}

std::int32_t MarkMatcher::Match(const std::uint8_t* units, std::int32_t length,
                                std::int32_t pos) const {
    if (pos < 0 || pos >= length)
        return 0;
    const std::int32_t room = length - pos;
    for (const Mark& mark : marks_) {
        if (mark.length <= room && units[pos] == mark.bytes[0] &&
            std::memcmp(units + pos, mark.bytes, static_cast<std::size_t>(mark.length)) == 0)
            return mark.length;
    }
    return 0;
}

MarkCount MarkMatcher::CountFrom(const std::uint8_t* units, std::int32_t length,
                                 std::int32_t pos) const {
    MarkCount result{0, pos < 0 ? 0 : pos};
    for (std::int32_t n; (n = Match(units, length, result.position)) > 0;) {
        ++result.count;
        result.position += n;
    }
    while (result.position < length && IsMailBlank(units[result.position]))
        ++result.position;
    return result;
}

std::int32_t MatchMark(const RawString& text, std::int32_t pos, const MailSettings& settings) {
    const std::int32_t length = text.Length();
    if (pos < 0 || pos >= length)
        return 0;
    const std::uint8_t* units = text.Bytes() + pos;
    const std::int32_t room = length - pos;
    for (const RawString& mark : settings.Marks) {
        const std::int32_t n = mark.Length();
        // An empty mark (a stray comma in the profile) would match everywhere
        // with length 0 and hide every mark after it.
        if (n == 0 || n > room)
            continue;
        if (std::memcmp(units, mark.Bytes(), static_cast<std::size_t>(n)) == 0)
            return n;
    }
    return 0;
}

MarkCount CountMarks(const RawString& text, std::int32_t pos, const MailSettings& settings) {
    MarkCount result{0, pos < 0 ? 0 : pos};
    for (std::int32_t n; (n = MatchMark(text, result.position, settings)) > 0;) {
        ++result.count;
        result.position += n;
    }
    const std::int32_t length = text.Length();
    const std::uint8_t* units = text.Bytes();
    while (result.position < length && IsMailBlank(units[result.position]))
        ++result.position;
    return result;
}

void AppendMarks(RawString& output, std::int32_t n, const MailSettings& settings) {
    if (n <= 0)
        return;
    const std::int32_t markLength = settings.ReplyMark.Length();
    if (markLength > 0) {
        EnsureRoom(output, static_cast<std::int32_t>(
                               std::min<std::int64_t>(static_cast<std::int64_t>(markLength) * n,
                                                      std::numeric_limits<std::int32_t>::max())));
        for (std::int32_t i = 0; i < n; ++i) {
            output.AppendBytes(settings.ReplyMark.Bytes(), markLength);
        }
    }
    AppendRepeated(output, ' ', settings.AfterSpaces);
}

}  // namespace Quillory
