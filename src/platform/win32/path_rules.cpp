#include "platform/path_rules.h"

namespace Platform {

// "/x" names a folder of the current drive, which still depends on where the
// program was started.
bool SlashStartsAbsolutePath() {
    return false;
}

bool ProfileBesideProgram() {
    return true;
}

}  // namespace Platform
