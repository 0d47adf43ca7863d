#include "app/configuration.h"

#include <string>

#include "app/profile_messages.h"
#include "app/program_text.h"
#include "app/stream_rows.h"
#include "files/file_operations.h"
#include "files/known_folders.h"
#include "files/path_form.h"
#include "foundation/message_box.h"
#include "platform/diagnostics.h"
#include "platform/path_rules.h"
#include "profile/path_utilities.h"
#include "profile/profile_file.h"

namespace Quillory {

using RawLayer::ProfileFile;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;

namespace {

RawString Name(const char* ascii) {
    return RawString::FromProgramText(ascii);
}

const RawString& ProfileSuffix() {
    static const RawString suffix = Name(".ini");
    return suffix;
}

const RawString& Blanks() {
    static const RawString blanks = Name(" \t");
    return blanks;
}

// The key as the user meant it: "MaxLength = 100000" has blanks before the
// "=" that are no part of the name. The exact spelling is found first.
const RawParameterUnit* Present(const RawParameterList& list, const char* key) {
    const RawString name = Name(key);
    if (const RawParameterUnit* exact = list.Find(name))
        return exact;
    for (const RawParameterUnit& unit : list) {
        const RawLayer::RawRange trimmed = unit.name.TrimSet(unit.name.Whole(), Blanks());
        if (unit.name.EqualsNoCase(trimmed, name, name.Whole()))
            return &unit;
    }
    return nullptr;
}

// An integer setting written by hand: blanks around the number are allowed;
// anything else that is no number ("100,000") keeps the default, and a line
// tells the user.
void ReadIntegerSetting(const RawParameterList& list, const char* key, const char* section,
                        std::int32_t* setting) {
    const RawParameterUnit* unit = Present(list, key);
    if (unit == nullptr)
        return;
    const RawString& value = unit->value;
    const RawLayer::RawRange number = value.TrimSet(value.Whole(), Blanks());
    RawLayer::RawNumberParser parser(value, number);
    if (number.end > number.begin && parser.Parse() && parser.Position() == number.end) {
        *setting = parser.ValueAsInt32();
        return;
    }
    Platform::ReportFailure(std::string("[") + section + "] " + key + "=" + Utf8Bytes(value) +
                            " is no integer: the default " + std::to_string(*setting) +
                            " is used");
}

// The sections the profile step reads, in one read of a profile.
enum SettingsSection { kCommon, kClipboard, kMailForm, kSettingsSections };

struct SettingsRead {
    RawString path;
    RawParameterList lists[kSettingsSections];
};

// What the check read of the default profile, for the settings that follow it:
// a run reads its settings from one look at the file.
SettingsRead& CheckedProfile() {
    static SettingsRead read;
    return read;
}

// The cache the settings are read through, when the run uses one.
RawLayer::SectionsCache*& SettingsCache() {
    static RawLayer::SectionsCache* cache = nullptr;
    return cache;
}

void ReadSettingsSections(const RawString& path, SettingsRead& read) {
    static const RawString names[kSettingsSections] = {Name("Common"), Name("Clipboard"),
                                                       Name("MailForm")};
    ProfileFile profile(path);
    profile.sectionsCache = SettingsCache();
    read.path = path;
    RawLayer::LoadSections(profile, names, read.lists, kSettingsSections);
}

// The profile in the folder named for the program in the user's folder for
// application data; empty when the system names no such folder.
RawString UserProfile() {
    const RawString appData = RawLayer::AppDataDirectory(RawEncoding::Utf8);
    if (appData.IsEmpty()) {
        return appData;  // no profile: the defaults, and no clip store
    }
    const RawString folder = RawLayer::JoinPath(appData, ProgramName());
    RawLayer::EnsureDirectory(folder);
    RawString name;
    name.Concat(ProgramName(), ProfileSuffix());
    return RawLayer::JoinPath(folder, name);
}

// The first run's profile: section Common with Program set, and every other
// setting as a comment with its default, for the user to take up by hand.
// A comment line is written as an entry whose name begins with "//"; each
// section goes through the profile's safe rewrite, under its lock. The
// writes' results are not looked at; whether the file is there afterwards
// tells.
struct FirstProfileLine {
    const char* section;
    const char* name;
    const char* value;
};
constexpr FirstProfileLine kFirstProfile[] = {
    {"Common", "Program", "Quillory"},
    {"Common", "// ConfigFile",
     "       read the settings and clips from this profile instead"
     " (\"$(User)\" is the user's folder for application data)"},
    {"Clipboard", "// MaxLength",
     "16768   the longest clipboard text taken, in UTF-16 units; a longer one stops the run"},
    {"Clipboard", "// ClipFile", "         the file of the clip store (none: this profile)"},
    {"MailForm", "// ReplyMark", ">       the quote mark -ma adds"},
    {"MailForm", "// OtherMark", "        more marks that count as quote marks, between commas"},
    {"MailForm", "// AfterSpaces", "1     blanks after a quote mark"},
    {"MailForm", "// WrapColumn", "70     the column -mr re-wraps at (full-width characters count two)"},
};

void CreateProfile(const RawString& path) {
    ProfileFile profile(path);
    for (const char* section : {"Common", "Clipboard", "MailForm"}) {
        RawParameterList lines;
        for (const FirstProfileLine& line : kFirstProfile) {
            if (std::string(line.section) == section)
                lines.Append(Name(line.name), Name(line.value));
        }
        if (!RawLayer::SaveSection(profile, lines, Name(section)))
            return;
    }
}

bool Exists(const RawString& path) {
    return RawLayer::PathAttributes(path) != Platform::kAttributesInvalid;
}

// Tells why the profile at path holds no Program in Common: it cannot be read,
// or it is no profile of this program. False when it turns out to be missing
// after all (the run goes on with the defaults).
bool ReportBadProfile(const RawString& path, const RawString& common, const RawString& program) {
    ProfileFile profile(path);
    RawString value;
    std::string line;
    std::string reason;
    switch (RawLayer::LookUpValue(profile, common, program, &value)) {
        case RawLayer::ValueLookup::NoFile:
            return false;
        case RawLayer::ValueLookup::Unreadable:
            reason = ProfileFailureText(profile);
            line = "cannot read '" + RawLayer::PathText(path) + "': " + reason;
            break;
        case RawLayer::ValueLookup::NoKey:
        case RawLayer::ValueLookup::Found:
            reason = "no [Common] section with Program=Quillory";
            line = RawLayer::PathText(path) + ": not a Quillory profile (" + reason + ")";
            break;
    }
    if (Platform::FailureLinesReachTheUser()) {
        Platform::ReportFailure(line);
        return true;
    }
    // The box keeps its first line; the file and the cause follow.
    const std::string text =
        "Bad format profile !!\r\n" + RawLayer::PathText(path) + "\r\n" + reason;
    RawLayer::ShowWarning(RawString::FromUnits(RawEncoding::Utf8, text.data(),
                                               static_cast<std::int32_t>(text.size())),
                          ProgramName());
    return true;
}

}  // namespace

RawString LocateProfile() {
    if (!Platform::ProfileBesideProgram()) {
        return UserProfile();
    }
    RawString path = RawLayer::ModuleFileName(RawEncoding::Utf8);
    if (path.Length() > ProfileSuffix().Length()) {
        path.SetLength(path.Length() - ProfileSuffix().Length());
    }
    path.Append(ProfileSuffix());
    if (Exists(path)) {
        return path;  // a portable install keeps its profile beside the program
    }
    // Under a folder the user cannot write (Program Files) no profile can be
    // made beside the program, and no clip could ever be stored there.
    CreateProfile(path);
    if (Exists(path)) {
        return path;
    }
    const RawString user = UserProfile();
    return user.IsEmpty() ? path : user;
}

void CacheSettingsSections(RawLayer::SectionsCache* cache) {
    SettingsCache() = cache;
}

RawLayer::SectionsCache& UserSettingsCache() {
    static RawLayer::SectionsCache cache = RawLayer::SectionsCache::InUserCache(ProgramName());
    return cache;
}

bool CheckProfile(const RawString& path) {
    static const RawString common = Name("Common");
    static const RawString program = Name("Program");
    if (path.IsEmpty()) {
        return true;
    }
    const std::uint32_t attributes = RawLayer::PathAttributes(path);
    if (attributes == Platform::kAttributesInvalid) {
        // A folder where it cannot be made still lets the run go on with the defaults.
        CreateProfile(path);
        return true;
    }
    if ((attributes & Platform::kAttributeDirectory) != 0) {
        return true;
    }
    SettingsRead& read = CheckedProfile();
    ReadSettingsSections(path, read);
    const RawParameterUnit* found = Present(read.lists[kCommon], "Program");
    if (found == nullptr || found->value.IsEmpty()) {
        return !ReportBadProfile(path, common, program);
    }
    return true;
}

std::int32_t ReadProfileInteger(const RawString& value) {
    RawLayer::RawNumberParser parser(value, value.Whole());
    parser.Parse();
    return parser.ValueAsInt32();
}

void LoadSettings(const RawString& defaultProfile, const RawParameterList& commandLine,
                  ClipSettings& settings) {
    SettingsRead read;
    if (CheckedProfile().path.Equals(defaultProfile) && !defaultProfile.IsEmpty()) {
        read = CheckedProfile();
    } else {
        ReadSettingsSections(defaultProfile, read);
    }
    CheckedProfile() = SettingsRead();
    RawString inUse = defaultProfile;
    const RawParameterUnit* config = Present(read.lists[kCommon], "ConfigFile");
    // An empty value would name no file at all, leaving the clips nowhere.
    if (config != nullptr && !config->value.IsEmpty()) {
        inUse = RawLayer::ResolveProfilePath(RawLayer::ProfilePath(config->value), ProgramName());
        // Only one level: the other profile's Common is not looked at.
        ReadSettingsSections(inUse, read);
    }
    settings.ProfileLocation = inUse;

    const RawParameterList& clipboard = read.lists[kClipboard];
    if (!clipboard.IsEmpty()) {
        if (const RawParameterUnit* clipFile = Present(clipboard, "ClipFile")) {
            settings.ClipFile = clipFile->value;
        }
        ReadIntegerSetting(clipboard, "MaxLength", "Clipboard", &settings.MaxLength);
    }
    if (settings.ClipFile.IsEmpty()) {
        settings.ClipFile = inUse;
    } else {
        const RawString folder =
            RawString::FromRange(inUse.Encoding(), inUse, RawLayer::FolderPart(inUse));
        settings.ClipFile = RawLayer::ResolvePath(RawLayer::ProfilePath(settings.ClipFile), folder);
    }

    const RawParameterList& mailForm = read.lists[kMailForm];
    if (!mailForm.IsEmpty()) {
        const RawParameterList& list = mailForm;
        ReadIntegerSetting(list, "AfterSpaces", "MailForm", &settings.AfterSpaces);
        ReadIntegerSetting(list, "WrapColumn", "MailForm", &settings.WrapColumn);
        if (const RawParameterUnit* replyMark = Present(list, "ReplyMark")) {
            settings.ReplyMark = replyMark->value;
        }
        const RawParameterUnit* other = Present(list, "OtherMark");
        const RawString otherMarks = other != nullptr ? other->value : RawString::Empty();
        settings.Marks.Split(otherMarks, otherMarks.Whole());
    }
    FinishSettings(settings, commandLine);
}

bool CheckSettingsFiles(const ClipSettings& settings) {
    const struct {
        const RawString& path;
        const char* role;
    } files[] = {{settings.ProfileLocation, "the profile"}, {settings.ClipFile, "the clip file"}};
    for (const auto& file : files) {
        if (RawLayer::DeviceOfPath(file.path) != Platform::PathDevice::None) {
            Platform::ReportFailure("cannot use '" + Utf8Bytes(file.path) + "' as " + file.role +
                                    ": it names a device, not a file");
            return false;
        }
    }
    return true;
}

}  // namespace Quillory
