#pragma once

#include <cstddef>

namespace Platform {
namespace Posix {

// A forked process holds, page for page, the memory its parent had at the
// fork, and keeps it resident once the parent exits. For a child that goes
// on to do a small job for a long time (the clipboard's owner), this gives
// the large blocks of that memory back to the system, all but the bytes at
// [keep, keep + keepSize). The child must use none of the rest afterwards;
// small blocks and the allocator's own records stay as they are.
// Where the allocator is not one it knows (a sanitizer's, say) it does
// nothing; it returns the number of bytes given back.
std::size_t ReleaseInheritedMemory(const void* keep, std::size_t keepSize);

}  // namespace Posix
}  // namespace Platform
