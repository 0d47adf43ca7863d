#include "platform/utf_conversion.h"

#include <cstdint>
#include <cstring>

namespace Platform {

namespace {

using Byte = unsigned char;

constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// Sixteen bytes of ASCII: two 64-bit words without a high bit.
inline bool Ascii16(const Byte* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080u) == 0;
}

// Eight units below 0x80 (sixteen bytes).
inline bool Ascii8Units(const char16_t* p) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 4, 8);
    return ((a | b) & 0xFF80FF80FF80FF80u) == 0;
}

// Reads one sequence that starts with a byte of 0x80 or above and yields
// kInvalid for an ill-formed one. What an ill-formed sequence consumes is what
// the system's decoder consumes, so that both builds give as many U+FFFD:
//  - a lead byte that starts no sequence (80-C1, F5-FF): that byte;
//  - a sequence cut by the end of the input: everything up to the end;
//  - a lead byte and a second byte that make an overlong form, a surrogate or
//    a value above U+10FFFF: both bytes;
//  - otherwise the bytes before the first byte that is no continuation byte.
char32_t DecodeSequence(const Byte*& p, const Byte* end) {
    const unsigned lead = *p++;
    int more;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        cp = lead & 0x07;
    } else {
        return kInvalid;
    }
    if (end - p < more) {
        // A second byte that already makes the sequence ill-formed ends it
        // after two bytes, as it does before more input, so that where the
        // input ends does not change how the bytes before it read.
        if (p != end && (*p & 0xC0) == 0x80 && more == 3) {
            const char32_t high = (cp << 6) | (*p & 0x3F);
            if (high < 0x10 || high >= 0x110) {
                ++p;
                return kInvalid;
            }
        }
        // Cut short by the end: the continuation bytes present go with it.
        // (The system's decoder swallows the rest of the input here, text
        // included; keeping a following character is the sound reading.)
        while (p != end && (*p & 0xC0) == 0x80) {
            ++p;
        }
        return kInvalid;
    }
    for (int i = 0; i < more; ++i) {
        const unsigned b = *p;
        if ((b & 0xC0) != 0x80) {
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++p;
        if (i == 0) {
            // The first two bytes decide overlong forms, surrogates and the range.
            const bool bad = more == 2 ? (cp < 0x20 || (cp >= 0x360 && cp <= 0x37F))
                                       : more == 3 && (cp < 0x10 || cp >= 0x110);
            if (bad) {
                return kInvalid;
            }
        }
    }
    return cp;
}

