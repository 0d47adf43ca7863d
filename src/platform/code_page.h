#pragma once

#include <cstdint>

namespace Platform {

// Code pages the program converts through.
enum : unsigned {
    kCodePageAnsi = 0,  // the system's ANSI code page (POSIX: the locale's character set)
    kCodePageShiftJis = 932,
    kCodePageEucJp = 51932,
    kCodePageUtf7 = 65000,
    kCodePageUtf8 = 65001,
};

enum class ConvertError : std::uint8_t {
    None,
    InsufficientBuffer,  // the result does not fit the output capacity
    InvalidParameter,    // negative count, null source with a count, and the like
    UnsupportedCodePage,
};

// count is what the conversion produced (or, without an output buffer, what it
// would produce); 0 whenever error is not None.
struct ConvertResult {
    int count;
    ConvertError error;
};

// Both conversions behave as the Windows calls do with flags 0:
//  - dst == nullptr or capacity 0: nothing is written, count is the size needed;
//  - otherwise the result must fit in capacity units, else count 0 and InsufficientBuffer;
//  - invalid input is converted, not refused: an invalid byte sequence becomes
//    U+FFFD (or the code page's default character), an unpaired surrogate becomes U+FFFD.
// Counts are code units; nothing is zero-terminated by these calls.
ConvertResult ConvertToWide(unsigned codePage, const char* src, int srcBytes, char16_t* dst,
                            int dstUnits);
ConvertResult ConvertFromWide(unsigned codePage, const char16_t* src, int srcUnits, char* dst,
                              int dstBytes);

}  // namespace Platform
