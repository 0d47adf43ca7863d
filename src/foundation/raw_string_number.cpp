#include <limits>
#include <new>

#include "foundation/raw_string.h"

namespace RawLayer {

namespace {

const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Reserves exactly `length + room` units when `needed` more do not fit.
void ReserveExactly(RawString& s, std::int64_t needed, std::int64_t room) {
    const std::int64_t length = s.Length();
    if (s.Capacity() >= length + needed) return;
    if (length + room > std::numeric_limits<std::int32_t>::max()) throw std::bad_alloc();
    s.Reserve(static_cast<std::int32_t>(length + room));
}

// 0-9, then letters of either case as 10-35; 36 for anything else.
int DigitValue(std::uint16_t u) {
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
    if (u >= 'a' && u <= 'z') return u - 'a' + 10;
    return 36;
}

}  // namespace

void RawString::AppendDecimal(std::int64_t value) {
    const bool negative = value < 0;
    // Unsigned negation, so that the most negative value has a magnitude too.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                       : static_cast<std::uint64_t>(value);
    char reversed[20];
    int count = 0;
    do {
        reversed[count++] = kDigits[magnitude % 10];
        magnitude /= 10;
    } while (magnitude != 0);

    MakeWritable();
    ReserveExactly(*this, count + (negative ? 1 : 0), 67);
    if (negative) AppendUnit('-');
    while (count > 0) AppendUnit(static_cast<std::uint8_t>(reversed[--count]));
}

void RawString::AppendDigits(std::uint64_t value, std::int32_t width) {
    if (width <= 0) return;
    char reversed[20];
    for (char& digit : reversed) {
        digit = kDigits[value % 10];
        value /= 10;
    }
    MakeWritable();
    ReserveExactly(*this, width, width);
    for (std::int32_t i = width - 1; i >= 0; --i)
        AppendUnit(static_cast<std::uint8_t>(i < 20 ? reversed[i] : '0'));
}

RawNumberParser::RawNumberParser(const RawString& text, RawRange range)
    : text_(text), range_(range) {}

bool RawNumberParser::Parse() {
    sign_ = 0;
    base_ = 10;
    magnitude_ = 0;
    const std::int32_t length = text_.Length();
    pos_ = range_.begin < 0 ? 0 : range_.begin > length ? length : range_.begin;
    std::int32_t end = range_.end > length ? length : range_.end;
    if (end < pos_) end = pos_;
    if (pos_ == end) return true;

    const std::uint16_t first = text_.At(pos_);
    if (first == '-' || first == '+') {
        sign_ = static_cast<char>(first);
        if (++pos_ == end) return false;
    }
    if (text_.At(pos_) == '0' && pos_ + 1 < end) {
        const std::uint16_t marker = text_.At(pos_ + 1);
        if (marker == 'x') {
            base_ = 16;
            pos_ += 2;
        } else if (marker == 'b') {
            base_ = 2;
            pos_ += 2;
        }
    }
    for (; pos_ < end; ++pos_) {
        const int digit = DigitValue(text_.At(pos_));
        if (digit >= base_) return false;
        magnitude_ = magnitude_ * static_cast<unsigned>(base_) + static_cast<unsigned>(digit);
    }
    return true;
}

std::int32_t RawNumberParser::ValueAsInt32() const {
    std::uint32_t value = static_cast<std::uint32_t>(magnitude_);
    if (sign_ == '-') value = 0u - value;
    return static_cast<std::int32_t>(value);
}

}  // namespace RawLayer
