#pragma once

#include <cstdint>

namespace RawLayer {

// What the line reader needs of an open file: sequential reads, and a step
// back over the bytes it read ahead to guess the encoding.
class RawByteSource {
public:
    // Reads up to `size` bytes; false when the read failed. `*done` is the count read.
    virtual bool Read(void* buffer, std::int32_t size, std::int32_t* done) = 0;
    // Moves the read position `bytes` back towards the start.
    virtual bool StepBack(std::int64_t bytes) = 0;

protected:
    ~RawByteSource() = default;
};

// What the line writer needs of a file it created.
class RawByteSink {
public:
    // Writes `size` bytes; `*done` is the count written, which may be short.
    virtual bool Write(const void* bytes, std::int32_t size, std::int32_t* done) = 0;
    // Makes what was written durable; false when that failed.
    virtual bool Flush() = 0;

protected:
    ~RawByteSink() = default;
};

}  // namespace RawLayer
