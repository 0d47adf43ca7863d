#include "app/program_info.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/clip_store.h"
#include "app/command_line.h"
#include "app/program_text.h"
#include "app/stream_rows.h"
#include "foundation/message_box.h"
#include "foundation/raw_string.h"
#include "platform/diagnostics.h"
#include "platform/standard_streams.h"

namespace Quillory {

using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;
using RawLayer::RawStringList;

namespace {

// The options that take a value and that some stage acts on.
constexpr const char* kValueOptionNames[] = {"t", "l", "p", "s", "i", "o"};

// The long options the program knows ("--help").
constexpr const char* kLongOptionNames[] = {"help",    "version",   "list",
                                            "primary", "sensitive", "clear"};

// Slips a user may make, with the spelling the program accepts.
struct Respelling {
    const char* shown;
    const char* accepted;
};
constexpr Respelling kRespellings[] = {{"wd", "wx"}, {"ml", "mx"}, {"x", "p"}};

template <std::size_t N>
bool IsOneOf(const std::string& name, const char* const (&names)[N]) {
    for (const char* known : names) {
        if (name == known)
            return true;
    }
    return false;
}

// "NoTag_" and the word's position; the first is the text.
bool IsPositional(const std::string& name) {
    static const char kPrefix[] = "NoTag_";
    const std::size_t prefix = sizeof kPrefix - 1;
    return name.compare(0, prefix, kPrefix) == 0 && name.size() > prefix;
}

bool IsDashes(const RawParameterUnit& unit) {
    return unit.name.IsEmpty() && unit.value.IsEmpty();
}

std::string UnknownOptionLine(const std::string& name, const RawString& value) {
    std::string line = "ignoring unknown option -" + name;
    if (!value.IsEmpty())
        line += " and its value '" + Utf8Bytes(value) + "'";
    for (const Respelling& respelling : kRespellings) {
        if (name == respelling.shown) {
            line +=
                std::string(" (-") + respelling.shown + " is spelled -" + respelling.accepted + ")";
        }
    }
    return line;
}

RawString FromUtf8(const std::string& text) {
    return RawString::FromUnits(RawLayer::RawEncoding::Utf8, text.data(),
                                static_cast<std::int32_t>(text.size()));
}

// Prints text; a program without standard output shows `boxText` instead.
int Answer(const std::string& text, const std::string& boxText) {
    const Platform::StreamResult written = Platform::WriteStandardOutput(text);
    if (written.ok)
        return 0;
    if (written.brokenPipe)
        Platform::EndAfterBrokenPipe();
    if (written.absent && !boxText.empty()) {
        RawLayer::ShowWarning(FromUtf8(boxText), ProgramName());
        return 0;
    }
    Platform::ReportFailure("cannot write standard output: " + written.reason);
    return 1;
}

bool HoldsWord(const RawParameterList& commandLine, const char* name, const char* value) {
    for (const RawParameterUnit& unit : commandLine) {
        if (Utf8Bytes(unit.name) == name && Utf8Bytes(unit.value) == value)
            return true;
    }
    return false;
}

}  // namespace

// A word "--name": the split command line holds it as an empty name followed
// by the name (both the Windows line and the shell's words split it so).
bool ReadSecrecy(const RawParameterList& commandLine, bool* sensitive, int* clearSeconds) {
    *sensitive = HoldsLongOption(commandLine, "sensitive");
    *clearSeconds = 0;
    bool afterDashes = false;
    for (const RawParameterUnit& unit : commandLine) {
        if (afterDashes && Utf8Bytes(unit.name) == "clear") {
            const std::string value = Utf8Bytes(unit.value);
            long seconds = 0;
            bool digits = !value.empty() && value.size() <= 4;
            for (const char c : value) {
                digits = digits && c >= '0' && c <= '9';
                seconds = seconds * 10 + (c - '0');
            }
            if (!digits || seconds < 1 || seconds > 3600) {
                Platform::ReportFailure(
                    "--clear takes whole seconds from 1 to 3600" +
                    (value.empty() ? std::string(" after it") : ", not '" + value + "'"));
                return false;
            }
            *clearSeconds = static_cast<int>(seconds);
        }
        afterDashes = IsDashes(unit);
    }
    return true;
}

bool HoldsLongOption(const RawParameterList& commandLine, const char* name) {
    bool afterDashes = false;
    for (const RawParameterUnit& unit : commandLine) {
        if (afterDashes && Utf8Bytes(unit.name) == name)
            return true;
        afterDashes = IsDashes(unit);
    }
    return false;
}

bool AnswerInformationRequest(const RawParameterList& commandLine, int* exitCode) {
    if (HoldsLongOption(commandLine, "help")) {
        *exitCode = Answer(HelpText(), HelpText());
        return true;
    }
    static const RawString helpOption = RawString::FromProgramText("h");
    if (commandLine.Contains(helpOption) || HoldsWord(commandLine, "NoTag_1", "/?")) {
        *exitCode = Answer(HelpText(), Utf8Bytes(UsageText()));
        return true;
    }
    if (HoldsLongOption(commandLine, "version")) {
        *exitCode = Answer(VersionText() + "\n", VersionText());
        return true;
    }
    return false;
}

int ListStoredTags(const RawString& file) {
    RawStringList tags;
    if (!ListClipTags(file, &tags))
        return 1;
    std::string lines;
    for (const RawString& tag : tags)
        lines += Utf8Bytes(tag) + "\n";
    return Answer(lines, std::string());
}

void ReportIgnoredWords(const RawParameterList& commandLine) {
    std::vector<RawParameterUnit> units;
    for (const RawParameterUnit& unit : commandLine)
        units.push_back(unit);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string name = Utf8Bytes(units[i].name);
        if (IsPositional(name))
            continue;
        if (IsDashes(units[i])) {
            // Dashes before a name make a long option, told with that name;
            // a dash before anything else is an empty option.
            const bool beforeName = i + 1 < units.size() && !units[i + 1].name.IsEmpty() &&
                                    !IsPositional(Utf8Bytes(units[i + 1].name));
            const bool beforeDashes = i + 1 < units.size() && IsDashes(units[i + 1]);
            if (!beforeName && !beforeDashes)
                Platform::ReportFailure("ignoring unknown option -");
            continue;
        }
        if (i > 0 && IsDashes(units[i - 1])) {
            if (!IsOneOf(name, kLongOptionNames))
                Platform::ReportFailure("unknown option --" + name + " (see --help)");
            continue;
        }
        if (!IsFlagOption(units[i].name) && !IsOneOf(name, kValueOptionNames))
            Platform::ReportFailure(UnknownOptionLine(name, units[i].value));
    }
}

bool ReportUsageMistake(const RawParameterList& commandLine, const RawStringList& valueless) {
    static const char kQuoteAdvice[] = "quote a text with spaces: -t \"hello world\"";
    for (const RawString& name : valueless) {
        if (Utf8Bytes(name) == "t") {
            Platform::ReportFailure(std::string("-t needs a text after it; ") + kQuoteAdvice);
            return true;
        }
    }
    std::string texts;
    int count = 0;
    for (const RawParameterUnit& unit : commandLine) {
        const std::string name = Utf8Bytes(unit.name);
        if (name == "t" || IsPositional(name)) {
            texts += (count++ > 0 ? "', '" : "'") + Utf8Bytes(unit.value);
        }
    }
    if (count > 1) {
        Platform::ReportFailure("more than one text (" + texts + "'); " + kQuoteAdvice);
        return true;
    }
    return false;
}

}  // namespace Quillory
