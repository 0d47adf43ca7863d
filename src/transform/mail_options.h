#pragma once

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// The -m family: "ms", "ma", "md", "mx", "mr", "mw" (compared exactly). Any other
// name returns the text itself. Line breaks of every kind come out as the settings' LineBreak.
RawLayer::RawString ApplyMailOption(const RawLayer::RawString& text,
                                    const RawLayer::RawString& name, const MailSettings& settings);

// ApplyMailOption's change made in text's own buffer, for "mr" and "mw" on a Utf8
// text that no other handle shares (see ReflowInPlace, WordWrapInPlace): true when done,
// false (text unchanged) when not.
bool ApplyMailOptionInPlace(RawLayer::RawString& text, const RawLayer::RawString& name,
                            const MailSettings& settings);

}  // namespace Quillory
