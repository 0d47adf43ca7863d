#include "platform/utf8_check.h"

#include <cstdint>
#include <cstring>

#include "platform/processor.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUILLORY_UTF8_CHECK_SSSE3 1
#include <immintrin.h>
#endif

namespace Platform {

namespace {

using Byte = unsigned char;

// One character at a time, sixteen bytes at once while they are ASCII; a
// character of two to four bytes is checked whole, with the bounds of its
// second byte that rule out long forms, surrogates and values past U+10FFFF.
bool CheckedOneByOne(const Byte* p, std::size_t n) {
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 16) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if (((a | b) & kHighs) == 0) {
                i += 16;
                continue;
            }
        }
        const unsigned lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const auto trail = [&](std::size_t k) { return (p[i + k] & 0xC0) == 0x80; };
        if (lead < 0xC2 || lead > 0xF4)
            return false;
        if (lead < 0xE0) {
            if (n - i < 2 || !trail(1))
                return false;
            i += 2;
            continue;
        }
        const unsigned second = n - i >= 2 ? p[i + 1] : 0;
        const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high)
            return false;
        if (lead < 0xF0) {
            if (n - i < 3 || !trail(2))
                return false;
            i += 3;
            continue;
        }
        if (n - i < 4 || !trail(2) || !trail(3))
            return false;
        i += 4;
    }
    return true;
}

#if defined(QUILLORY_UTF8_CHECK_SSSE3)

// Sixteen bytes at a time, each byte against the one, two and three before
// it: the nibbles of a byte and of the byte before index three tables whose
// bits name the faults a pair can show (a lead without its continuation, a
// continuation without its lead, the long forms, surrogates, values past
// U+10FFFF); a bit set in all three is a fault. A continuation that two or
// three bytes back a lead of three or four bytes calls for is found apart.
enum : std::uint8_t {
    kTooShort = 1 << 0,    // a lead followed by ASCII or by another lead
    kTooLong = 1 << 1,     // a continuation after ASCII
    kOverlong3 = 1 << 2,   // E0 80-9F
    kTooLarge = 1 << 3,    // F4 90-BF, F5-FF
    kSurrogate = 1 << 4,   // ED A0-BF
    kOverlong2 = 1 << 5,   // C0-C1
    kOverlong4 = 1 << 6,   // F0 80-8F; past F4 also 80-8F
    kTwoConts = 1 << 7,    // a continuation after a continuation
};
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

inline __m128i Table(const std::uint8_t (&t)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

__attribute__((target("ssse3"))) std::size_t CheckedBlocks(const Byte* p, std::size_t n,
                                                           bool* wellFormed) {
    static const std::uint8_t kFirstHigh[16] = {
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,
        kTooShort | kOverlong2,
        kTooShort,
        kTooShort | kOverlong3 | kSurrogate,
        kTooShort | kTooLarge | kOverlong4,
    };
    static const std::uint8_t kFirstLow[16] = {
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        kCarry | kOverlong2,
        kCarry,
        kCarry,
        kCarry | kTooLarge,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4 | kSurrogate,
        kCarry | kTooLarge | kOverlong4,
        kCarry | kTooLarge | kOverlong4,
    };
    static const std::uint8_t kSecondHigh[16] = {
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kOverlong4,
        kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
        kTooShort, kTooShort, kTooShort, kTooShort,
    };
    const __m128i firstHigh = Table(kFirstHigh);
    const __m128i firstLow = Table(kFirstLow);
    const __m128i secondHigh = Table(kSecondHigh);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i thirdFrom = _mm_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m128i fourthFrom = _mm_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m128i high = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i previous = _mm_setzero_si128();
    __m128i error = _mm_setzero_si128();
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i before1 = _mm_alignr_epi8(in, previous, 15);
        const __m128i before2 = _mm_alignr_epi8(in, previous, 14);
        const __m128i before3 = _mm_alignr_epi8(in, previous, 13);
        const __m128i faults = _mm_and_si128(
            _mm_and_si128(
                _mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(before1, 4), nibble)),
                _mm_shuffle_epi8(firstLow, _mm_and_si128(before1, nibble))),
            _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(in, 4), nibble)));
        // A continuation is due where the byte two back starts three or more
        // bytes, or the byte three back four; there the tables set kTwoConts.
        const __m128i due = _mm_and_si128(
            _mm_or_si128(_mm_subs_epu8(before2, thirdFrom), _mm_subs_epu8(before3, fourthFrom)),
            high);
        error = _mm_or_si128(error, _mm_xor_si128(faults, due));
        previous = in;
        if ((i & 0xFFFF) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) !=
                                     0xFFFF) {
            *wellFormed = false;
            return i;
        }
    }
    *wellFormed = _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
    return i;
}

#endif

}  // namespace

bool IsWellFormedUtf8(const char* bytes, std::size_t count) {
    const auto* p = reinterpret_cast<const Byte*>(bytes);
#if defined(QUILLORY_UTF8_CHECK_SSSE3)
    if (count >= 64 && ProcessorHasSsse3()) {
        bool wellFormed = true;
        const std::size_t checked = CheckedBlocks(p, count, &wellFormed);
        if (!wellFormed)
            return false;
        // The blocks hold every pair of bytes before `checked`; a character
        // that runs on past it is checked whole from its lead byte on.
        std::size_t from = checked;
        for (std::size_t k = 1; k <= 3 && k <= checked; ++k) {
            const Byte b = p[checked - k];
            if (b < 0x80)
                break;
            if (b >= 0xC0) {
                from = checked - k;
                break;
            }
        }
        return CheckedOneByOne(p + from, count - from);
    }
#endif
    return CheckedOneByOne(p, count);
}

}  // namespace Platform
