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

// The folder an XDG variable names, else the one under HOME. A relative
// value is invalid and ignored, as the base-directory convention says.
std::string BaseFolder(const char* variable, const char* underHome) {
    const std::string named = EnvironmentValue(variable);
    if (!named.empty() && named[0] == '/') {
        return named;
    }
    const std::string home = EnvironmentValue("HOME");
    return home.empty() ? std::string() : home + underHome;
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

std::string AppDataFolderNarrow() { return BaseFolder("XDG_CONFIG_HOME", "/.config"); }
std::string CacheFolderNarrow() { return BaseFolder("XDG_CACHE_HOME", "/.cache"); }

std::u16string ProgramFileWide() { return WideFromPathBytes(ProgramFileNarrow()); }
std::u16string TempFolderWide() { return WideFromPathBytes(TempFolderNarrow()); }
std::u16string AppDataFolderWide() { return WideFromPathBytes(AppDataFolderNarrow()); }
std::u16string CacheFolderWide() { return WideFromPathBytes(CacheFolderNarrow()); }

}  // namespace Platform
