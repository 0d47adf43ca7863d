#include "platform/memory.h"

namespace Platform {

// Large pages need a privilege that programs of users do not hold.
void AdviseLargeBlock(void*, std::size_t) {}

}  // namespace Platform
