#pragma once

#include <cstdint>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace Quillory {

// The option names that take no value, ending with an empty name.
const RawLayer::RawString* FlagOptionNames();
bool IsFlagOption(const RawLayer::RawString& name);

// Fills `parameters` (expected empty) from the process's own arguments, in
// whichever form the system gives them. Names compare exactly in the result.
// A lone "-" is a value like any word; a name after two dashes ("--list")
// takes no value. `valueless` (when given) receives, in order, the names
// that take a value but met the end of the line or another option instead:
// an empty value that the user did not write.
void SplitCommandLine(RawLayer::RawParameterList& parameters,
                      RawLayer::RawStringList* valueless = nullptr);

// The same, from a whole Windows command line (program name included).
void SplitCommandLineText(const RawLayer::RawString& line, RawLayer::RawParameterList& parameters,
                          RawLayer::RawStringList* valueless = nullptr);

// The same, from words the shell has already split (program name excluded),
// in Utf8. A lone "--" makes every later word a positional word.
void SplitArgumentWords(const RawLayer::RawStringList& words,
                        RawLayer::RawParameterList& parameters,
                        RawLayer::RawStringList* valueless = nullptr);

// What follows the program-name token of a Windows command line.
RawLayer::RawString SkipProgramName(const RawLayer::RawString& line);

struct CommandToken {
    RawLayer::RawString token;
    std::int32_t next;  // where scanning goes on
};

// One word of the argument text at `position`: quoted, plain, or empty at a dash.
CommandToken ReadToken(const RawLayer::RawString& text, std::int32_t position);

}  // namespace Quillory
