#include "platform/memory.h"

#include <cstdlib>

namespace Platform {

// Large pages need a privilege that programs of users do not hold.
void AdviseLargeBlock(void*, std::size_t) {}

void* TakeBlock(std::size_t bytes, std::size_t* granted) {
    void* block = std::malloc(bytes > 0 ? bytes : 1);
    *granted = block != nullptr ? bytes : 0;
    return block;
}

void GiveBackBlock(void* block, std::size_t) {
    std::free(block);
}

}  // namespace Platform
