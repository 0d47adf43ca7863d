#include "platform/program_entry.h"

int main() { return RunProgram(); }
