#pragma once

#include <cstdint>

#include "foundation/raw_string.h"

namespace RawLayer {

// The clipboard's text in Wide: at most maxLength 16-bit units (a negative
// limit reads as 0), cut before a surrogate pair rather than through it.
// Empty when the clipboard holds no text or cannot be read; *opened is false
// only in the second case (the clipboard could not be opened or reached).
RawString GetClipboardText(std::int32_t maxLength, bool* opened = nullptr);

// Replaces the clipboard's contents with the units of range (clipped to the
// text, and ending before a zero unit inside it): plain text for a narrow or
// empty string, Unicode text otherwise. False on any failure.
bool SetClipboardText(const RawString& text, RawRange range);

}  // namespace RawLayer
