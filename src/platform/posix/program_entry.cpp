#include "platform/process_arguments.h"
#include "platform/program_entry.h"

int main(int argc, char** argv) {
    Platform::StoreProgramArguments(argc, argv);
    return RunProgram();
}
