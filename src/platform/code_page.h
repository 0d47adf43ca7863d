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
    InsufficientBuffer,   // the result does not fit the output capacity
    InvalidParameter,     // see the argument rules below
    UnsupportedCodePage,  // the system has no converter for the code page
};

// count is what the conversion produced (or, without an output buffer, what it
// would produce); 0 whenever error is not None. 0 with no error is possible:
// a lone UTF-7 "+" converts to nothing.
struct ConvertResult {
    int count;
    ConvertError error;
};

// Both conversions behave as MultiByteToWideChar and WideCharToMultiByte do
// with flags 0 (and no default character):
//  - capacity 0: nothing is written, count is the size needed;
//  - otherwise the result must fit in capacity units, else count 0 and
//    InsufficientBuffer (what was written by then is unspecified);
//  - a source count of -1 converts up to and including the terminating zero;
//    an empty or null source, a count below -1, a negative capacity, or a
//    capacity without a buffer give InvalidParameter;
//  - invalid input is converted, not refused: an invalid byte sequence becomes
//    U+FFFD (code page 932: U+30FB), a character the code page lacks becomes
//    "?" or a near character, an unpaired surrogate becomes U+FFFD in UTF-8.
// Counts are code units; nothing is zero-terminated by these calls.
ConvertResult ConvertToWide(unsigned codePage, const char* src, int srcBytes, char16_t* dst,
                            int dstUnits);
ConvertResult ConvertFromWide(unsigned codePage, const char16_t* src, int srcUnits, char* dst,
                              int dstBytes);

// Whether the ANSI code page (POSIX: the locale's character set) is UTF-8, so
// that well-formed text passes between it and UTF-8 unchanged.
bool AnsiCodePageIsUtf8();

// Bytes of one code page to bytes of another, as ConvertToWide and then
// ConvertFromWide give them, under the same rules for counts and capacity;
// the backend may skip the 16-bit text in between.
ConvertResult ConvertBytes(unsigned fromCodePage, const char* src, int srcBytes,
                           unsigned toCodePage, char* dst, int dstBytes);

}  // namespace Platform
