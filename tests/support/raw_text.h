#pragma once

#include <cstdint>
#include <string>

#include "foundation/raw_string.h"

// Building and reading byte strings in tests and benchmarks, so that expected
// values can be written as plain string literals.
namespace TestText {

inline RawLayer::RawString Utf8(const std::string& bytes) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Utf8, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()));
}

inline RawLayer::RawString Wide(const std::u16string& units) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Wide, units.data(),
                                          static_cast<std::int32_t>(units.size()));
}

// The units of a byte-encoded string, as they are.
inline std::string BytesOf(const RawLayer::RawString& text) {
    return std::string(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
}

}  // namespace TestText
