#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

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

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
// Below this, faulting in the small pages a block needs costs less than
// clearing a whole large page (measured at 128 and 256 KiB).
constexpr std::size_t kLargeBlock = std::size_t{256} << 10;

}  // namespace

void* TakeBlock(std::size_t bytes, std::size_t* granted) {
    *granted = 0;
    if (bytes < kLargeBlock) {
        void* block = std::malloc(bytes > 0 ? bytes : 1);
        *granted = block != nullptr ? bytes : 0;
        return block;
    }
    // Whole large pages: mapped one longer, then cut to their bounds at both ends.
    const std::size_t room = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    if (room < bytes) {
        return nullptr;
    }
    void* mapped = mmap(nullptr, room + kLargePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
    if (begin > start) {
        munmap(mapped, begin - start);
    }
    const std::uintptr_t after = start + room + kLargePage - (begin + room);
    if (after > 0) {
        munmap(reinterpret_cast<void*>(begin + room), after);
    }
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(begin), room, MADV_HUGEPAGE);
#endif
    *granted = room;
    return reinterpret_cast<void*>(begin);
}

void GiveBackBlock(void* block, std::size_t granted) {
    if (granted < kLargeBlock) {
        std::free(block);
    } else if (block != nullptr) {
        munmap(block, granted);
    }
}

}  // namespace Platform
