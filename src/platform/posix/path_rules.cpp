#include "platform/path_rules.h"

namespace Platform {

bool SlashStartsAbsolutePath() {
    return true;
}

// The program file is installed under /usr/bin, which only root may write.
bool ProfileBesideProgram() {
    return false;
}

}  // namespace Platform
