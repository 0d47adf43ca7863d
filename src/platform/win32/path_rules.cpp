#include "platform/path_rules.h"

#include <windows.h>

#include <string>

namespace Platform {

char FolderSeparator() {
    return '\\';
}

bool IsFolderSeparator(std::uint16_t unit) {
    return unit == '\\' || unit == '/';
}

bool NamesFilesByBytes() {
    return false;
}

// "/x" names a folder of the current drive, which still depends on where the
// program was started.
bool SlashStartsAbsolutePath() {
    return false;
}

bool ProfileBesideProgram() {
    return true;
}

std::string PathForMessages(const SystemPath& path) {
    std::wstring wide;
    if (path.IsWide()) {
        wide = reinterpret_cast<const wchar_t*>(path.wide);
    } else if (path.narrow != nullptr && *path.narrow != '\0') {
        const int units = MultiByteToWideChar(CP_ACP, 0, path.narrow, -1, nullptr, 0);
        if (units > 1) {
            wide.resize(static_cast<std::size_t>(units));
            MultiByteToWideChar(CP_ACP, 0, path.narrow, -1, &wide[0], units);
            wide.resize(static_cast<std::size_t>(units - 1));
        }
    }
    std::string utf8;
    const int length = static_cast<int>(wide.size());
    const int bytes =
        length > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr)
                   : 0;
    if (bytes > 0) {
        utf8.resize(static_cast<std::size_t>(bytes));
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &utf8[0], bytes, nullptr, nullptr);
    }
    return utf8;
}

}  // namespace Platform
