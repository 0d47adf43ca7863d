#pragma once

#include <string>

#include "platform/file_system.h"

namespace Platform {

// The bytes a POSIX call takes for a path: a narrow path as its bytes, a wide
// one in UTF-8, and every "\" as "/" (the program joins paths with "\").
std::string SystemPathBytes(const SystemPath& path);

// A path the system gave as bytes, in 16-bit units (read as UTF-8).
std::u16string WideFromPathBytes(const std::string& bytes);

}  // namespace Platform
