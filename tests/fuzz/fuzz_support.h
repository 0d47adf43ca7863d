#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/raw_string.h"

// Shared by the fuzz targets: reading a fuzz input piece by piece, building
// texts from it, and failing loudly so that both libFuzzer and the standalone
// driver keep the input that broke an invariant.
namespace FuzzSupport {

[[noreturn]] inline void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::FuzzSupport::Fail(__FILE__, __LINE__, #condition))

// Takes selector bytes from the front of the input; the rest is the text.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() {
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }
    // Up to n bytes, fewer when the input ends.
    std::string Bytes(std::size_t n) {
        const std::size_t take = n < size_ - pos_ ? n : size_ - pos_;
        std::string bytes(reinterpret_cast<const char*>(data_ + pos_), take);
        pos_ += take;
        return bytes;
    }
    std::string Rest() { return Bytes(size_ - pos_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

inline std::int32_t LengthOf(const std::string& bytes) {
    return static_cast<std::int32_t>(bytes.size());
}

inline RawLayer::RawString OwnedUtf8(const std::string& bytes) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Utf8, bytes.data(),
                                          LengthOf(bytes));
}

// A Borrowed text over a heap block of exactly its length, without a
// terminator, so that AddressSanitizer sees any read past the end.
class BorrowedText {
public:
    BorrowedText(RawLayer::RawEncoding encoding, const void* units, std::size_t bytes,
                 std::int32_t length)
        : block_(new std::uint8_t[bytes == 0 ? 1 : bytes]) {
        if (bytes > 0)
            std::memcpy(block_.get(), units, bytes);
        text_ = RawLayer::RawString::Borrow(encoding, bytes == 0 ? nullptr : block_.get(), length);
    }
    explicit BorrowedText(const std::string& utf8)
        : BorrowedText(RawLayer::RawEncoding::Utf8, utf8.data(), utf8.size(), LengthOf(utf8)) {}

    const RawLayer::RawString& Text() const { return text_; }

private:
    std::unique_ptr<std::uint8_t[]> block_;
    RawLayer::RawString text_;
};

inline std::string BytesOf(const RawLayer::RawString& text) {
    return std::string(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
}

inline std::u16string UnitsOf(const RawLayer::RawString& text) {
    return std::u16string(text.Units(), static_cast<std::size_t>(text.Length()));
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
inline bool IsValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n;
        unsigned lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        if (i + n >= s.size())
            return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            const unsigned low = k == 1 ? lo : 0x80;
            const unsigned high = k == 1 ? hi : 0xBF;
            if (c < low || c > high)
                return false;
        }
        i += n + 1;
    }
    return true;
}

// Every high surrogate followed by a low one, and no low one alone.
inline bool IsValidUtf16(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace FuzzSupport
