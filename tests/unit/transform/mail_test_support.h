#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace MailTest {

inline RawLayer::RawString Utf8(const std::string& bytes) {
    return RawLayer::RawString::FromUnits(RawLayer::RawEncoding::Utf8, bytes.data(),
                                          static_cast<std::int32_t>(bytes.size()));
}

inline std::string Bytes(const RawLayer::RawString& text) {
    return std::string(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
}

inline Quillory::MailSettings Settings(const std::string& replyMark, std::int32_t afterSpaces,
                                       std::int32_t wrapColumn,
                                       std::initializer_list<std::string> marks) {
    RawLayer::RawStringList list;
    for (const std::string& mark : marks)
        list.Append(Utf8(mark));
    return Quillory::MakeMailSettings(Utf8(replyMark), afterSpaces, wrapColumn, list);
}

// What the run has after the profile step with a default profile.
inline Quillory::MailSettings DefaultSettings() {
    return Settings(">", 1, 70, {"＞", ">"});
}

}  // namespace MailTest
