#pragma once

#include "foundation/raw_string.h"

namespace Quillory {

// "Quillory": the caption of every message box and the program's folder name.
const RawLayer::RawString& ProgramName();

// The text of the usage box shown for -h.
const RawLayer::RawString& UsageText();

}  // namespace Quillory
