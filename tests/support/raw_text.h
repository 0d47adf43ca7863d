#pragma once

#include <cstdint>
#include <string>

#include "foundation/raw_string.h"

// Building and reading byte strings in tests and benchmarks, so that expected
// values can be written as plain string literals.
namespace TestText {

inline RawLayer::RawString Utf8(const std::string& bytes) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Utf8, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()));
}

inline RawLayer::RawString Wide(const std::u16string& units) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Wide, units.data(),
                                          static_cast<std::int32_t>(units.size()));
}

// The units of a byte-encoded string, as they are.
inline std::string BytesOf(const RawLayer::RawString& text) {
    return std::string(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
}

// One code point as UTF-8 bytes.
inline std::string Utf8Of(char32_t codePoint) {
    std::string bytes;
    if (codePoint < 0x80) {
        bytes += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        bytes += static_cast<char>(0xC0 | (codePoint >> 6));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        bytes += static_cast<char>(0xE0 | (codePoint >> 12));
        bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (codePoint >> 18));
        bytes += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return bytes;
}

}  // namespace TestText
