#pragma once

#include <cstdint>

#include "foundation/raw_string.h"
#include "transform/kana_table.h"

namespace Quillory {

// What kind of character starts at a position of a UTF-8 text. 10 is unused.
enum class CharClass : std::uint8_t {
    Invalid = 0,     // a byte that cannot begin a character
    WhiteSpace = 1,  // tab, LF, CR, space
    Control = 2,     // the other C0 controls and DEL
    AsciiA = 3,      // 0x21..0x5F
    AsciiB = 4,      // 0x60..0x7E
    WideA = 5,       // U+FF01..U+FF3F
    WideB = 6,       // U+FF40..U+FF5E
    HalfKana = 7,    // U+FF61..U+FF9F
    Hiragana = 8,    // U+3041..U+3096, U+309B, U+309C and 、。「」
    Katakana = 9,    // U+30A1..U+30FA
    OtherChar = 11,
};

struct CharInfo {
    CharClass charClass;
    std::int32_t length;  // in bytes, by the lead byte; may reach past the text's end
};

// A position outside the text reads as a 0 byte.
CharInfo ClassifyChar(const RawLayer::RawString& text, std::int32_t position);

struct KanaMatch {
    const KanaRow* row;   // nullptr when no row matches
    std::int32_t length;  // bytes of the matched form
};

// The row whose form in `column` occurs at `position`, searching from the
// table's last row to its first; the rows that borrow another letter's
// half-width form are not searched by that form.
KanaMatch LookupKana(const RawLayer::RawString& text, std::int32_t position, KanaColumn column);

// The -a family: width, script and removal conversions. `name` is the option
// without its '-'; any name other than az ak aa ah ag an ac as ax gives back
// `text` itself.
RawLayer::RawString ApplyCharOption(const RawLayer::RawString& text,
                                    const RawLayer::RawString& name);

}  // namespace Quillory
