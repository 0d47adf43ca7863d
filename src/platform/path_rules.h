#pragma once

#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace Platform {

// Whether a path that begins with "/" is absolute on this system, besides the
// drive-letter and "\\" forms that every build takes as absolute.
bool SlashStartsAbsolutePath();

// The separator the program puts between the folders of a path it joins.
char FolderSeparator();
// Whether a unit separates folders: "/" in every build, "\" where the system
// takes it as one. Elsewhere "\" is a character of a name like any other,
// and only paths written in a profile use it as a separator (see the profile
// paths of the path utilities).
bool IsFolderSeparator(std::uint16_t unit);

// Whether the system names files by bytes (POSIX): a name given as bytes is
// used as those bytes, whether or not they are text in any encoding.
bool NamesFilesByBytes();

// Whether the program's own profile lives beside the program file. Where it
// does not, the program file's folder is not the user's to write, and the
// profile lives in a folder named for the program in the user's folder for
// application data.
bool ProfileBesideProgram();

// A path as the system names the file, for messages: its bytes where the
// system names files by bytes, else its UTF-8 form.
std::string PathForMessages(const SystemPath& path);

}  // namespace Platform
