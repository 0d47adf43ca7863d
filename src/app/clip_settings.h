#pragma once

#include <cstdint>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"
#include "transform/mail_settings.h"

namespace Quillory {

// The program's settings for one run: defaults until the profile step fills
// them, read-only after that.
struct ClipSettings {
    ClipSettings();

    RawLayer::RawString ProfileLocation;
    RawLayer::RawString ClipFile;
    std::int32_t MaxLength = 16768;  // 16-bit units taken from the clipboard
    std::int32_t AfterSpaces = 1;
    std::int32_t WrapColumn = 70;
    RawLayer::RawString ReplyMark;
    RawLayer::RawStringList Marks;
    RawLayer::RawParameterList Parameters;
};

// The process-wide record, made with its defaults on the first call.
ClipSettings& GetClipSettings();

// The steps of loading the settings that hold whether or not a profile was
// read: ReplyMark becomes the last recognised mark, and Parameters takes the
// split command line (sharing its body).
void FinishSettings(ClipSettings& settings, const RawLayer::RawParameterList& commandLine);

// The mail-form view of the record, taken at the first call and fixed for the
// rest of the run.
const MailSettings& MailSettingsOfRun();

}  // namespace Quillory
