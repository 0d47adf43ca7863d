#include "platform/path_rules.h"

#include <windows.h>

#include <string>

namespace Platform {

namespace {

bool IsSeparator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

wchar_t Upper(wchar_t unit) { return unit >= L'a' && unit <= L'z' ? unit - (L'a' - L'A') : unit; }

bool IsDriveLetter(wchar_t unit) {
    return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

// The ports take a digit, or one of the superscripts ¹ ² ³ that the system
// counts as digits there.
bool IsPortDigit(wchar_t unit) {
    return (unit >= L'0' && unit <= L'9') || unit == 0x00B9 || unit == 0x00B2 || unit == 0x00B3;
}

// A device name counts with any extension and with blanks before it: the
// system looks only at the part before the first "." or ":", its trailing
// blanks dropped ("nul .txt" is NUL).
PathDevice DeviceOfName(const wchar_t* name, std::size_t length) {
    std::size_t end = 0;
    while (end < length && name[end] != L'.' && name[end] != L':') {
        ++end;
    }
    while (end > 0 && name[end - 1] == L' ') {
        --end;
    }
    if (end < 3 || end > 7) {
        return PathDevice::None;
    }
    std::wstring stem;
    for (std::size_t i = 0; i < end; ++i) {
        stem.push_back(Upper(name[i]));
    }
    if (stem == L"NUL") {
        return PathDevice::Discard;
    }
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"CONIN$" ||
        stem == L"CONOUT$") {
        return PathDevice::Other;
    }
    if (end == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
        IsPortDigit(stem[3])) {
        return PathDevice::Other;
    }
    return PathDevice::None;
}

bool StartsWithFolded(const std::wstring& text, std::size_t at, const wchar_t* prefix) {
    for (std::size_t i = 0; prefix[i] != L'\0'; ++i) {
        if (at + i >= text.size() || Upper(text[at + i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

PathDevice DeviceOfWide(const std::wstring& path) {
    std::size_t start = 0;
    // "\\.\" and "\\?\" reach the system's own namespace: only a drive (or a
    // share, or a volume) behind them is a place for files.
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == L'.' || path[2] == L'?') && IsSeparator(path[3])) {
        const bool drive = path.size() >= 6 && IsDriveLetter(path[4]) && path[5] == L':';
        if (!drive && !StartsWithFolded(path, 4, L"UNC\\") && !StartsWithFolded(path, 4, L"VOLUME{")) {
            return PathDevice::Other;
        }
        if (path[2] == L'?') {
            return PathDevice::None;  // taken as written: "\\?\C:\x\nul" is a file named nul
        }
        start = 4;
    }
    std::size_t name = start;
    for (std::size_t i = start; i < path.size(); ++i) {
        if (IsSeparator(path[i])) {
            name = i + 1;
        }
    }
    // "C:nul" is NUL too: the drive is no part of the name.
    if (name == start && path.size() >= start + 2 && IsDriveLetter(path[start]) &&
        path[start + 1] == L':') {
        name = start + 2;
    }
    return DeviceOfName(path.data() + name, path.size() - name);
}

// The path in the wide form; a narrow one is the ANSI code page's, read by
// whole characters (a trail byte may be 0x5C).
std::wstring WideOfPath(const SystemPath& path) {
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
    return wide;
}

}  // namespace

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
    const std::wstring wide = WideOfPath(path);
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

PathDevice DeviceOfPath(const SystemPath& path) { return DeviceOfWide(WideOfPath(path)); }

}  // namespace Platform
