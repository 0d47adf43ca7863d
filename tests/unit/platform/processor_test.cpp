#include "platform/processor.h"

#include <gtest/gtest.h>

namespace {

// The compiler's own check, which the program avoids for its start-up cost,
// is the oracle here.
TEST(Processor, AgreesWithTheCompilersCheck) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    EXPECT_EQ(Platform::ProcessorHasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(Platform::ProcessorHasAvx2(), __builtin_cpu_supports("avx2") != 0);
#else
    GTEST_SKIP() << "the vector code paths are for x86-64 only";
#endif
}

}  // namespace
