#include "platform/processor.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLORY_PROCESSOR_X86 1
// The C library's record of the processor, which its loader filled in, costs
// no question to the processor. Not for clang: the header uses C's _Bool,
// which clang's C++ does not take (the fuzz builds use clang).
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define QUILLORY_PROCESSOR_RECORD 1
#else
#include <cpuid.h>
#endif
#endif

namespace Platform {

namespace {

#if defined(QUILLORY_PROCESSOR_X86) && !defined(QUILLORY_PROCESSOR_RECORD)
// Every x86-64 processor answers leaf 1; each question costs a trap under a
// hypervisor, so each feature asks only what it needs.
bool AskSsse3() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    __cpuid(1, a, b, c, d);
    return (c & bit_SSSE3) != 0;
}

bool AskAvx2() {
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid(1, a, b, c, d);
    // AVX2 needs the system to save the YMM registers (OSXSAVE, then XCR0's
    // SSE and AVX bits), not only the instructions.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 0x6) != 0x6)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}
#endif

}  // namespace

#if defined(QUILLORY_PROCESSOR_RECORD)
bool ProcessorHasSsse3() {
    return CPU_FEATURE_ACTIVE(SSSE3);
}
bool ProcessorHasAvx2() {
    return CPU_FEATURE_ACTIVE(AVX2);
}
#elif defined(QUILLORY_PROCESSOR_X86)
bool ProcessorHasSsse3() {
    static const bool has = AskSsse3();
    return has;
}
bool ProcessorHasAvx2() {
    static const bool has = AskAvx2();
    return has;
}
#else
bool ProcessorHasSsse3() {
    return false;
}
bool ProcessorHasAvx2() {
    return false;
}
#endif

}  // namespace Platform
