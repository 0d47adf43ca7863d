#pragma once

#include <string>

#include "platform/file_system.h"

namespace Platform {

// Whether a path that begins with "/" is absolute on this system, besides the
// drive-letter and "\\" forms that every build takes as absolute.
bool SlashStartsAbsolutePath();

// Whether the program's own profile lives beside the program file. Where it
// does not, the program file's folder is not the user's to write, and the
// profile lives in a folder named for the program in the user's folder for
// application data.
bool ProfileBesideProgram();

// A path as the system names the file, for messages: its bytes where the
// system names files by bytes, else its UTF-8 form.
std::string PathForMessages(const SystemPath& path);

}  // namespace Platform
