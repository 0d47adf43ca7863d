#include "platform/folders.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/win32/system_library.h"

// shell32 (which loads user32) is loaded when the folder is first asked for.
#define SHELL32(name) QUILLORY_LATE_BOUND(L"shell32.dll", name)

namespace Platform {

namespace {

// The longest path the system accepts anywhere (with the long-path prefix).
constexpr DWORD kLongestPath = 32768;

// GetModuleFileName fills the whole buffer when the path does not fit: the
// buffer grows until it does.
template <typename Char, typename Call>
std::basic_string<Char> ModulePath(Call call) {
    std::basic_string<Char> path(MAX_PATH, Char());
    for (;;) {
        const DWORD length = call(path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size() || path.size() >= kLongestPath) {
            path.resize(length < path.size() ? length : 0);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// GetTempPath answers a buffer that is too small with the size it needs.
template <typename Char, typename Call>
std::basic_string<Char> TempPath(Call call) {
    std::basic_string<Char> path(MAX_PATH + 1, Char());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = call(static_cast<DWORD>(path.size()), path.data());
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length + 1);
    }
    return std::basic_string<Char>();
}

}  // namespace

std::string ProgramFileNarrow() {
    return ModulePath<char>(
        [](char* buffer, DWORD size) { return GetModuleFileNameA(nullptr, buffer, size); });
}

std::u16string ProgramFileWide() {
    return ModulePath<char16_t>([](char16_t* buffer, DWORD size) {
        return GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer), size);
    });
}

std::string TempFolderNarrow() {
    return TempPath<char>([](DWORD size, char* buffer) { return GetTempPathA(size, buffer); });
}

std::u16string TempFolderWide() {
    return TempPath<char16_t>([](DWORD size, char16_t* buffer) {
        return GetTempPathW(size, reinterpret_cast<wchar_t*>(buffer));
    });
}

std::string AppDataFolderNarrow() {
    char path[MAX_PATH + 1] = {};
    if (!SHELL32(SHGetSpecialFolderPathA)(nullptr, path, CSIDL_APPDATA, FALSE)) {
        return std::string();
    }
    return std::string(path);
}

std::u16string AppDataFolderWide() {
    wchar_t path[MAX_PATH + 1] = {};
    if (!SHELL32(SHGetSpecialFolderPathW)(nullptr, path, CSIDL_APPDATA, FALSE)) {
        return std::u16string();
    }
    return std::u16string(reinterpret_cast<const char16_t*>(path));
}

// The settings a run reads from a large profile are read from it every time:
// the reads of a profile cost a Windows run little beside its start-up.
std::string CacheFolderNarrow() { return std::string(); }
std::u16string CacheFolderWide() { return std::u16string(); }

}  // namespace Platform
