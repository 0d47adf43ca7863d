#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Which of the types a Wayland selection offers to read its text as, and
// which the clipboard's owner offers for its own text.

namespace Platform {
namespace Posix {

struct OfferChoice {
    enum class Kind : std::uint8_t {
        Text,        // read types[index]
        Empty,       // the offer lists no type at all
        NoText,      // it offers data, but no text (an image, say)
        Unreadable,  // it offers text only in a character set not read here
    };
    enum class Form : std::uint8_t {
        Utf8,
        Latin1,
        ByContent,  // TEXT names no character set: UTF-8 when it is valid UTF-8, else Latin-1
    };
    Kind kind = Kind::Empty;
    std::size_t index = 0;
    Form form = Form::Utf8;
};

// The best text type, in this order: text/plain;charset=utf-8 (type and
// character set in any letter case), UTF8_STRING, TEXT, STRING (Latin-1),
// and text/plain without a character set (UTF-8 in practice).
OfferChoice ChooseOfferType(const std::vector<std::string>& types);

// The types the owner offers, best first; STRING only when latin1 is set
// (the text is all Latin-1, and its Latin-1 bytes are served for it).
std::vector<const char*> OwnerOfferTypes(bool latin1);

// Whether a type the owner offers is served as Latin-1 bytes.
bool ServedAsLatin1(const char* type);

}  // namespace Posix
}  // namespace Platform
