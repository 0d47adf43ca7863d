#include "platform/line_break.h"

namespace Platform {

const char* TextLineBreak() {
    return "\r\n";
}

}  // namespace Platform
