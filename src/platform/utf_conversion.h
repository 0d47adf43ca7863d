#pragma once

#include <cstddef>

// UTF-8 <-> UTF-16 in one pass each way, for every backend: the output is
// sized once from the input's length (a byte gives at most one unit, a unit
// at most three bytes), ASCII goes sixteen bytes at a time. Ill-formed input
// is converted as ConvertToWide / ConvertFromWide with the UTF-8 code page
// convert it: each ill-formed UTF-8 sequence becomes one U+FFFD (where one
// ends is told in utf_conversion.cpp), an unpaired surrogate becomes
// EF BF BD. Nothing is zero-terminated.

namespace Platform {

struct UtfResult {
    std::size_t written;  // units (or bytes) written
    bool wellFormed;      // no ill-formed sequence or unpaired surrogate was met
};

// Converts bytes bytes at src into dst, which has room for `bytes` units.
UtfResult Utf8ToUtf16(const char* src, std::size_t bytes, char16_t* dst);

// Converts units units at src into dst, which has room for 3 x units bytes.
UtfResult Utf16ToUtf8(const char16_t* src, std::size_t units, char* dst);

// What the two conversions write, counted without writing.
std::size_t Utf16LengthOfUtf8(const char* src, std::size_t bytes);
std::size_t Utf8LengthOfUtf16(const char16_t* src, std::size_t units);

// The longest start of the UTF-8 at src whose conversion gives at most
// maxUnits units, ending between characters (never between the two units
// of a pair, nor inside an ill-formed sequence): its bytes and units, and
// whether it is well-formed.
struct Utf8Prefix {
    std::size_t bytes;
    std::size_t units;
    bool wellFormed;
};
Utf8Prefix Utf8PrefixWithin(const char* src, std::size_t bytes, std::size_t maxUnits);

}  // namespace Platform
