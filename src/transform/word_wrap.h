#pragma once

#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// "mw": joins the lines of each paragraph of one quote level and wraps them at
// WrapColumn columns (East Asian Width), breaking only where Unicode's line
// breaking allows with the strict Japanese rules, and beside narrow text only
// at blanks, so that words and URLs stay whole. A line that holds only marks
// ends a paragraph, as an empty line does.
RawLayer::RawString WordWrap(const RawLayer::RawString& text, const MailSettings& settings);
// WordWrap written into text's own buffer as far as the result stays behind
// the text still to read, for a Utf8 text that no other handle shares: true
// when done (text is the result), false (text unchanged) when not.
bool WordWrapInPlace(RawLayer::RawString& text, const MailSettings& settings);

}  // namespace Quillory
