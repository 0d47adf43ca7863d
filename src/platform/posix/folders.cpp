#include "platform/folders.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/posix/unicode_path.h"

namespace Platform {

namespace {

std::string EnvironmentValue(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string ProgramFileNarrow() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return std::string();
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string TempFolderNarrow() {
    const std::string folder = EnvironmentValue("TMPDIR");
    return folder.empty() ? std::string("/tmp") : folder;
}

std::string AppDataFolderNarrow() {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory
    // convention says.
    const std::string config = EnvironmentValue("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') {
        return config;
    }
    const std::string home = EnvironmentValue("HOME");
    return home.empty() ? std::string() : home + "/.config";
}

std::u16string ProgramFileWide() { return WideFromPathBytes(ProgramFileNarrow()); }
std::u16string TempFolderWide() { return WideFromPathBytes(TempFolderNarrow()); }
std::u16string AppDataFolderWide() { return WideFromPathBytes(AppDataFolderNarrow()); }

}  // namespace Platform
