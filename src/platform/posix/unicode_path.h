#pragma once

#include <string>

#include "platform/file_system.h"

namespace Platform {

// The bytes a POSIX call takes for a path: a narrow path as its bytes, a wide
// one in the locale's character set. A "\" stays: it is a character of a name.
std::string SystemPathBytes(const SystemPath& path);

// A path the system gave as bytes, in 16-bit units (read in the locale's
// character set).
std::u16string WideFromPathBytes(const std::string& bytes);

}  // namespace Platform
