#pragma once

#include <cstdint>

#include "foundation/raw_string.h"

namespace RawLayer {

enum class ClipboardState : std::uint8_t {
    Text,         // a text, possibly empty
    Empty,        // nothing on the clipboard at all: reads as an empty text
    NoText,       // data, but none of it text (an image, say)
    Unavailable,  // the clipboard could not be opened, or its text not fetched
};

// What one read of the clipboard found besides its text.
struct ClipboardRead {
    ClipboardState state = ClipboardState::Text;
    bool cut = false;            // the text was longer than the limit asked for
    std::uint32_t sequence = 0;  // the clipboard's sequence number after the read; 0 unknown
    std::int64_t units = -1;     // when cut: the whole text's length in 16-bit units, -1 unknown
};

// The clipboard's text in Wide: at most maxLength 16-bit units (a negative
// limit reads as 0), cut before a surrogate pair rather than through it.
// Empty unless read.state is Text.
RawString ReadClipboardText(std::int32_t maxLength, ClipboardRead& read);

// ReadClipboardText's text in Utf8, as its conversion gives it, without 16-bit
// units in between where the system keeps the clipboard's text as UTF-8.
RawString ReadClipboardUtf8Text(std::int32_t maxLength, ClipboardRead& read);

// The clipboard's text in the form the system keeps it in, Wide or Utf8,
// for a run whose operations work on either: no conversion on the way in.
// Otherwise as ReadClipboardText.
RawString ReadClipboardHeldText(std::int32_t maxLength, ClipboardRead& read);

// ReadClipboardText for callers that only ask whether the clipboard could be
// reached: *opened is false for Unavailable.
RawString GetClipboardText(std::int32_t maxLength, bool* opened = nullptr);

enum class ClipboardWrite : std::uint8_t {
    Written,
    Changed,  // another program wrote the clipboard since `sequence`: left alone
    Failed,
};

// Replaces the clipboard's contents with the units of range (clipped to the
// text, and ending before a zero unit inside it): plain text for a narrow or
// empty string, Unicode text otherwise. False on any failure.
bool SetClipboardText(const RawString& text, RawRange range);

// SetClipboardText, but only while the clipboard's sequence number is still
// `sequence` (from a read or an earlier write; 0 accepts any); after a write
// it holds the number that write left.
ClipboardWrite SetClipboardTextUnlessChanged(const RawString& text, RawRange range,
                                             std::uint32_t& sequence);

}  // namespace RawLayer
