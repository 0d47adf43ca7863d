#pragma once

#include "foundation/raw_string.h"

namespace Quillory {

// The -w family: case and word-shape changes on ASCII identifiers. `name` is
// the option without its '-'; any name other than wu wl wc wv ws wx wa gives
// back `text` itself.
RawLayer::RawString ApplyWordOption(const RawLayer::RawString& text,
                                    const RawLayer::RawString& name);

// ApplyWordOption's change made in text's own buffer, for a Utf8 text that
// no other handle shares and an option that writes no more than it reads
// (all but wa): true when done, false (text unchanged) when not.
bool ApplyWordOptionInPlace(RawLayer::RawString& text, const RawLayer::RawString& name);

// Whether ApplyWordOption takes a Wide text as it is, giving the Wide form of
// the text it gives for the same text in Utf8 (wu and wl, which change only
// ASCII letters): a caller holding Wide units need not convert them for it.
bool WordOptionTakesUnits(const RawLayer::RawString& name);

}  // namespace Quillory
