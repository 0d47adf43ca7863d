#include "files/line_decoder.h"

#include <cstring>
#include <limits>
#include <new>

#include "foundation/byte_stream.h"

namespace RawLayer {

namespace {

std::int32_t MarkLength(RawEncoding e) {
    switch (e) {
        case RawEncoding::Utf8:
            return 3;
        case RawEncoding::Utf16BE:
        case RawEncoding::Utf16LE:
            return 2;
        case RawEncoding::Utf7:
            return 5;
        default:
            return 0;
    }
}

bool IsUtf16Target(RawEncoding e) {
    return e == RawEncoding::Utf16BE || e == RawEncoding::Utf16LE || e == RawEncoding::Wide;
}

// The most bytes a cut character can leave behind (a six-byte UTF-8 long
// form). More than that held back is no cut character but bytes that never
// complete one, and they are converted as they are.
constexpr std::int32_t kMostHeldBack = 5;

bool KnowsBoundaries(RawEncoding e) {
    return e == RawEncoding::ShiftJis || e == RawEncoding::Utf8 || e == RawEncoding::Utf16BE ||
           e == RawEncoding::Utf16LE;
}

// UTF-16 when the zeros fall as in UTF-16 text of a profile: an even length,
// most zeros on one side of the units (the high bytes of ASCII characters),
// and on at least an eighth of the units. A stray zero in 8-bit lines, or
// zeros on both sides alike, is no such text. Ansi (0) when not.
RawEncoding Utf16Shape(const std::uint8_t* bytes, std::int32_t n) {
    if (n % 2 != 0) return RawEncoding::Ansi;
    std::int32_t even = 0;
    std::int32_t odd = 0;
    for (std::int32_t i = 0; i < n; i += 2) {
        even += bytes[i] == 0;
        odd += bytes[i + 1] == 0;
    }
    const std::int32_t units = n / 2;
    const std::int32_t most = even > odd ? even : odd;
    if (even == odd || 8 * static_cast<std::int64_t>(most) < units) return RawEncoding::Ansi;
    return odd > even ? RawEncoding::Utf16LE : RawEncoding::Utf16BE;
}

}  // namespace

void LineDecoder::Reset(std::int32_t size, RawEncoding source, RawEncoding target,
                        std::uint16_t detection) {
    Free();
    blockSize = size;
    sourceEncoding = source;
    targetEncoding = target;
    flags = detection;
    bomKind = RawEncoding::Ansi;
    lostPlace_ = false;
    raw.reset(new std::uint8_t[static_cast<std::size_t>(size) + 2]);
    rawCapacity = size;
    converter.Reset(size);
}

void LineDecoder::Free() {
    raw.reset();
    rawCapacity = 0;
    rawStart = rawEnd = rawUsed = 0;
    converter.Free();
}

void LineDecoder::GrowRaw(std::int64_t bytes) {
    if (bytes <= rawCapacity) return;
    std::int64_t next = 2 * static_cast<std::int64_t>(rawCapacity);
    if (next < bytes) next = bytes;
    if (next > std::numeric_limits<std::int32_t>::max() - 2) throw std::bad_alloc();
    std::unique_ptr<std::uint8_t[]> fresh(new std::uint8_t[static_cast<std::size_t>(next) + 2]);
    if (rawEnd > 0) std::memcpy(fresh.get(), raw.get(), static_cast<std::size_t>(rawEnd));
    raw = std::move(fresh);
    rawCapacity = static_cast<std::int32_t>(next);
}

BlockResult LineDecoder::ReadBlock(RawByteSource& file) {
    const std::int32_t kept = CopyBytesBounded(raw.get(), rawCapacity, raw.get() + rawUsed,
                                               rawEnd - rawUsed);
    rawStart = 0;
    rawEnd = rawUsed = kept;
    // Only an unconverted line longer than half a block is kept here in bulk;
    // converted text waits in the converter's output instead.
    if (kept > blockSize / 2 && (converter.Flags() & CodeConverter::kOutputHoldsLines) == 0)
        GrowRaw(static_cast<std::int64_t>(kept) + blockSize);
    std::int32_t room = rawCapacity - kept;
    if (room > blockSize) room = blockSize;
    std::int32_t got = 0;
    if (room <= 0) return BlockResult::EndOfData;
    // A read that fails is no end of the file: what follows it is unknown.
    if (!file.Read(raw.get() + kept, room, &got)) return BlockResult::ReadFailed;
    if (got <= 0) return BlockResult::EndOfData;
    rawEnd = rawUsed = kept + got;
    return DecodeBlock(file);
}

BlockResult LineDecoder::DecodeBlock(RawByteSource& file) {
    if (flags & kDetectBom) {
        bomKind = DetectBomKind(raw.get() + rawStart, rawEnd - rawStart);
        if (bomKind != RawEncoding::Ansi) {
            if (sourceEncoding == RawEncoding::Ansi) sourceEncoding = bomKind;
            if (flags & kSkipBom) rawStart += MarkLength(bomKind);
        }
    }
    if ((flags & kGuessEncoding) && sourceEncoding == RawEncoding::Ansi) {
        flags = static_cast<std::uint16_t>(flags & ~(kDetectBom | kSkipBom | kGuessEncoding));
        sourceEncoding = GuessBlockEncoding(raw.get() + rawStart, rawEnd - rawStart);
        if (sourceEncoding == RawEncoding::Ansi) {
            sourceEncoding = ReadAheadGuess(file);
            if (lostPlace_) return BlockResult::ConversionFailed;
        }
    }
    flags = static_cast<std::uint16_t>(flags & ~(kDetectBom | kSkipBom | kGuessEncoding));

    const RawEncoding s = sourceEncoding;
    const RawEncoding t = targetEncoding;
    if (t == RawEncoding::Ansi || s == RawEncoding::Binary || s == t ||
        (s == RawEncoding::Ansi && !IsUtf16Target(t)))
        return BlockResult::Ok;
    if (s != RawEncoding::Ansi) {
        rawUsed = rawStart + CompleteLength(s, raw.get() + rawStart, rawEnd - rawStart);
        if (KnowsBoundaries(s) && rawEnd - rawUsed > kMostHeldBack) rawUsed = rawEnd;
    }
    return converter.Convert(t, s, raw.get() + rawStart, rawUsed - rawStart)
               ? BlockResult::Ok
               : BlockResult::ConversionFailed;
}

RawEncoding LineDecoder::GuessBlockEncoding(const std::uint8_t* bytes, std::int32_t n,
                                            bool zerosMayBeWide) {
    guessWide_ = zerosMayBeWide;
    guessPos_ = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        guessPos_ = i;
        const unsigned b = bytes[i];
        if (b >= 0x01 && b <= 0x7E) continue;
        if (b >= 0x80 && b <= 0xC1) return RawEncoding::ShiftJis;
        if (b >= 0xC2 && b <= 0xEF) return ClassifyMultibyte(bytes + i, n - i);
        if (b >= 0xF0 && b <= 0xFD) return RawEncoding::Utf8;
        if (b != 0) return RawEncoding::Binary;  // 7F, FE, FF
        if (!guessWide_) continue;
        const RawEncoding shape = Utf16Shape(bytes, n);
        if (shape != RawEncoding::Ansi) return shape;
        // Zeros out of UTF-16's pattern are 8-bit text (or binary) with a stray zero.
        guessWide_ = false;
    }
    guessPos_ = n;
    return RawEncoding::Ansi;
}

RawEncoding LineDecoder::ReadAheadGuess(RawByteSource& file) {
    std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[static_cast<std::size_t>(blockSize)]);
    std::int64_t total = 0;
    RawEncoding result = RawEncoding::Ansi;
    for (;;) {
        std::int32_t got = 0;
        if (!file.Read(scratch.get(), blockSize, &got) || got <= 0) break;
        total += got;
        // The first block held no zero: zeros further on are no UTF-16.
        result = GuessBlockEncoding(scratch.get(), got, false);
        if (result != RawEncoding::Ansi) break;
    }
    if (total > 0 && !file.StepBack(total)) {
        // Reading on from the wrong place would lose lines unnoticed.
        lostPlace_ = true;
        return RawEncoding::Binary;
    }
    return result;
}

}  // namespace RawLayer
