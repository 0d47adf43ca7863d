#include "files/code_converter.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/code_page.h"

namespace RawLayer {

namespace {

constexpr std::int64_t kMaxArray = std::numeric_limits<std::int32_t>::max() - 2;

// The capacity to grow to: at least what was asked, and at least double the
// old one, so that a long line converted block by block is not copied over
// and over.
std::int32_t GrownCapacity(std::int32_t old, std::int64_t wanted) {
    if (wanted > kMaxArray) throw std::bad_alloc();
    std::int64_t next = 2 * static_cast<std::int64_t>(old);
    if (next < wanted) next = wanted;
    if (next > kMaxArray) next = kMaxArray;
    return static_cast<std::int32_t>(next);
}

bool IsUtf16(RawEncoding e) {
    return e == RawEncoding::Utf16LE || e == RawEncoding::Utf16BE || e == RawEncoding::Wide;
}

// Code pages where a character may be written as a near one or as a default
// character; the Unicode forms hold every character.
bool MayLoseCharacters(RawEncoding e) {
    return e == RawEncoding::Ansi || e == RawEncoding::ShiftJis || e == RawEncoding::EucJp;
}

constexpr int kCharacterLost = -1;

}  // namespace

void CodeConverter::Reset(std::int32_t blockSize) {
    Free();
    flags_ = 0;
    wideInitial_ = blockSize;
    outInitial_ = static_cast<std::int32_t>(
        3 * static_cast<std::int64_t>(blockSize) > kMaxArray ? kMaxArray : 3 * blockSize);
    lastError_ = 0;
}

void CodeConverter::Free() {
    wide_.reset();
    wideCapacity_ = 0;
    out_.reset();
    outCapacity_ = 0;
    outLength_ = 0;
}

void CodeConverter::GrowWide(std::int64_t units) {
    if (units <= wideCapacity_) return;
    const std::int32_t capacity = GrownCapacity(wideCapacity_, units);
    // The units are refilled by every conversion: nothing to keep.
    wide_.reset(new char16_t[static_cast<std::size_t>(capacity) + 1]);
    wideCapacity_ = capacity;
}

void CodeConverter::GrowOut(std::int64_t bytes) {
    if (bytes <= outCapacity_) return;
    const std::int32_t capacity = GrownCapacity(outCapacity_, bytes);
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[static_cast<std::size_t>(capacity) + 2]);
    if (outLength_ > 0) std::memcpy(fresh.get(), out_.get(), static_cast<std::size_t>(outLength_));
    out_ = std::move(fresh);
    outCapacity_ = capacity;
}

bool CodeConverter::Fail(int error) {
    lastError_ = error;
    Free();
    return false;
}

bool CodeConverter::ToWide(RawEncoding source, const std::uint8_t* bytes, std::int32_t n,
                           const char16_t** units, std::int32_t* count) {
    if (IsUtf16(source)) {
        const std::int32_t c = n / 2;
        GrowWide(c);
        char16_t* w = wide_.get();
        if (source == RawEncoding::Utf16BE) {
            for (std::int32_t i = 0; i < c; ++i)
                w[i] = static_cast<char16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        } else {
            std::memcpy(w, bytes, static_cast<std::size_t>(c) * 2);
        }
        *units = w;
        *count = wideLength_ = c;
        return true;
    }
    // A byte never gives more than one unit in the code pages read here, so
    // one call normally does; a larger answer is asked for and honoured.
    GrowWide(n);
    const unsigned codePage = CodePageOf(source);
    const char* src = reinterpret_cast<const char*>(bytes);
    Platform::ConvertResult r =
        Platform::ConvertToWide(codePage, src, n, wide_.get(), wideCapacity_);
    if (r.error == Platform::ConvertError::InsufficientBuffer) {
        const Platform::ConvertResult need = Platform::ConvertToWide(codePage, src, n, nullptr, 0);
        if (need.error != Platform::ConvertError::None) return Fail(static_cast<int>(need.error));
        GrowWide(need.count);
        r = Platform::ConvertToWide(codePage, src, n, wide_.get(), wideCapacity_);
    }
    if (r.error != Platform::ConvertError::None) return Fail(static_cast<int>(r.error));
    *units = wide_.get();
    *count = wideLength_ = r.count;
    return true;
}

