#include "platform/path_rules.h"

#include "platform/posix/unicode_path.h"

namespace Platform {

char FolderSeparator() {
    return '/';
}

bool IsFolderSeparator(std::uint16_t unit) {
    return unit == '/';
}

bool NamesFilesByBytes() {
    return true;
}

bool SlashStartsAbsolutePath() {
    return true;
}

// The program file is installed under /usr/bin, which only root may write.
bool ProfileBesideProgram() {
    return false;
}

std::string PathForMessages(const SystemPath& path) {
    return SystemPathBytes(path);
}

PathDevice DeviceOfPath(const SystemPath&) {
    return PathDevice::None;
}

}  // namespace Platform
