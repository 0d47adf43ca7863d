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
void SplitCommandLine(RawLayer::RawParameterList& parameters);

// The same, from a whole Windows command line (program name included).
void SplitCommandLineText(const RawLayer::RawString& line, RawLayer::RawParameterList& parameters);

// The same, from words the shell has already split (program name excluded),
// in Utf8. A lone "--" makes every later word a positional word.
void SplitArgumentWords(const RawLayer::RawStringList& words,
                        RawLayer::RawParameterList& parameters);

// What follows the program-name token of a Windows command line.
RawLayer::RawString SkipProgramName(const RawLayer::RawString& line);

struct CommandToken {
    RawLayer::RawString token;
    std::int32_t next;  // where scanning goes on
};

// One word of the argument text at `position`: quoted, plain, or empty at a dash.
CommandToken ReadToken(const RawLayer::RawString& text, std::int32_t position);

}  // namespace Quillory
