#include "app/clip_pipeline.h"
#include "app/clip_settings.h"
#include "app/clip_store.h"
#include "app/command_line.h"
#include "app/configuration.h"
#include "app/program_info.h"
#include "app/program_text.h"
#include "files/thread_dump.h"
#include "foundation/raw_list.h"
#include "platform/clipboard.h"
#include "platform/crash_guard.h"
#include "platform/diagnostics.h"
#include "platform/program_entry.h"
#include "profile/profile_file.h"

using RawLayer::RawParameterList;
using RawLayer::RawString;

namespace {

int RunSteps() {
    // A crash from here on leaves a dump; nothing is written before one.
    RawLayer::InstallThreadDump(Quillory::ProgramName());

    RawParameterList commandLine;
    RawLayer::RawStringList valueless;
    Quillory::SplitCommandLine(commandLine, &valueless);
    int answered = 0;
    if (Quillory::AnswerInformationRequest(commandLine, &answered)) {
        return answered;
    }
    Quillory::ReportIgnoredWords(commandLine);
    if (Quillory::HoldsLongOption(commandLine, "primary") && !Platform::UsePrimarySelection()) {
        Platform::ReportFailure("ignoring --primary: this system has no PRIMARY selection");
    }
    if (Quillory::ReportUsageMistake(commandLine, valueless)) {
        return 1;
    }
    bool sensitive = false;
    int clearSeconds = 0;
    if (!Quillory::ReadSecrecy(commandLine, &sensitive, &clearSeconds)) {
        return 1;
    }
    Platform::SetClipboardSecrecy(sensitive, clearSeconds);

    const RawString profile = Quillory::LocateProfile();
    Quillory::HoldProfileOfStores(commandLine, profile);
    if (!Quillory::TouchesClipStore(commandLine)) {
        Quillory::CacheSettingsSections(&Quillory::UserSettingsCache());
    }
    if (!Quillory::CheckProfile(profile)) {
        return 1;  // the box has told the user; nothing the command line asked was done
    }
    Quillory::ClipSettings& settings = Quillory::GetClipSettings();
    Quillory::LoadSettings(profile, commandLine, settings);
    Quillory::KeepHoldFor(settings.ClipFile);
    if (!Quillory::CheckSettingsFiles(settings)) {
        return 1;
    }
    if (Quillory::HoldsLongOption(commandLine, "list")) {
        return Quillory::ListStoredTags(settings.ClipFile);
    }

    Quillory::ClipPipeline pipeline;
    pipeline.RunPipeline(settings.Parameters);
    RawLayer::ReleaseProfile();
    return pipeline.ExitCode();
}

}  // namespace

// The whole run sits inside the crash guard, which hands a crash to the
// installed dump handler and then lets it go on to the system. The process
// ends with the run, so the guard is left in place rather than taken down.
int RunProgram() {
    return Platform::RunGuarded(&RunSteps, &RawLayer::RawThreadHook::Dispatch,
                                Platform::GuardEnd::KeptToExit);
}
