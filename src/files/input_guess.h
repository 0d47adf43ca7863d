#pragma once

#include <string_view>

#include "foundation/raw_string.h"

namespace RawLayer {

// The encodings Japanese text arrives in besides those of the program's own
// files (marks, UTF-16, Shift_JIS/UTF-8): mail archives keep ISO-2022-JP,
// old Unix text EUC-JP. Only input that the user hands over (-i) is guessed
// so; profiles and clip files keep the guess they are written back with.
enum class InputEncoding {
    Other,      // for the program's own guess (marks, UTF-16, Shift_JIS or UTF-8)
    Iso2022Jp,  // 7-bit, with ESC $ B, ESC $ @, ESC ( B, ESC ( J or ESC ( I
    EucJp,      // JIS X 0208 pairs, half-width kana after SS2, JIS X 0212 after SS3
};

struct InputGuess {
    InputEncoding encoding = InputEncoding::Other;
    // False when no encoding the program knows explains every byte: the
    // text is then decoded as the program's own guess says, and may be wrong.
    bool explained = true;
    // The bytes are valid UTF-8 that the program's own guess decodes to the
    // same bytes (no mark, no zero byte): they are the text as they stand.
    bool plainUtf8 = false;
};

// An unmarked input that is valid ISO-2022-JP, or valid EUC-JP and not valid
// UTF-8 (nor Shift_JIS text that reads without half-width kana), is taken as
// that encoding; anything else is Other.
InputGuess GuessInputEncoding(std::string_view bytes);

// The text of bytes in ISO-2022-JP or EUC-JP, as Utf8.
RawString DecodeJapaneseInput(std::string_view bytes, InputEncoding encoding);

}  // namespace RawLayer
