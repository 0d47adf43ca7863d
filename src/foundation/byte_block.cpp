#include "foundation/byte_block.h"

#include <cstring>
#include <utility>

#include "platform/memory.h"

namespace RawLayer {

ByteBlock::~ByteBlock() {
    if (data_ != nullptr) {
        Platform::GiveBackBlock(data_, granted_);
    }
}

ByteBlock::ByteBlock(ByteBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      granted_(std::exchange(other.granted_, 0)) {}

ByteBlock& ByteBlock::operator=(ByteBlock&& other) noexcept {
    if (this != &other) {
        ByteBlock gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        granted_ = std::exchange(other.granted_, 0);
    }
    return *this;
}

bool ByteBlock::Reserve(std::size_t bytes) {
    if (bytes <= capacity_) {
        return true;
    }
    // Growth by at least half again: a file read in blocks costs few copies.
    const std::size_t wanted = bytes > capacity_ + capacity_ / 2 ? bytes : capacity_ + capacity_ / 2;
    if (wanted + 1 < wanted) {
        return false;
    }
    std::size_t granted = 0;
    auto* fresh = static_cast<char*>(Platform::TakeBlock(wanted + 1, &granted));
    if (fresh == nullptr) {
        return false;
    }
    std::memcpy(fresh, Data(), size_ + 1);
    if (data_ != nullptr) {
        Platform::GiveBackBlock(data_, granted_);
    }
    data_ = fresh;
    capacity_ = granted - 1;
    granted_ = granted;
    return true;
}

void ByteBlock::SetSize(std::size_t bytes) {
    size_ = bytes <= capacity_ ? bytes : capacity_;
    if (data_ != nullptr) {
        data_[size_] = 0;
    }
}

ByteBlock ByteBlock::CopyOf(const void* bytes, std::size_t count) {
    ByteBlock block;
    if (count > 0 && block.Reserve(count)) {
        std::memcpy(block.Data(), bytes, count);
        block.SetSize(count);
    }
    return block;
}

}  // namespace RawLayer
