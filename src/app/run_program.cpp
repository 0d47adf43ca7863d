#include "app/clip_pipeline.h"
#include "app/clip_settings.h"
#include "app/command_line.h"
#include "app/configuration.h"
#include "app/program_info.h"
#include "app/program_text.h"
#include "files/thread_dump.h"
#include "foundation/message_box.h"
#include "foundation/raw_list.h"
#include "platform/crash_guard.h"
#include "platform/program_entry.h"

using RawLayer::RawParameterList;
using RawLayer::RawString;

namespace {

int RunSteps() {
    // A crash from here on leaves a dump; nothing is written before one.
    RawLayer::InstallThreadDump(Quillory::ProgramName());

    RawParameterList commandLine;
    Quillory::SplitCommandLine(commandLine);
    int answered = 0;
    if (Quillory::AnswerInformationRequest(commandLine, &answered)) {
        return answered;
    }

    static const RawString helpOption = RawString::FromProgramText("h");
    if (commandLine.Contains(helpOption)) {
        RawLayer::ShowWarning(Quillory::UsageText(), Quillory::ProgramName());
        return 0;
    }
    Quillory::ReportIgnoredWords(commandLine);

    const RawString profile = Quillory::LocateProfile();
    if (!Quillory::CheckProfile(profile)) {
        return 1;  // the box has told the user; nothing the command line asked was done
    }
    Quillory::ClipSettings& settings = Quillory::GetClipSettings();
    Quillory::LoadSettings(profile, commandLine, settings);
    if (!Quillory::CheckSettingsFiles(settings)) {
        return 1;
    }

    Quillory::ClipPipeline pipeline;
    pipeline.RunPipeline(settings.Parameters);
    return pipeline.ExitCode();
}

}  // namespace

// The whole run sits inside the crash guard, which hands a crash to the
// installed dump handler and then lets it go on to the system.
int RunProgram() { return Platform::RunGuarded(&RunSteps, &RawLayer::RawThreadHook::Dispatch); }
