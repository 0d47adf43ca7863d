#pragma once

#include "foundation/raw_list.h"

namespace Quillory {

// "--help", "-h", "/?" and "--version": when the command line holds one,
// prints the answer on standard output (a program without one shows it in a
// message box: -h and /? the short usage), sets *exitCode (0, or 1 when it
// could not be printed) and returns true; the run then does nothing else.
bool AnswerInformationRequest(const RawLayer::RawParameterList& commandLine, int* exitCode);

// Whether the command line holds the long option "--name".
bool HoldsLongOption(const RawLayer::RawParameterList& commandLine, const char* name);

// "--sensitive" and "--clear N" (N whole seconds, 1 to 3600): true with
// what they ask, or false, with a line saying why, for a --clear without such
// a number (the run must then stop before it touches anything).
bool ReadSecrecy(const RawLayer::RawParameterList& commandLine, bool* sensitive, int* clearSeconds);

// "--list": prints the tags of the clip store in `file`, one a line, in the
// store's order; the exit code (1 when the store or the output failed).
int ListStoredTags(const RawLayer::RawString& file);

// Tells the user, without failing the run, about every option that no stage
// acts on (with the accepted spelling of a few likely slips).
void ReportIgnoredWords(const RawLayer::RawParameterList& commandLine);

// A command line whose text the user cannot have meant: a value option with
// no value where a text was wanted (`-t` at the end), or more than one text
// (`-t hello world`). Tells why and returns true; the run must then stop
// before it touches anything. `valueless` is what SplitCommandLine gave.
bool ReportUsageMistake(const RawLayer::RawParameterList& commandLine,
                        const RawLayer::RawStringList& valueless);

}  // namespace Quillory
