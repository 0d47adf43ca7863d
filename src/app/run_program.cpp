#include "app/clip_pipeline.h"
#include "app/clip_settings.h"
#include "app/command_line.h"
#include "app/program_text.h"
#include "foundation/message_box.h"
#include "foundation/raw_list.h"
#include "platform/program_entry.h"

using RawLayer::RawParameterList;
using RawLayer::RawString;

int RunProgram() {
    RawParameterList commandLine;
    Quillory::SplitCommandLine(commandLine);

    static const RawString helpOption = RawString::FromProgramText("h");
    if (commandLine.Contains(helpOption)) {
        RawLayer::ShowWarning(Quillory::UsageText(), Quillory::ProgramName());
        return 0;
    }

    // The profile step goes here; until then the run uses the default settings.
    Quillory::ClipSettings& settings = Quillory::GetClipSettings();
    Quillory::FinishSettings(settings, commandLine);

    Quillory::ClipPipeline pipeline;
    pipeline.RunPipeline(settings.Parameters);
    return pipeline.ExitCode();
}
