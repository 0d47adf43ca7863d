#include "platform/program_entry.h"
#include "platform/process_arguments.h"

int main(int argc, char** argv) {
    Platform::StoreProgramArguments(argc, argv);
    return RunProgram();
}
