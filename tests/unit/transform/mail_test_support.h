#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "support/raw_text.h"
#include "transform/mail_settings.h"

namespace MailTest {

using TestText::Utf8;

inline std::string Bytes(const RawLayer::RawString& text) {
    return TestText::BytesOf(text);
}

inline Quillory::MailSettings Settings(const std::string& replyMark, std::int32_t afterSpaces,
                                       std::int32_t wrapColumn,
                                       std::initializer_list<std::string> marks,
                                       const char* lineBreak = nullptr) {
    RawLayer::RawStringList list;
    for (const std::string& mark : marks)
        list.Append(Utf8(mark));
    return Quillory::MakeMailSettings(Utf8(replyMark), afterSpaces, wrapColumn, list, lineBreak);
}

// What the run has after the profile step with a default profile.
inline Quillory::MailSettings DefaultSettings() {
    return Settings(">", 1, 70, {"＞", ">"});
}

}  // namespace MailTest
