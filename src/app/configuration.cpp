#include "app/configuration.h"

#include "app/program_text.h"
#include "files/file_operations.h"
#include "files/known_folders.h"
#include "foundation/message_box.h"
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

const RawParameterUnit* Present(const RawParameterList& list, const char* key) {
    return list.Find(Name(key));
}

}  // namespace

RawString LocateProfile() {
    if (!Platform::ProfileBesideProgram()) {
        const RawString folder = RawLayer::ProgramFolder(RawEncoding::Utf8, ProgramName());
        RawLayer::EnsureDirectory(folder);
        RawString name;
        name.Concat(ProgramName(), ProfileSuffix());
        return RawLayer::JoinPath(folder, name);
    }
    RawString path = RawLayer::ModuleFileName(RawEncoding::Utf8);
    if (path.Length() > ProfileSuffix().Length()) {
        path.SetLength(path.Length() - ProfileSuffix().Length());
    }
    path.Append(ProfileSuffix());
    return path;
}

bool CheckProfile(const RawString& path) {
    static const RawString common = Name("Common");
    static const RawString program = Name("Program");
    ProfileFile profile(path);
    const std::uint32_t attributes = RawLayer::PathAttributes(path);
    if (attributes == Platform::kAttributesInvalid) {
        // A folder where it cannot be made still lets the run go on with the defaults.
        RawLayer::WriteValue(profile, common, program, ProgramName());
        return true;
    }
    if ((attributes & Platform::kAttributeDirectory) != 0) {
        return true;
    }
    if (RawLayer::ReadValue(profile, common, program, RawString::Empty()).IsEmpty()) {
        RawLayer::ShowWarning(Name("Bad format profile !!"), ProgramName());
        return false;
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
    RawString inUse = defaultProfile;
    RawParameterList list;
    {
        ProfileFile profile(defaultProfile);
        if (RawLayer::LoadSection(profile, list, Name("Common"))) {
            const RawParameterUnit* config = Present(list, "ConfigFile");
            // An empty value would name no file at all, leaving the clips nowhere.
            if (config != nullptr && !config->value.IsEmpty()) {
                inUse = RawLayer::ResolveProfilePath(config->value, ProgramName());
            }
        }
    }
    settings.ProfileLocation = inUse;
    ProfileFile profile(inUse);

    if (RawLayer::LoadSection(profile, list, Name("Clipboard"))) {
        if (const RawParameterUnit* clipFile = Present(list, "ClipFile")) {
            settings.ClipFile = clipFile->value;
        }
        if (const RawParameterUnit* maxLength = Present(list, "MaxLength")) {
            settings.MaxLength = ReadProfileInteger(maxLength->value);
        }
    }
    if (settings.ClipFile.IsEmpty()) {
        settings.ClipFile = inUse;
    } else {
        const RawString folder =
            RawString::FromRange(inUse.Encoding(), inUse, RawLayer::FolderPart(inUse));
        settings.ClipFile = RawLayer::ResolvePath(settings.ClipFile, folder);
    }

    if (RawLayer::LoadSection(profile, list, Name("MailForm"))) {
        if (const RawParameterUnit* afterSpaces = Present(list, "AfterSpaces")) {
            settings.AfterSpaces = ReadProfileInteger(afterSpaces->value);
        }
        if (const RawParameterUnit* wrapColumn = Present(list, "WrapColumn")) {
            settings.WrapColumn = ReadProfileInteger(wrapColumn->value);
        }
        if (const RawParameterUnit* replyMark = Present(list, "ReplyMark")) {
            settings.ReplyMark = replyMark->value;
        }
        const RawString otherMarks = list.ValueOr(Name("OtherMark"), RawString::Empty());
        settings.Marks.Split(otherMarks, otherMarks.Whole());
    }
    FinishSettings(settings, commandLine);
}

}  // namespace Quillory
