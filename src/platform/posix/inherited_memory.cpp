#include "platform/posix/inherited_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// The blocks are found by the layout of glibc's allocator: a block is a
// header of two words (the size of the block before it, its own size with
// three flag bits) followed by its bytes; blocks of the heap follow each
// other up to the program break, and a large block has a mapping of its own
// whose header says so. Sanitizers bring an allocator of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLORY_KNOWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUILLORY_KNOWN_ALLOCATOR 0
#endif
#endif
#if !defined(QUILLORY_KNOWN_ALLOCATOR)
#if defined(__GLIBC__) && defined(__linux__)
#define QUILLORY_KNOWN_ALLOCATOR 1
#else
#define QUILLORY_KNOWN_ALLOCATOR 0
#endif
#endif

namespace Platform {
namespace Posix {

#if QUILLORY_KNOWN_ALLOCATOR

namespace {

constexpr std::uintptr_t kMapped = 2;
constexpr std::uintptr_t kFlags = 7;
constexpr std::uintptr_t kHeader = 2 * sizeof(std::size_t);
// Smaller blocks are left alone: the allocator's records and the
// structures of the libraries live in them.
constexpr std::uintptr_t kLargeBlock = 256 * 1024;
// A free block keeps its list links here, after the header.
constexpr std::uintptr_t kLinks = 64;

struct Mapping {
    std::uintptr_t begin, end;
    bool heap;
};

// The private, writable, anonymous mappings, and the heap.
std::vector<Mapping> WritableAnonymousMappings() {
    std::vector<Mapping> found;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return found;
    }
    std::string text;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned long begin = 0, finish = 0, offset = 0, inode = 0;
        char perms[5] = {};
        char device[16] = {};
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %15s %lu %n", &begin, &finish, perms,
                        &offset, device, &inode, &consumed) < 6) {
            continue;
        }
        const std::string name = line.substr(static_cast<std::size_t>(consumed));
        if (std::strcmp(perms, "rw-p") != 0 || inode != 0 || (!name.empty() && name != "[heap]")) {
            continue;
        }
        found.push_back(Mapping{begin, finish, name == "[heap]"});
    }
    return found;
}

std::uintptr_t Word(std::uintptr_t address) {
    std::uintptr_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

class Releaser {
public:
    Releaser(const void* keep, std::size_t keepSize) : page_(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE))) {
        const auto begin = reinterpret_cast<std::uintptr_t>(keep);
        keepBegin_ = begin & ~(page_ - 1);
        keepEnd_ = keepSize == 0 ? keepBegin_ : (begin + keepSize + page_ - 1) & ~(page_ - 1);
    }

    // The whole pages of [begin, end), less those of the bytes kept.
    void Release(std::uintptr_t begin, std::uintptr_t end) {
        begin = (begin + page_ - 1) & ~(page_ - 1);
        end &= ~(page_ - 1);
        if (keepBegin_ < keepEnd_ && begin < keepEnd_ && keepBegin_ < end) {
            Release(begin, keepBegin_);
            Release(keepEnd_, end);
            return;
        }
        if (begin < end && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED) == 0) {
            released_ += end - begin;
        }
    }

    // Blocks with mappings of their own, one after another in a run of
    // adjacent mappings: advice on part of a block (huge pages, say) splits
    // its mapping in several, so a block may span some. Where no block
    // starts, the walk goes on at the next mapping.
    void ReleaseMappedBlocks(const std::vector<Mapping>& run) {
        const std::uintptr_t end = run.back().end;
        std::size_t next = 0;  // the first mapping that starts after `at`
        std::uintptr_t at = run.front().begin;
        while (end - at >= page_) {
            while (next < run.size() && run[next].begin <= at) {
                ++next;
            }
            const std::uintptr_t size = Word(at + sizeof(std::size_t));
            const std::uintptr_t length = size & ~kFlags;
            if (Word(at) == 0 && (size & kFlags) == kMapped && length != 0 &&
                length % page_ == 0 && length <= end - at) {
                Release(at + kHeader + kLinks, at + length);
                at += length;
            } else if (next < run.size()) {
                at = run[next].begin;
            } else {
                return;
            }
        }
    }

    // The heap's blocks up to the program break; nothing is released unless
    // the walk ends exactly there, which it does only if the layout is the
    // one expected.
    void ReleaseHeapBlocks(const Mapping& heap) {
        const auto brk = reinterpret_cast<std::uintptr_t>(::sbrk(0));
        if (brk < heap.begin || brk > heap.end) {
            return;
        }
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> large;
        std::uintptr_t at = heap.begin;
        while (at < brk) {
            if (brk - at < kHeader) {
                return;
            }
            const std::uintptr_t size = Word(at + sizeof(std::size_t));
            const std::uintptr_t length = size & ~kFlags;
            if ((size & kMapped) != 0 || length < 4 * sizeof(std::size_t) || length % 16 != 0 ||
                length > brk - at) {
                return;
            }
            if (length >= kLargeBlock) {
                large.emplace_back(at + kHeader + kLinks, at + length);
            }
            at += length;
        }
        if (at != brk) {
            return;
        }
        for (const auto& block : large) {
            Release(block.first, block.second);
        }
    }

    std::size_t Released() const { return released_; }

private:
    std::uintptr_t page_;
    std::uintptr_t keepBegin_ = 0, keepEnd_ = 0;
    std::size_t released_ = 0;
};

}  // namespace

std::size_t ReleaseInheritedMemory(const void* keep, std::size_t keepSize) {
    Releaser releaser(keep, keepSize);
    std::vector<Mapping> run;
    for (const Mapping& mapping : WritableAnonymousMappings()) {
        if (mapping.heap) {
            releaser.ReleaseHeapBlocks(mapping);
            continue;
        }
        if (!run.empty() && run.back().end != mapping.begin) {
            releaser.ReleaseMappedBlocks(run);
            run.clear();
        }
        run.push_back(mapping);
    }
    if (!run.empty()) {
        releaser.ReleaseMappedBlocks(run);
    }
    ::malloc_trim(0);
    return releaser.Released();
}

#else

std::size_t ReleaseInheritedMemory(const void*, std::size_t) {
    return 0;
}

#endif

}  // namespace Posix
}  // namespace Platform
