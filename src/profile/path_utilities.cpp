#include "profile/path_utilities.h"

#include "files/file_operations.h"
#include "files/known_folders.h"
#include "platform/path_rules.h"

namespace RawLayer {

namespace {

bool IsSeparatorUnit(std::uint16_t unit) {
    return Platform::IsFolderSeparator(unit);
}

bool IsAsciiLetter(std::uint16_t unit) {
    return (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

bool IsShiftJisLead(std::uint16_t unit) {
    return (unit >= 0x81 && unit <= 0x9F) || (unit >= 0xE0 && unit <= 0xEF);
}

const RawString& UserToken() {
    static const RawString token = RawString::FromProgramText("$(User)");
    return token;
}

// The relative steps in the order they are tried; parent steps cut the base.
struct RelativeStep {
    const char* text;
    bool parent;
};
constexpr RelativeStep kRelativeSteps[] = {
    {".\\", false},
    {"./", false},
    {"..\\", true},
    {"../", true},
};

// The first "$(User)" at or after start compared without letter case, by whole
// characters; the path's length when there is none.
std::int32_t FindUserToken(const RawString& path, std::int32_t start) {
    const RawString& token = UserToken();
    for (std::int32_t pos = start; pos < path.Length(); pos += 1 + path.ExtraUnits(pos)) {
        if (path.EqualsNoCaseAt(pos, token)) {
            return pos;
        }
    }
    return path.Length();
}

}  // namespace

std::int32_t LastSeparator(const RawString& path, RawRange range) {
    const std::int32_t begin = range.begin < 0 ? 0 : range.begin;
    const std::int32_t end = range.end > path.Length() ? path.Length() : range.end;
    std::int32_t found = end < begin ? begin : end;
    for (std::int32_t pos = begin; pos < end; pos += 1 + path.ExtraUnits(pos)) {
        if (IsSeparatorUnit(path.At(pos))) {
            found = pos;
        }
    }
    return found;
}

RawRange FolderPart(const RawString& path) {
    const std::int32_t separator = LastSeparator(path, path.Whole());
    return RawRange{0, separator < path.Length() ? separator : 0};
}

bool IsAbsolutePath(const RawString& path) {
    if (path.Length() >= 2 && IsAsciiLetter(path.At(0)) && path.At(1) == ':') {
        return true;
    }
    if (path.Length() >= 2 && path.At(0) == '\\' && path.At(1) == '\\') {
        return true;
    }
    return Platform::SlashStartsAbsolutePath() && path.Length() >= 1 && path.At(0) == '/';
}

bool EndsWithSeparator(const RawString& path, std::int32_t position) {
    if (position < 0 || position >= path.Length() || !IsSeparatorUnit(path.At(position))) {
        return false;
    }
    if (path.Encoding() != RawEncoding::ShiftJis) {
        return true;
    }
    std::int32_t leads = 0;
    for (std::int32_t pos = position - 1; pos >= 0 && IsShiftJisLead(path.At(pos)); --pos) {
        ++leads;
    }
    return leads % 2 == 0;
}

RawString JoinPath(const RawString& folder, const RawString& name) {
    RawString joined(folder.Encoding(), folder.Length() + name.Length() + 1);
    joined.Append(folder);
    if (!folder.IsEmpty() && !EndsWithSeparator(folder, folder.Length() - 1)) {
        joined.AppendUnit(static_cast<std::uint8_t>(Platform::FolderSeparator()));
    }
    joined.Append(name.AsEncoding(folder.Encoding()));
    return joined;
}

RawString ResolvePath(const RawString& path, const RawString& base) {
    if (path.IsEmpty() || IsAbsolutePath(path)) {
        return RawString::FromRange(path.Encoding(), path, path.Whole());
    }
    RawString folder = RawString::FromRange(base.Encoding(), base, base.Whole());
    if (EndsWithSeparator(folder, folder.Length() - 1)) {
        folder.SetLength(folder.Length() - 1);
    }
    std::int32_t pos = 0;
    for (bool stepped = true; stepped;) {
        stepped = false;
        for (const RelativeStep& step : kRelativeSteps) {
            const RawString text = RawString::FromProgramText(step.text);
            if (!IsSeparatorUnit(text.At(text.Length() - 1))) {
                continue;  // a "\" that is part of a name here
            }
            if (path.EqualsNoCaseAt(pos, text)) {
                pos += text.Length();
                if (step.parent) {
                    folder.SetLength(FolderPart(folder).end);
                }
                stepped = true;
                break;
            }
        }
    }
    if (!folder.IsEmpty()) {
        folder.AppendUnit(static_cast<std::uint8_t>(Platform::FolderSeparator()));
    }
    folder.AppendRange(path.AsEncoding(folder.Encoding()), RawRange{pos, path.Length()});
    return folder;
}

RawString ProfilePath(const RawString& value) {
    RawString path = RawString::FromRange(value.Encoding(), value, value.Whole());
    const std::uint8_t separator = static_cast<std::uint8_t>(Platform::FolderSeparator());
    if (IsSeparatorUnit('\\')) {
        return path;
    }
    for (std::int32_t pos = 0; pos < path.Length(); pos += 1 + path.ExtraUnits(pos)) {
        if (path.At(pos) != '\\') {
            continue;
        }
        if (path.Encoding() == RawEncoding::Wide) {
            path.MutableUnits()[pos] = separator;
        } else {
            path.MutableBytes()[pos] = separator;
        }
    }
    return path;
}

RawString ProgramFolder(RawEncoding encoding, const RawString& name) {
    if (!Platform::ProfileBesideProgram()) {
        // Without a user folder there is no folder of the program's either;
        // the bare name would be a folder of whatever directory the run is in.
        const RawString appData = AppDataDirectory(encoding);
        return appData.IsEmpty() ? appData : JoinPath(appData, name);
    }
    const RawString program = ModuleFileName(encoding);
    return RawString::FromRange(encoding, program, FolderPart(program));
}

RawString ExpandUserToken(const RawString& path, const RawString& name) {
    RawString expanded = RawString::FromRange(path.Encoding(), path, path.Whole());
    const std::int32_t pos = FindUserToken(expanded, 0);
    if (pos >= expanded.Length()) {
        return expanded;
    }
    const RawString folder = JoinPath(AppDataDirectory(path.Encoding()), name);
    EnsureDirectory(folder);
    // The token is replaced in the letter case it was found in: left in
    // place it would name a folder called "$(user)" instead of the one made.
    expanded.ReplaceRange(RawRange{pos, pos + UserToken().Length()}, folder, folder.Whole());
    return expanded;
}

RawString ResolveProfilePath(const RawString& path, const RawString& name) {
    const RawString expanded = ExpandUserToken(path, name);
    if (IsAbsolutePath(expanded)) {
        return expanded;
    }
    return ResolvePath(expanded, ProgramFolder(path.Encoding(), name));
}

}  // namespace RawLayer