bool CodeConverter::FromWide(RawEncoding target, const char16_t* units, std::int32_t count) {
    GrowOut(outInitial_);
    if (IsUtf16(target)) {
        GrowOut(outLength_ + 2 * static_cast<std::int64_t>(count));
        std::uint8_t* o = out_.get() + outLength_;
        if (target == RawEncoding::Utf16BE) {
            for (std::int32_t i = 0; i < count; ++i) {
                o[2 * i] = static_cast<std::uint8_t>(units[i] >> 8);
                o[2 * i + 1] = static_cast<std::uint8_t>(units[i] & 0xFF);
            }
        } else {
            std::memcpy(o, units, static_cast<std::size_t>(count) * 2);
        }
        outLength_ += 2 * count;
        return true;
    }
    // Room for the longest result where it is known, so that one call does.
    const std::int64_t perUnit = target == RawEncoding::Utf8       ? 3
                                 : target == RawEncoding::ShiftJis ? 2
                                                                   : 1;
    GrowOut(outLength_ + perUnit * count);
    const unsigned codePage = CodePageOf(target);
    auto call = [&] {
        return Platform::ConvertFromWide(codePage, units, count,
                                         reinterpret_cast<char*>(out_.get() + outLength_),
                                         outCapacity_ - outLength_);
    };
    Platform::ConvertResult r = call();
    if (r.error == Platform::ConvertError::InsufficientBuffer) {
        const Platform::ConvertResult need =
            Platform::ConvertFromWide(codePage, units, count, nullptr, 0);
        if (need.error != Platform::ConvertError::None) return Fail(static_cast<int>(need.error));
        GrowOut(outLength_ + static_cast<std::int64_t>(need.count));
        r = call();
    }
    if (r.error != Platform::ConvertError::None) return Fail(static_cast<int>(r.error));
    outLength_ += r.count;
    return true;
}

bool CodeConverter::Convert(RawEncoding target, RawEncoding source, const std::uint8_t* bytes,
                            std::int32_t n) {
    return Run(target, source, bytes, n, !IsUtf16(source) && !IsUtf16(target));
}

bool CodeConverter::Direct(RawEncoding target, RawEncoding source, const std::uint8_t* bytes,
                           std::int32_t n) {
    // Room for the longest result where it is known (a byte of code page 932
    // gives at most three bytes of UTF-8), so that one call does.
    const std::int64_t perByte = target == RawEncoding::Utf8 ? 3 : 1;
    GrowOut(outLength_ + perByte * n + 1);
    const unsigned from = CodePageOf(source);
    const unsigned to = CodePageOf(target);
    const char* src = reinterpret_cast<const char*>(bytes);
    auto call = [&] {
        return Platform::ConvertBytes(from, src, n, to,
                                      reinterpret_cast<char*>(out_.get() + outLength_),
                                      outCapacity_ - outLength_);
    };
    Platform::ConvertResult r = call();
    if (r.error == Platform::ConvertError::InsufficientBuffer) {
        const Platform::ConvertResult need = Platform::ConvertBytes(from, src, n, to, nullptr, 0);
        if (need.error != Platform::ConvertError::None) return Fail(static_cast<int>(need.error));
        GrowOut(outLength_ + static_cast<std::int64_t>(need.count) + 1);
        r = call();
    }
    if (r.error != Platform::ConvertError::None) return Fail(static_cast<int>(r.error));
    outLength_ += r.count;
    return true;
}

bool CodeConverter::Run(RawEncoding target, RawEncoding source, const std::uint8_t* bytes,
                        std::int32_t n, bool direct) {
    flags_ |= kRan | kOutputHoldsLines;
    GrowWide(wideInitial_);
    GrowOut(outInitial_);
    // A block may hold nothing but the start of a character that waits for
    // the next one: that converts to nothing rather than failing the file.
    if (n <= 0) {
        flags_ |= kSucceeded;
        return true;
    }
    if (direct) {
        if (!Direct(target, source, bytes, n)) return false;
        flags_ |= kSucceeded;
        return true;
    }
    const char16_t* units = nullptr;
    std::int32_t count = 0;
    if (!ToWide(source, bytes, n, &units, &count)) return false;
    if (count > 0 && !FromWide(target, units, count)) return false;
    flags_ |= kSucceeded;
    return true;
}

bool CodeConverter::ConvertExact(RawEncoding target, RawEncoding source,
                                 const std::uint8_t* bytes, std::int32_t n) {
    const std::int32_t start = outLength_;
    if (!Run(target, source, bytes, n, false)) return false;
    if (!MayLoseCharacters(target) || outLength_ == start) return true;
    // Read the result back: a near or default character does not give the
    // units it was written for. The source units are still in wide_.
    const std::int32_t written = outLength_ - start;
    std::unique_ptr<char16_t[]> back(new char16_t[static_cast<std::size_t>(written) + 1]);
    const Platform::ConvertResult r =
        Platform::ConvertToWide(CodePageOf(target), reinterpret_cast<const char*>(Out() + start),
                                written, back.get(), written);
    const char16_t* units = wide_.get();
    const std::int32_t count = wideLength_;
    const bool same = r.error == Platform::ConvertError::None && r.count == count &&
                      std::memcmp(back.get(), units, static_cast<std::size_t>(count) * 2) == 0;
    if (!same) {
        outLength_ = start;
        lastError_ = kCharacterLost;
        return false;
    }
    return true;
}

}  // namespace RawLayer
