#pragma once

#include <string>
#include <vector>

namespace Platform {

// The process's arguments in the form the system hands them over.
struct ProcessArguments {
    // Windows gives one line, program name included, for the program to split.
    bool isWholeLine = false;
    std::u16string wholeLine;
    // POSIX gives the words the shell has split, after the program name, as
    // bytes in the locale's character set.
    std::vector<std::string> words;
};

ProcessArguments GetProcessArguments();

// Called by the POSIX entry point before the run; the Windows backend reads
// the line from the system instead and ignores this.
void StoreProgramArguments(int argc, char** argv);

}  // namespace Platform
