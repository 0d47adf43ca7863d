#pragma once

#include <cstdint>
#include <memory>

#include "files/byte_source.h"
#include "files/code_converter.h"
#include "foundation/raw_string.h"

namespace RawLayer {

// Detection steps still pending; the same bits as the line file's options.
enum DecoderFlag : std::uint16_t {
    kDetectBom = 0x01,
    kSkipBom = 0x02,
    kGuessEncoding = 0x04,
};

enum class BlockResult : std::uint8_t { Ok, EndOfData, ConversionFailed, ReadFailed };

// Holds one raw block of a file at a time: fills it, finds the file's encoding
// on the first block (mark, then byte patterns, then the rest of the file when
// still undecided) and converts each block into the target encoding, keeping
// back the bytes of a character that the block's end cuts in two.
class LineDecoder {
public:
    LineDecoder() = default;
    LineDecoder(const LineDecoder&) = delete;
    LineDecoder& operator=(const LineDecoder&) = delete;

    void Reset(std::int32_t blockSize, RawEncoding source, RawEncoding target,
               std::uint16_t flags);
    void Free();

    // Moves the waiting bytes (from rawUsed) to the front, reads the rest of a
    // block after them and decodes it. A caller that keeps more than half a
    // block of unconverted bytes gets a larger array: the read stays one block.
    BlockResult ReadBlock(RawByteSource& file);
    BlockResult DecodeBlock(RawByteSource& file);
    // The encoding the bytes look like, Binary for data that is no text, Ansi
    // (0) when undecided. The position reached is left in GuessPosition().
    // Zeros count as a sign of UTF-16 only while zerosMayBeWide.
    RawEncoding GuessBlockEncoding(const std::uint8_t* bytes, std::int32_t n,
                                   bool zerosMayBeWide = true);
    // Guesses block by block over the rest of the file, then steps back to
    // where it began.
    RawEncoding ReadAheadGuess(RawByteSource& file);

    std::uint16_t flags = 0;
    std::unique_ptr<std::uint8_t[]> raw;  // rawCapacity + 2 bytes: room for a line's terminator
    std::int32_t rawCapacity = 0;
    std::int32_t blockSize = 0;
    std::int32_t rawStart = 0;  // first text byte, past a skipped mark
    std::int32_t rawEnd = 0;    // end of the bytes read
    std::int32_t rawUsed = 0;   // bytes from here to rawEnd wait for the next block
    RawEncoding sourceEncoding = RawEncoding::Ansi;  // Ansi (0): not found yet
    RawEncoding targetEncoding = RawEncoding::Ansi;
    RawEncoding bomKind = RawEncoding::Ansi;
    CodeConverter converter;

    bool GuessWide() const { return guessWide_; }
    std::int32_t GuessPosition() const { return guessPos_; }

private:
    void GrowRaw(std::int64_t bytes);

    bool guessWide_ = true;  // zeros may still mean 16-bit text
    std::int32_t guessPos_ = 0;
    bool lostPlace_ = false;  // the read-ahead could not step back
};

}  // namespace RawLayer
