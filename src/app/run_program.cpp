#include "app/clip_pipeline.h"
#include "app/clip_settings.h"
#include "app/command_line.h"
#include "app/program_info.h"
#include "app/program_text.h"
#include "foundation/message_box.h"
#include "foundation/raw_list.h"
#include "platform/program_entry.h"

using RawLayer::RawParameterList;
using RawLayer::RawString;

int RunProgram() {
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

    // The profile step goes here; until then the run uses the default settings.
    Quillory::ClipSettings& settings = Quillory::GetClipSettings();
    Quillory::FinishSettings(settings, commandLine);

    Quillory::ClipPipeline pipeline;
    pipeline.RunPipeline(settings.Parameters);
    return pipeline.ExitCode();
}
