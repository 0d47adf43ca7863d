#pragma once

#include "foundation/raw_string.h"

namespace Quillory {

// The -w family: case and word-shape changes on ASCII identifiers. `name` is
// the option without its '-'; any name other than wu wl wc wv ws wx wa gives
// back `text` itself.
RawLayer::RawString ApplyWordOption(const RawLayer::RawString& text,
                                    const RawLayer::RawString& name);

}  // namespace Quillory
