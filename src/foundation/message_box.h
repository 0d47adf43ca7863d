#pragma once

#include "foundation/raw_string.h"

namespace RawLayer {

// Shows text under caption in a warning box with an OK button and waits until
// the user closes it; returns what the system returned.
int ShowWarning(const RawString& text, const RawString& caption);

}  // namespace RawLayer
