#pragma once

#include <cstddef>

namespace Platform {

// Whether the bytes are well-formed UTF-8: no long form, no surrogate, nothing
// past U+10FFFF, no character cut at the end. Sixteen bytes at a time where
// the processor can.
bool IsWellFormedUtf8(const char* bytes, std::size_t count);

}  // namespace Platform
