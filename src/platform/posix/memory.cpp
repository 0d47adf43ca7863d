#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace Platform {

void AdviseLargeBlock(void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    // Only the whole huge pages inside the block: the advice takes page
    // bounds, and a block's edges may be shared with other allocations.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    if (bytes < 2 * kHugePage) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

}  // namespace Platform
