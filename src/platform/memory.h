#pragma once

#include <cstddef>

namespace Platform {

// Says that the fresh block of `bytes` bytes at `block` is about to be filled
// through: where the system offers pages larger than the usual ones for that
// (Linux's transparent huge pages), a large block gets them, which saves a
// page fault for every small page. Nothing is promised, nothing can fail.
void AdviseLargeBlock(void* block, std::size_t bytes);

}  // namespace Platform
