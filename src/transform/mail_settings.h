#pragma once

#include <cstdint>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace Quillory {

// What the mail-form operations read from the settings, taken once per run so
// that a run sees one consistent set even if the record changed later.
struct MailSettings {
    RawLayer::RawString ReplyMark;
    std::int32_t AfterSpaces = 1;
    std::int32_t WrapColumn = 70;
    // Recognised at a line start, first match in list order wins.
    RawLayer::RawStringList Marks;
    // Display width of ReplyMark, for the re-wrap's indent.
    std::int32_t ReplyMarkWidth = 0;
    // Ends every line the operations write: CR LF, or LF for systems whose
    // terminals and editors show a CR as a stray character.
    RawLayer::RawString LineBreak;
};

// Fills every field, ReplyMarkWidth computed from replyMark; lineBreak is
// ASCII (nullptr: CR LF).
MailSettings MakeMailSettings(const RawLayer::RawString& replyMark, std::int32_t afterSpaces,
                              std::int32_t wrapColumn, const RawLayer::RawStringList& marks,
                              const char* lineBreak = nullptr);

}  // namespace Quillory
