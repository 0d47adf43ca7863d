#include "platform/line_break.h"

namespace Platform {

// A CR before the LF shows as ^M in terminals and breaks pasted shell commands.
const char* TextLineBreak() {
    return "\n";
}

}  // namespace Platform
