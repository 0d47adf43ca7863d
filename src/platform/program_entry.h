#pragma once

// The program's body, provided by the application; each backend's entry point
// (program_entry.cpp) prepares the process and calls it.
int RunProgram();
