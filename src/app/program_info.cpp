#include "app/program_info.h"

#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/program_text.h"
#include "app/stream_rows.h"
#include "foundation/raw_string.h"
#include "platform/diagnostics.h"
#include "platform/standard_streams.h"

namespace Quillory {

using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;

namespace {

// The options that take a value and that some stage acts on.
constexpr const char* kValueOptionNames[] = {"t", "l", "p", "s", "i", "o"};

// The usage box's spellings that the program does not accept, with the ones it does.
struct Respelling {
    const char* shown;
    const char* accepted;
};
constexpr Respelling kRespellings[] = {{"wd", "wx"}, {"ml", "mx"}, {"x", "p"}};

bool IsValueOption(const std::string& name) {
    for (const char* known : kValueOptionNames) {
        if (name == known)
            return true;
    }
    return false;
}

// "NoTag_" and the word's position; the first is the text.
bool IsPositional(const std::string& name, bool* first) {
    static const char kPrefix[] = "NoTag_";
    const std::size_t prefix = sizeof kPrefix - 1;
    if (name.compare(0, prefix, kPrefix) != 0 || name.size() == prefix)
        return false;
    *first = name == "NoTag_1";
    return true;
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

// A word "--name": the split command line holds it as an empty name followed
// by the name (both the Windows line and the shell's words split it so).
bool HoldsLongOption(const RawParameterList& commandLine, const char* name) {
    bool afterDashes = false;
    for (const RawParameterUnit& unit : commandLine) {
        if (afterDashes && Utf8Bytes(unit.name) == name)
            return true;
        afterDashes = unit.name.IsEmpty() && unit.value.IsEmpty();
    }
    return false;
}

int Print(const std::string& text) {
    const Platform::StreamResult written = Platform::WriteStandardOutput(text);
    if (!written.ok) {
        Platform::ReportFailure("cannot write standard output: " + written.reason);
        return 1;
    }
    return 0;
}

}  // namespace

bool AnswerInformationRequest(const RawParameterList& commandLine, int* exitCode) {
    if (HoldsLongOption(commandLine, "help")) {
        *exitCode = Print(HelpText());
        return true;
    }
    if (HoldsLongOption(commandLine, "version")) {
        *exitCode = Print(VersionText() + "\n");
        return true;
    }
    return false;
}

void ReportIgnoredWords(const RawParameterList& commandLine) {
    for (const RawParameterUnit& unit : commandLine) {
        const std::string name = Utf8Bytes(unit.name);
        bool first = false;
        if (IsPositional(name, &first)) {
            if (!first)
                Platform::ReportFailure("ignoring extra word '" + Utf8Bytes(unit.value) + "'");
        } else if (!IsFlagOption(unit.name) && !IsValueOption(name)) {
            Platform::ReportFailure(UnknownOptionLine(name, unit.value));
        }
    }
}

}  // namespace Quillory
