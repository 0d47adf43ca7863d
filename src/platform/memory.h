#pragma once

#include <cstddef>

namespace Platform {

// Says that the fresh block of `bytes` bytes at `block` is about to be filled
// through: where the system offers pages larger than the usual ones for that
// (Linux's transparent huge pages), a large block gets them, which saves a
// page fault for every small page. Nothing is promised, nothing can fail.
void AdviseLargeBlock(void* block, std::size_t bytes);

// A block of at least `bytes` bytes, not zero-filled by the program, for
// bytes that a read is about to write through (a file read whole). A large
// one is laid on large pages where the system offers them, even when that
// leaves room past `bytes`: *granted is the room it has. nullptr when there
// is no memory for it.
void* TakeBlock(std::size_t bytes, std::size_t* granted);
// Gives back a block from TakeBlock, with the room it was granted.
void GiveBackBlock(void* block, std::size_t granted);

}  // namespace Platform
