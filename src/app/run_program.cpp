#include "platform/program_entry.h"

int RunProgram() { return 0; }
