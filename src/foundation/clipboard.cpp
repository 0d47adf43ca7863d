#include "foundation/clipboard.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/clipboard.h"

namespace RawLayer {

namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

RawRange Clip(RawRange range, std::int32_t length) {
    const std::int32_t begin = range.begin < 0 ? 0 : (range.begin > length ? length : range.begin);
    const std::int32_t end = range.end < begin ? begin : (range.end > length ? length : range.end);
    return RawRange{begin, end};
}

std::size_t UnitsBeforeZero(const char16_t* units, std::size_t count) {
    std::size_t n = 0;
    while (n < count && units[n] != 0) {
        ++n;
    }
    return n;
}

std::size_t UnitsBeforeZero(const std::uint8_t* bytes, std::size_t count) {
    const void* zero = count > 0 ? std::memchr(bytes, 0, count) : nullptr;
    return zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes)
                           : count;
}

ClipboardWrite Publish(Platform::ClipboardFormat format, const void* units, std::size_t count,
                       std::uint32_t& sequence) {
    switch (
        Platform::PublishClipboardTextUnlessChanged(sequence, format, units, count, &sequence)) {
        case Platform::ClipboardWriteStatus::Written:
            return ClipboardWrite::Written;
        case Platform::ClipboardWriteStatus::Changed:
            return ClipboardWrite::Changed;
        case Platform::ClipboardWriteStatus::Failed:
            break;
    }
    return ClipboardWrite::Failed;
}

ClipboardWrite PublishUnits(const RawString& wide, RawRange range, std::uint32_t& sequence) {
    const char16_t* units = wide.Units() + range.begin;
    const std::size_t count =
        UnitsBeforeZero(units, static_cast<std::size_t>(range.end - range.begin));
    return Publish(Platform::ClipboardFormat::UnicodeText, units, count, sequence);
}

ClipboardState StateOf(Platform::ClipboardReadStatus status) {
    switch (status) {
        case Platform::ClipboardReadStatus::Text:
            return ClipboardState::Text;
        case Platform::ClipboardReadStatus::Empty:
            return ClipboardState::Empty;
        case Platform::ClipboardReadStatus::NoText:
            return ClipboardState::NoText;
        case Platform::ClipboardReadStatus::Unavailable:
            break;
    }
    return ClipboardState::Unavailable;
}

// The read's bytes go straight into the string's buffer: bytes for Utf8,
// two to a unit for Wide. A larger room carries what the earlier ones were
// given over into the grown buffer.
class StringRoom final : public Platform::TextRoom {
public:
    explicit StringRoom(RawString& text) : text_(text) {}
    char* Room(std::size_t bytes) override {
        const bool wide = text_.Encoding() == RawEncoding::Wide;
        const std::size_t units = wide ? bytes / sizeof(char16_t) : bytes;
        if (units > static_cast<std::size_t>(INT32_MAX - 1)) {
            return nullptr;
        }
        const auto n = static_cast<std::int32_t>(units);
        if (n > text_.Capacity()) {
            text_.SetLength(given_);
            text_.Reserve(n);
        }
        given_ = n > given_ ? n : given_;
        return wide ? reinterpret_cast<char*>(text_.MutableUnits())
                    : reinterpret_cast<char*>(text_.MutableBytes());
    }

private:
    RawString& text_;
    std::int32_t given_ = 0;
};

// The clipboard text's whole length in 16-bit units, read once more only to
// tell the user how long a text over the limit is; -1 when it cannot be read.
std::int64_t WholeLength() {
    std::u16string whole;
    if (Platform::ReadClipboardUnicode(whole, static_cast<std::size_t>(INT32_MAX)) !=
        Platform::ClipboardReadStatus::Text) {
        return -1;
    }
    return static_cast<std::int64_t>(whole.size());
}

}  // namespace

RawString ReadClipboardUtf8Text(std::int32_t maxLength, ClipboardRead& read) {
    const std::size_t limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;
    RawString text(RawEncoding::Utf8);
    StringRoom room(text);
    std::size_t length = 0;
    read.state = StateOf(Platform::ReadClipboardUtf8(room, limit, &length, &read.cut));
    read.sequence = Platform::ClipboardSequenceNumber();
    if (read.state != ClipboardState::Text) {
        read.cut = false;
        return RawString(RawEncoding::Utf8);
    }
    read.units = read.cut ? WholeLength() : -1;
    text.SetLength(static_cast<std::int32_t>(length));
    return text;
}

RawString ReadClipboardText(std::int32_t maxLength, ClipboardRead& read) {
    const std::size_t limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;
    RawString text(RawEncoding::Wide);
    StringRoom room(text);
    std::size_t count = 0;
    // One unit beyond the limit shows whether the text was cut, and whether
    // the cut would split a pair.
    read.state = StateOf(Platform::ReadClipboardUnits(room, limit + 1, &count));
    read.sequence = Platform::ClipboardSequenceNumber();
    read.cut = false;
    if (read.state != ClipboardState::Text) {
        return RawString(RawEncoding::Wide);
    }
    read.cut = count > limit;
    read.units = read.cut ? WholeLength() : -1;
    std::size_t n = count < limit ? count : limit;
    const char16_t* units = text.Units();
    if (n > 0 && n < count && IsHighSurrogate(units[n - 1]) && IsLowSurrogate(units[n])) {
        --n;
    }
    if (n == 0) {
        return RawString(RawEncoding::Wide);
    }
    text.SetLength(static_cast<std::int32_t>(n));
    return text;
}

RawString ReadClipboardHeldText(std::int32_t maxLength, ClipboardRead& read) {
    return Platform::ClipboardHoldsUnits() ? ReadClipboardText(maxLength, read)
                                           : ReadClipboardUtf8Text(maxLength, read);
}

RawString GetClipboardText(std::int32_t maxLength, bool* opened) {
    ClipboardRead read;
    RawString text = ReadClipboardText(maxLength, read);
    if (opened != nullptr) {
        *opened = read.state != ClipboardState::Unavailable;
    }
    return text;
}

bool SetClipboardText(const RawString& text, RawRange range) {
    std::uint32_t anySequence = 0;
    return SetClipboardTextUnlessChanged(text, range, anySequence) == ClipboardWrite::Written;
}

ClipboardWrite SetClipboardTextUnlessChanged(const RawString& text, RawRange range,
                                             std::uint32_t& sequence) {
    const RawRange clipped = Clip(range, text.Length());
    switch (text.ApiClass()) {
        case RawApiClass::NarrowApi:
        case RawApiClass::EmptyText: {
            const std::uint8_t* bytes = text.Bytes() + clipped.begin;
            const std::size_t count =
                UnitsBeforeZero(bytes, static_cast<std::size_t>(clipped.end - clipped.begin));
            return Publish(Platform::ClipboardFormat::AnsiText, bytes, count, sequence);
        }
        case RawApiClass::WideApi:
            return PublishUnits(text, clipped, sequence);
        case RawApiClass::NeedsWide: {
            if (text.Encoding() == RawEncoding::Utf8) {
                const std::uint8_t* bytes = text.Bytes() + clipped.begin;
                const std::size_t count =
                    UnitsBeforeZero(bytes, static_cast<std::size_t>(clipped.end - clipped.begin));
                return Publish(Platform::ClipboardFormat::Utf8Text, bytes, count, sequence);
            }
            const RawString wide = RawString::FromRange(RawEncoding::Wide, text, clipped);
            return PublishUnits(wide, wide.Whole(), sequence);
        }
    }
    return ClipboardWrite::Failed;
}

}  // namespace RawLayer