// Where decoded units go: into a buffer, or only counted.
class UnitWriter {
public:
    explicit UnitWriter(char16_t* dst) : begin_(dst), o_(dst) {}
    void Ascii16(const Byte* p) {
        for (int i = 0; i < 16; ++i) {
            o_[i] = p[i];
        }
        o_ += 16;
    }
    void Put(char32_t cp) {
        if (cp < 0x10000) {
            *o_++ = static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            o_[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
            o_[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            o_ += 2;
        }
    }
    std::size_t Count() const { return static_cast<std::size_t>(o_ - begin_); }

private:
    char16_t* begin_;
    char16_t* o_;
};

class UnitCounter {
public:
    void Ascii16(const Byte*) { n_ += 16; }
    void Put(char32_t cp) { n_ += cp < 0x10000 ? 1 : 2; }
    std::size_t Count() const { return n_; }

private:
    std::size_t n_ = 0;
};

// Decodes [p, end) into out; with kLimited it stops before the character
// whose units would take out past maxUnits. Returns where it stopped.
template <bool kLimited, typename Out>
const Byte* Decode(const Byte* p, const Byte* end, Out& out, std::size_t maxUnits,
                   bool& wellFormed) {
    while (p != end) {
        while (end - p >= 16 && (!kLimited || maxUnits - out.Count() >= 16) && Ascii16(p)) {
            out.Ascii16(p);
            p += 16;
        }
        if (p == end) {
            break;
        }
        if constexpr (!kLimited) {
            // The short runs of mixed text: ASCII words, and the three-byte
            // characters of Japanese and Chinese between them.
            while (p != end && *p < 0x80) {
                out.Put(*p++);
            }
            while (end - p >= 3 && (p[0] & 0xF0) == 0xE0 && (p[1] & 0xC0) == 0x80 &&
                   (p[2] & 0xC0) == 0x80) {
                const char32_t c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) {
                    break;
                }
                out.Put(c);
                p += 3;
            }
            if (p == end || *p < 0x80) {
                continue;
            }
        }
        const unsigned lead = *p;
        const Byte* next = p + 1;
        char32_t cp = lead;
        bool bad = false;
        if (lead >= 0x80) {
            // Two and three bytes that need no check beyond their trail
            // bytes' and the value's are told at a glance.
            if (lead >= 0xE0 && lead <= 0xEF && end - p >= 3 && (p[1] & 0xC0) == 0x80 &&
                (p[2] & 0xC0) == 0x80) {
                cp = (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
                next = p + 3;
                if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) {
                    next = p;
                    cp = DecodeSequence(next, end);
                }
            } else if (lead >= 0xC2 && lead <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
                cp = (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu);
                next = p + 2;
            } else {
                next = p;
                cp = DecodeSequence(next, end);
            }
            bad = cp == kInvalid;
            cp = bad ? kReplacement : cp;
        }
        if (kLimited && maxUnits - out.Count() < (cp < 0x10000 ? 1u : 2u)) {
            break;
        }
        wellFormed = wellFormed && !bad;
        out.Put(cp);
        p = next;
    }
    return p;
}

class ByteWriter {
public:
    explicit ByteWriter(char* dst) : begin_(dst), o_(dst) {}
    void Ascii8(const char16_t* p) {
        for (int i = 0; i < 8; ++i) {
            o_[i] = static_cast<char>(p[i]);
        }
        o_ += 8;
    }
    void One(char32_t cp) { *o_++ = static_cast<char>(cp); }
    void Two(char32_t cp) {
        o_[0] = static_cast<char>(0xC0 | (cp >> 6));
        o_[1] = static_cast<char>(0x80 | (cp & 0x3F));
        o_ += 2;
    }
    void Three(char32_t cp) {
        o_[0] = static_cast<char>(0xE0 | (cp >> 12));
        o_[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        o_[2] = static_cast<char>(0x80 | (cp & 0x3F));
        o_ += 3;
    }
    void Four(char32_t cp) {
        o_[0] = static_cast<char>(0xF0 | (cp >> 18));
        o_[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        o_[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        o_[3] = static_cast<char>(0x80 | (cp & 0x3F));
        o_ += 4;
    }
    std::size_t Count() const { return static_cast<std::size_t>(o_ - begin_); }

private:
    char* begin_;
    char* o_;
};

class ByteCounter {
public:
    void Ascii8(const char16_t*) { n_ += 8; }
    void One(char32_t) { n_ += 1; }
    void Two(char32_t) { n_ += 2; }
    void Three(char32_t) { n_ += 3; }
    void Four(char32_t) { n_ += 4; }
    std::size_t Count() const { return n_; }

private:
    std::size_t n_ = 0;
};

template <typename Out>
bool Encode(const char16_t* p, const char16_t* end, Out& out) {
    bool wellFormed = true;
    while (p != end) {
        while (end - p >= 8 && Ascii8Units(p)) {
            out.Ascii8(p);
            p += 8;
        }
        if (p == end) {
            break;
        }
        // Runs of three-byte characters, then one unit of any kind.
        while (p != end && *p >= 0x800 && (*p < 0xD800 || *p > 0xDFFF)) {
            out.Three(*p++);
        }
        if (p == end) {
            break;
        }
        char32_t cp = *p++;
        if (cp < 0x80) {
            out.One(cp);
        } else if (cp < 0x800) {
            out.Two(cp);
        } else if (cp < 0xD800 || cp > 0xDFFF) {
            out.Three(cp);
        } else if (cp <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
            out.Four(0x10000 + ((cp - 0xD800) << 10) + (*p++ - 0xDC00));
        } else {
            wellFormed = false;
            out.Three(kReplacement);
        }
    }
    return wellFormed;
}

}  // namespace

UtfResult Utf8ToUtf16(const char* src, std::size_t bytes, char16_t* dst) {
    const auto* p = reinterpret_cast<const Byte*>(src);
    UnitWriter out(dst);
    bool wellFormed = true;
    Decode<false>(p, p + bytes, out, 0, wellFormed);
    return {out.Count(), wellFormed};
}

UtfResult Utf16ToUtf8(const char16_t* src, std::size_t units, char* dst) {
    ByteWriter out(dst);
    const bool wellFormed = Encode(src, src + units, out);
    return {out.Count(), wellFormed};
}

std::size_t Utf16LengthOfUtf8(const char* src, std::size_t bytes) {
    const auto* p = reinterpret_cast<const Byte*>(src);
    UnitCounter out;
    bool wellFormed = true;
    Decode<false>(p, p + bytes, out, 0, wellFormed);
    return out.Count();
}

std::size_t Utf8LengthOfUtf16(const char16_t* src, std::size_t units) {
    ByteCounter out;
    Encode(src, src + units, out);
    return out.Count();
}

Utf8Prefix Utf8PrefixWithin(const char* src, std::size_t bytes, std::size_t maxUnits) {
    const auto* p = reinterpret_cast<const Byte*>(src);
    UnitCounter out;
    bool wellFormed = true;
    const Byte* stop = Decode<true>(p, p + bytes, out, maxUnits, wellFormed);
    return {static_cast<std::size_t>(stop - p), out.Count(), wellFormed};
}

}  // namespace Platform
