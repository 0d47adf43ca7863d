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

enum class PathDevice : std::uint8_t {
    None,     // a file, a folder, or nothing yet
    Discard,  // the device that takes any output and throws it away
    Other,    // any other device: a port, the console, the printer...
};

// Whether a path names one of the system's devices by its name alone, before
// anything is opened: Windows takes CON, PRN, AUX, NUL, COM1 and LPT1 (and the
// like) as devices in any folder and with any extension ("aux.ini"), and
// "\\.\" paths as device paths; opening one talks to the device, and can wait
// for ever. POSIX names devices only as files, which an open tells.
PathDevice DeviceOfPath(const SystemPath& path);

}  // namespace Platform
