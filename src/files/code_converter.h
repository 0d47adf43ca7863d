#pragma once

#include <cstdint>
#include <memory>

#include "foundation/raw_string.h"

namespace RawLayer {

// Converts bytes between encodings through 16-bit text, appending to an output
// array that the line reader cuts lines from. Both arrays are reused from call
// to call and grow only when a conversion needs more room.
class CodeConverter {
public:
    enum Flag : std::uint16_t {
        kRan = 0x01,
        kOutputHoldsLines = 0x02,  // the reader's lines are in Out()
        kSucceeded = 0x10,
    };

    CodeConverter() = default;
    CodeConverter(const CodeConverter&) = delete;
    CodeConverter& operator=(const CodeConverter&) = delete;

    // Frees both arrays; flags 0; later growth starts from blockSize units
    // and 3 x blockSize bytes.
    void Reset(std::int32_t blockSize);
    void Free();

    // Appends `n` bytes of `source` converted to `target`. A failure frees
    // both arrays. Nothing to convert succeeds without touching the output.
    bool Convert(RawEncoding target, RawEncoding source, const std::uint8_t* bytes,
                 std::int32_t n);
    // As Convert, but fails (and appends nothing) when the target's code page
    // cannot hold every character exactly: no near character, no default one.
    bool ConvertExact(RawEncoding target, RawEncoding source, const std::uint8_t* bytes,
                      std::int32_t n);

    std::uint16_t Flags() const { return flags_; }
    void SetFlags(std::uint16_t flags) { flags_ = flags; }
    // The output; room for two zero bytes lies beyond its capacity.
    std::uint8_t* Out() const { return out_.get(); }
    std::int32_t OutLength() const { return outLength_; }
    std::int32_t OutCapacity() const { return outCapacity_; }
    void SetOutLength(std::int32_t length) { outLength_ = length; }
    // Why the last conversion failed (a Platform::ConvertError value), 0 when none did.
    int LastError() const { return lastError_; }

private:
    // Byte encodings to byte encodings go in one platform call.
    bool Direct(RawEncoding target, RawEncoding source, const std::uint8_t* bytes, std::int32_t n);
    bool Run(RawEncoding target, RawEncoding source, const std::uint8_t* bytes, std::int32_t n,
             bool direct);
    bool ToWide(RawEncoding source, const std::uint8_t* bytes, std::int32_t n,
                const char16_t** units, std::int32_t* count);
    bool FromWide(RawEncoding target, const char16_t* units, std::int32_t count);
    bool Fail(int error);
    void GrowWide(std::int64_t units);
    void GrowOut(std::int64_t bytes);

    std::uint16_t flags_ = 0;
    std::int32_t wideInitial_ = 0;
    std::int32_t outInitial_ = 0;
    std::unique_ptr<char16_t[]> wide_;
    std::int32_t wideCapacity_ = 0;
    std::int32_t wideLength_ = 0;  // units of the last conversion's source
    std::unique_ptr<std::uint8_t[]> out_;
    std::int32_t outCapacity_ = 0;
    std::int32_t outLength_ = 0;
    int lastError_ = 0;
};

}  // namespace RawLayer
