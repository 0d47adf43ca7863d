#pragma once

#include <string>

#include "profile/profile_file.h"

namespace Quillory {

// Why the last operation on a profile failed, in words that end a message
// ("Permission denied", "the folder '/a/b' does not exist").
std::string ProfileFailureText(const RawLayer::ProfileFile& profile);

}  // namespace Quillory
