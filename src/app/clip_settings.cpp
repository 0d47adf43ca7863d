#include "app/clip_settings.h"

#include "platform/line_break.h"

namespace Quillory {

using RawLayer::RawString;

ClipSettings::ClipSettings() : ReplyMark(RawString::FromProgramText(">")) {
    // U+FF1E, the full-width greater-than sign, made as UTF-8: as Shift_JIS it
    // would cost every run the code page 932 tables.
    Marks.Append(RawString::FromCString("\xEF\xBC\x9E"));
}

ClipSettings& GetClipSettings() {
    static ClipSettings settings;
    return settings;
}

void FinishSettings(ClipSettings& settings, const RawLayer::RawParameterList& commandLine) {
    settings.Marks.Append(settings.ReplyMark);
    settings.Parameters = commandLine;
}

const MailSettings& MailSettingsOfRun() {
    static const MailSettings settings = [] {
        const ClipSettings& clip = GetClipSettings();
        return MakeMailSettings(clip.ReplyMark, clip.AfterSpaces, clip.WrapColumn, clip.Marks,
                                Platform::TextLineBreak());
    }();
    return settings;
}

}  // namespace Quillory
