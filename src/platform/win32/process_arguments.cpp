#include "platform/process_arguments.h"

#include <windows.h>

namespace Platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows line is UTF-16");

void StoreProgramArguments(int, char**) {}

ProcessArguments GetProcessArguments() {
    ProcessArguments arguments;
    arguments.isWholeLine = true;
    if (const wchar_t* line = GetCommandLineW()) {
        for (const wchar_t* unit = line; *unit != L'\0'; ++unit) {
            arguments.wholeLine.push_back(static_cast<char16_t>(*unit));
        }
    }
    return arguments;
}

}  // namespace Platform
