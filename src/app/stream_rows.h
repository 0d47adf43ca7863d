#pragma once

#include <string>

#include "foundation/raw_string.h"

namespace Quillory {

// The text's bytes in UTF-8, for what the program prints.
std::string Utf8Bytes(const RawLayer::RawString& text);


// The input row "i": an empty value reads standard input to its end, any
// other value names a file. False, with the reason told to the user, when
// the text could not be read; *text is then unchanged.
bool ReadStreamInput(const RawLayer::RawString& value, RawLayer::RawString* text);

// The output row "o": an empty value writes standard output, any other value
// names a file; the text goes out as UTF-8. False, with the reason told to
// the user, when it could not be written.
bool WriteStreamOutput(const RawLayer::RawString& text, const RawLayer::RawString& value);

}  // namespace Quillory
