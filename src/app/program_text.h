#pragma once

#include <string>

#include "foundation/raw_string.h"

namespace Quillory {

// "Quillory": the caption of every message box and the program's folder name.
const RawLayer::RawString& ProgramName();

// The text of the usage box shown for -h.
const RawLayer::RawString& UsageText();

// The full usage printed for --help, in UTF-8, lines ended by LF.
const std::string& HelpText();

// The program's name and version, as --version prints them (no line break).
const std::string& VersionText();

}  // namespace Quillory
