#pragma once

#include <cstddef>

namespace RawLayer {

// Bytes in one block of their own, for a file read whole: the room is never
// zero-filled first (the read writes over it), and a large block lies on
// large pages where the system offers them (Platform::TakeBlock). A zero
// always follows the bytes held, as it follows a string's.
class ByteBlock {
public:
    ByteBlock() = default;
    ~ByteBlock();
    ByteBlock(ByteBlock&& other) noexcept;
    ByteBlock& operator=(ByteBlock&& other) noexcept;
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    // Room for at least `bytes` bytes, keeping those held; false, leaving
    // the block as it was, when there is no memory for it.
    bool Reserve(std::size_t bytes);
    // Holds the first `bytes` bytes of its room (at most Capacity()),
    // whatever they are.
    void SetSize(std::size_t bytes);
    // A block holding a copy of count bytes (empty when there is no memory).
    static ByteBlock CopyOf(const void* bytes, std::size_t count);

    char* Data() { return data_ != nullptr ? data_ : empty_; }
    const char* Data() const { return data_ != nullptr ? data_ : empty_; }
    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // without the zero after the bytes
    std::size_t granted_ = 0;   // the room the system gave, for giving it back
    char empty_[1] = {0};
};

}  // namespace RawLayer
