#pragma once

#include "foundation/raw_list.h"

namespace Quillory {

// "--help" and "--version": when the command line holds either, prints the
// answer on standard output, sets *exitCode (0, or 1 when it could not be
// printed) and returns true; the run then does nothing else.
bool AnswerInformationRequest(const RawLayer::RawParameterList& commandLine, int* exitCode);

// Tells the user, without failing the run, about every option that no stage
// acts on (with the accepted spelling where the usage box names another) and
// every positional word after the first, which is the only one taken as text.
void ReportIgnoredWords(const RawLayer::RawParameterList& commandLine);

}  // namespace Quillory
