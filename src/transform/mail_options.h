#pragma once

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// The -m family: "ms", "ma", "md", "mx", "mr", "mw" (compared exactly). Any other
// name returns the text itself. Line breaks of every kind come out as the settings' LineBreak.
RawLayer::RawString ApplyMailOption(const RawLayer::RawString& text,
                                    const RawLayer::RawString& name, const MailSettings& settings);

}  // namespace Quillory
