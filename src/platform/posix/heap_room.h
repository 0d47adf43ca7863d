#pragma once

#include <cstdlib>
#include <string>

#include "platform/clipboard.h"

namespace Platform {
namespace Posix {

// Room for a read's bytes where the caller has none of its own: it grows by
// realloc, which moves a large block by remapping its pages, and is never
// filled first.
class HeapRoom final : public TextRoom {
public:
    HeapRoom() = default;
    ~HeapRoom() { std::free(bytes_); }
    HeapRoom(const HeapRoom&) = delete;
    HeapRoom& operator=(const HeapRoom&) = delete;

    char* Room(std::size_t bytes) override {
        if (bytes > size_) {
            char* moved = static_cast<char*>(std::realloc(bytes_, bytes));
            if (moved == nullptr) {
                return nullptr;
            }
            bytes_ = moved;
            size_ = bytes;
        }
        return bytes_;
    }
    std::string Copy(std::size_t count) const {
        return count == 0 ? std::string() : std::string(bytes_, count);
    }

private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Posix
}  // namespace Platform
