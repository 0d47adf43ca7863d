#pragma once

#include <cstdint>

#include "foundation/raw_string.h"

namespace RawLayer {

// Encoding knowledge for reading and writing text files: byte-order marks, the
// Shift_JIS / UTF-8 guess for unmarked bytes, and where a buffer stops on a
// character boundary. Free functions over raw buffers; none allocates.

// The encoding whose byte-order mark starts the bytes (UTF-16 BE or LE, UTF-8),
// Ansi (0) for none. The UTF-7 mark is not recognised.
RawEncoding DetectBomKind(const std::uint8_t* bytes, std::int32_t length);

// The mark written before a file's first byte in `encoding`; an empty mark for
// encodings that have none. Returns its length and points `mark` at it.
std::int32_t BomBytes(RawEncoding encoding, const std::uint8_t** mark);

// Copies min(dstSize, srcSize) bytes and returns that count (0 for sizes of 0
// or less). Overlapping ranges are copied from the first byte to the last,
// which is right for moving bytes towards the start of a buffer.
std::int32_t CopyBytesBounded(std::uint8_t* dst, std::int32_t dstSize, const std::uint8_t* src,
                              std::int32_t srcSize);

// ShiftJis or Utf8 for unmarked bytes; ShiftJis for none.
RawEncoding ClassifyMultibyte(const std::uint8_t* bytes, std::int32_t length);

// How many leading bytes end on a character boundary in `encoding`, so that a
// reader can hold back a character cut at the end of a buffer. Wide is read as
// the native order; Utf7, EucJp and codes outside ShiftJis..Wide give 0.
std::int32_t CompleteLength(RawEncoding encoding, const std::uint8_t* bytes, std::int32_t length);

// Code page 932 lead bytes, its user-defined and IBM-extension rows included.
inline bool IsShiftJisLead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

}  // namespace RawLayer
