#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/byte_source.h"

// In-memory files for the line reader and writer, so that their tests and the
// fuzz target need no disk.
namespace TestFile {

class MemorySource final : public RawLayer::RawByteSource {
public:
    explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}

    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        ++reads_;
        const std::size_t left = bytes_.size() - pos_;
        const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
        if (n > 0) std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        *done = static_cast<std::int32_t>(n);
        return true;
    }
    bool StepBack(std::int64_t bytes) override {
        if (bytes < 0 || static_cast<std::uint64_t>(bytes) > pos_) return false;
        pos_ -= static_cast<std::size_t>(bytes);
        return true;
    }

    std::size_t Position() const { return pos_; }
    int Reads() const { return reads_; }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
    int reads_ = 0;
};

// Collects what is written; can be told to fail the n-th write (counted from
// 1), to write only part of it, or to fail the flush.
class MemorySink final : public RawLayer::RawByteSink {
public:
    bool Write(const void* bytes, std::int32_t size, std::int32_t* done) override {
        ++writes_;
        if (writes_ == failWrite_) {
            const std::int32_t n = shortWrite_ ? size / 2 : 0;
            bytes_.append(static_cast<const char*>(bytes), static_cast<std::size_t>(n));
            *done = n;
            return shortWrite_;
        }
        bytes_.append(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
        *done = size;
        return true;
    }
    bool Flush() override {
        ++flushes_;
        return !failFlush_;
    }

    void FailWrite(int n, bool shortWrite = false) {
        failWrite_ = n;
        shortWrite_ = shortWrite;
    }
    void FailFlush() { failFlush_ = true; }
    const std::string& Bytes() const { return bytes_; }
    int Flushes() const { return flushes_; }

private:
    std::string bytes_;
    int writes_ = 0;
    int failWrite_ = 0;
    bool shortWrite_ = false;
    bool failFlush_ = false;
    int flushes_ = 0;
};

}  // namespace TestFile
