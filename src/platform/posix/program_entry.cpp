#include "platform/program_entry.h"
#include "platform/process_arguments.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A run lasts milliseconds: memory it frees is kept for its next
    // allocation instead of going back to the system and being faulted in
    // afresh (the C library's own thresholds hand blocks of 128 KiB back on
    // every free until one larger was freed). Blocks from 4 MiB on still get
    // mappings of their own, returned when freed and large enough for huge pages.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
    Platform::StoreProgramArguments(argc, argv);
    return RunProgram();
}
