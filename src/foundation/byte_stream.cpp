#include "foundation/byte_stream.h"

namespace RawLayer {

RawEncoding DetectBomKind(const std::uint8_t* bytes, std::int32_t length) {
    if (bytes == nullptr || length < 2) return RawEncoding::Ansi;
    if (bytes[0] == 0xFE && bytes[1] == 0xFF) return RawEncoding::Utf16BE;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) return RawEncoding::Utf16LE;
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
        return RawEncoding::Utf8;
    return RawEncoding::Ansi;
}

std::int32_t BomBytes(RawEncoding encoding, const std::uint8_t** mark) {
    static const std::uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
    static const std::uint8_t kUtf7[] = {'+', '/', 'v', '8', '-'};
    static const std::uint8_t kUtf16BE[] = {0xFE, 0xFF};
    static const std::uint8_t kUtf16LE[] = {0xFF, 0xFE};
    switch (encoding) {
        case RawEncoding::Utf8:
            *mark = kUtf8;
            return 3;
        case RawEncoding::Utf7:
            *mark = kUtf7;
            return 5;
        case RawEncoding::Utf16BE:
            *mark = kUtf16BE;
            return 2;
        case RawEncoding::Utf16LE:
        case RawEncoding::Wide:
            *mark = kUtf16LE;
            return 2;
        default:
            *mark = nullptr;
            return 0;
    }
}

std::int32_t CopyBytesBounded(std::uint8_t* dst, std::int32_t dstSize, const std::uint8_t* src,
                              std::int32_t srcSize) {
    const std::int32_t n = dstSize < srcSize ? dstSize : srcSize;
    if (n <= 0 || dst == src) return n < 0 ? 0 : n;
    for (std::int32_t i = 0; i < n; ++i) dst[i] = src[i];
    return n;
}

RawEncoding ClassifyMultibyte(const std::uint8_t* bytes, std::int32_t length) {
    bool sjisSecond = false;  // the Shift_JIS validator expects a second byte
    int utf8More = 0;         // continuation bytes the UTF-8 validator still expects
    std::int32_t singleBytes = 0;
    std::int32_t longForms = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const unsigned b = bytes[i];
        if (sjisSecond) {
            if (!((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC))) return RawEncoding::Utf8;
            sjisSecond = false;
        } else if (IsShiftJisLead(b)) {
            sjisSecond = true;
        } else if (b >= 0x80) {
            ++singleBytes;
            if (b < 0xA1 || b > 0xDF) return RawEncoding::Utf8;
        }

        if (utf8More > 0) {
            if (b < 0x80 || b > 0xBF) return RawEncoding::ShiftJis;
            --utf8More;
        } else if (b >= 0x80) {
            if (b >= 0xC2 && b <= 0xDF) {
                utf8More = 1;
            } else if (b == 0xC0 || b == 0xC1) {
                return RawEncoding::ShiftJis;
            } else if (b >= 0xE0 && b <= 0xEF) {
                utf8More = 2;
            } else if (b >= 0xF0 && b <= 0xF7) {
                utf8More = 3;
            } else {
                ++longForms;
                if (b >= 0xF8 && b <= 0xFB) {
                    utf8More = 4;
                } else if (b == 0xFC || b == 0xFD) {
                    utf8More = 5;
                } else {
                    return RawEncoding::ShiftJis;
                }
            }
        }
    }
    if (length <= 0) return RawEncoding::ShiftJis;
    // Bytes both validators accept are UTF-8 unless long forms say otherwise:
    // the files this program writes are UTF-8, and real Shift_JIS text is
    // practically never valid UTF-8.
    if (longForms == 0) return RawEncoding::Utf8;
    return longForms < singleBytes ? RawEncoding::Utf8 : RawEncoding::ShiftJis;
}

namespace {

std::int32_t Utf16Complete(const std::uint8_t* bytes, std::int32_t length, bool bigEndian) {
    const std::int32_t n = length & ~1;
    if (n <= 0) return 0;
    const unsigned first = bytes[n - 2];
    const unsigned second = bytes[n - 1];
    const unsigned last = bigEndian ? (first << 8 | second) : (second << 8 | first);
    return last >= 0xD800 && last <= 0xDBFF ? n - 2 : n;
}

}  // namespace

std::int32_t CompleteLength(RawEncoding encoding, const std::uint8_t* bytes, std::int32_t length) {
    if (bytes == nullptr || length <= 0) return 0;
    switch (encoding) {
        case RawEncoding::ShiftJis: {
            std::int32_t leads = 0;
            while (leads < length && IsShiftJisLead(bytes[length - 1 - leads])) ++leads;
            return leads % 2 != 0 ? length - 1 : length;
        }
        case RawEncoding::Utf8: {
            std::int32_t k = length - 1;
            while (k >= 0 && bytes[k] >= 0x80 && bytes[k] <= 0xBF) --k;
            if (k < 0) return 0;
            const unsigned b = bytes[k];
            std::int32_t expected;
            if (b < 0x80) {
                expected = 0;
            } else if (b >= 0xC2 && b <= 0xDF) {
                expected = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                expected = 2;
            } else if (b >= 0xF0 && b <= 0xF7) {
                expected = 3;
            } else if (b >= 0xF8 && b <= 0xFB) {
                expected = 4;
            } else if (b == 0xFC || b == 0xFD) {
                expected = 5;
            } else {
                return length;  // C0, C1, FE, FF start nothing to wait for
            }
            return k + 1 + expected > length ? k : k + 1 + expected;
        }
        case RawEncoding::Utf16BE:
            return Utf16Complete(bytes, length, true);
        case RawEncoding::Utf16LE:
        case RawEncoding::Wide:
            return Utf16Complete(bytes, length, false);
        default:
            return 0;
    }
}

}  // namespace RawLayer
