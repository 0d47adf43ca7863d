#include "foundation/raw_string.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/code_page.h"
#include "platform/lock.h"
#include "platform/memory.h"
#include "platform/utf8_check.h"
#include "platform/utf_conversion.h"

namespace RawLayer {

struct RawStringBody {
    explicit RawStringBody(RawEncoding e);

    RawStringKind kind;
    RawEncoding encoding;
    void* buffer;
    std::int32_t length;
    std::int32_t capacity;
    Platform::Lock lock;
    std::int32_t shareCount;
};

namespace {

constexpr std::int32_t kMaxLength = std::numeric_limits<std::int32_t>::max();

// Reads as an empty string in both widths. Nothing is ever stored into it: every
// write goes to a reserved buffer, and terminators are skipped for it.
alignas(8) std::uint8_t gEmptyBuffer[8] = {};

bool IsWide(RawEncoding e) { return e == RawEncoding::Wide; }
std::size_t UnitSize(RawEncoding e) { return IsWide(e) ? 2 : 1; }

const std::uint8_t* BytesOf(const RawStringBody* b) {
    return static_cast<const std::uint8_t*>(b->buffer);
}
const char16_t* UnitsOf(const RawStringBody* b) { return static_cast<const char16_t*>(b->buffer); }

// Callers keep pos inside the buffer.
std::uint16_t UnitAt(const RawStringBody* b, std::int64_t pos) {
    return IsWide(b->encoding) ? UnitsOf(b)[pos] : BytesOf(b)[pos];
}

void StoreUnit(RawStringBody* b, std::int64_t pos, std::uint16_t u) {
    if (IsWide(b->encoding))
        static_cast<char16_t*>(b->buffer)[pos] = static_cast<char16_t>(u);
    else
        static_cast<std::uint8_t*>(b->buffer)[pos] = static_cast<std::uint8_t>(u);
}

void Terminate(RawStringBody* b) {
    if (b->buffer != gEmptyBuffer) StoreUnit(b, b->length, 0);
}

// n + 1 units; a byte count beyond 32 bits is a request no allocator here may grant.
void* AllocateUnits(RawEncoding e, std::int64_t n) {
    if (n < 0) n = 0;
    const std::uint64_t bytes = static_cast<std::uint64_t>(n + 1) * UnitSize(e);
    if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    void* block = ::operator new(static_cast<std::size_t>(bytes));
    Platform::AdviseLargeBlock(block, static_cast<std::size_t>(bytes));
    return block;
}

// Owns a fresh buffer until it is handed to a body.
class PendingBuffer {
public:
    PendingBuffer(RawEncoding e, std::int64_t n) : p_(AllocateUnits(e, n)) {}
    ~PendingBuffer() { ::operator delete(p_); }
    PendingBuffer(const PendingBuffer&) = delete;
    PendingBuffer& operator=(const PendingBuffer&) = delete;
    void* Get() const { return p_; }
    void* Take() {
        void* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    void* p_;
};

void FreeBuffer(RawStringBody* b) {
    if (b->kind == RawStringKind::Owned) ::operator delete(b->buffer);
}

void DestroyBody(RawStringBody* b) {
    FreeBuffer(b);
    delete b;
}

void ShareBody(RawStringBody* b) {
    Platform::LockGuard guard(b->lock);
    ++b->shareCount;
}

// Drops one holder; the last one frees the body.
void ReleaseBody(RawStringBody* b) {
    std::int32_t before;
    {
        Platform::LockGuard guard(b->lock);
        before = b->shareCount--;
    }
    if (before == 0) DestroyBody(b);
}

std::int32_t SharesOf(RawStringBody* b) {
    Platform::LockGuard guard(b->lock);
    return b->shareCount;
}

// Capacity is only ever raised, and never below the units already held. With
// `keepOld` the old owned buffer is handed back instead of freed, for a caller
// whose source may lie in it.
void ReserveBody(RawStringBody* b, std::int64_t n, void** keepOld = nullptr) {
    if (n < b->length) n = b->length;
    if (n > kMaxLength) throw std::bad_alloc();
    if (b->kind == RawStringKind::Owned && n <= b->capacity) return;
    PendingBuffer fresh(b->encoding, n);
    if (b->length > 0)
        std::memcpy(fresh.Get(), b->buffer, static_cast<std::size_t>(b->length) * UnitSize(b->encoding));
    if (keepOld != nullptr && b->kind == RawStringKind::Owned)
        *keepOld = b->buffer;
    else
        FreeBuffer(b);
    b->buffer = fresh.Take();
    b->kind = RawStringKind::Owned;
    b->capacity = static_cast<std::int32_t>(n);
    Terminate(b);
}

std::int64_t GrowthCapacity(std::int64_t needed) {
    const std::int64_t grown = needed < 200 ? 2 * needed + 20 : 2 * needed + 100;
    return grown > kMaxLength ? kMaxLength : grown;
}

void GrowFor(RawStringBody* b, std::int64_t needed, void** keepOld = nullptr) {
    if (needed > kMaxLength) throw std::bad_alloc();
    if (b->capacity < needed) ReserveBody(b, GrowthCapacity(needed), keepOld);
}

// Frees a buffer that ReserveBody handed back, once the copy out of it is done.
class OldBuffer {
public:
    OldBuffer() = default;
    ~OldBuffer() { ::operator delete(p_); }
    OldBuffer(const OldBuffer&) = delete;
    OldBuffer& operator=(const OldBuffer&) = delete;
    void** Slot() { return &p_; }

private:
    void* p_ = nullptr;
};

// Unit-by-unit copy that adapts only the width: bytes widen by zero extension,
// 16-bit units keep their low byte.
void CopyAcross(RawStringBody* dst, std::int64_t dstPos, const void* src, bool srcWide,
                std::int64_t srcPos, std::int64_t count) {
    if (count <= 0) return;
    const bool dstWide = IsWide(dst->encoding);
    if (dstWide == srcWide) {
        const std::size_t size = UnitSize(dst->encoding);
        std::memmove(static_cast<std::uint8_t*>(dst->buffer) + dstPos * size,
                     static_cast<const std::uint8_t*>(src) + srcPos * size,
                     static_cast<std::size_t>(count) * size);
    } else if (dstWide) {
        char16_t* out = static_cast<char16_t*>(dst->buffer) + dstPos;
        const std::uint8_t* in = static_cast<const std::uint8_t*>(src) + srcPos;
        for (std::int64_t i = 0; i < count; ++i) out[i] = in[i];
    } else {
        std::uint8_t* out = static_cast<std::uint8_t*>(dst->buffer) + dstPos;
        const char16_t* in = static_cast<const char16_t*>(src) + srcPos;
        for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(in[i] & 0xFF);
    }
}

void CopyAcross(RawStringBody* dst, std::int64_t dstPos, const RawStringBody* src,
                std::int64_t srcPos, std::int64_t count) {
    CopyAcross(dst, dstPos, src->buffer, IsWide(src->encoding), srcPos, count);
}

// Appends by the growth rule. The old buffer outlives the copy: the source may be
// this body's own units, or borrow them.
void AppendUnits(RawStringBody* b, const void* src, bool srcWide, std::int64_t srcPos,
                 std::int64_t count) {
    if (count < 1) return;
    const std::int64_t needed = static_cast<std::int64_t>(b->length) + count;
    OldBuffer old;
    GrowFor(b, needed, old.Slot());
    CopyAcross(b, b->length, src, srcWide, srcPos, count);
    b->length = static_cast<std::int32_t>(needed);
    Terminate(b);
}

// Moves the units from `from` through the terminator (when there is one) to `to`.
void MoveTail(RawStringBody* b, std::int64_t from, std::int64_t to) {
    const bool terminated = b->buffer != gEmptyBuffer && b->kind != RawStringKind::Borrowed;
    const std::int64_t count = b->length - from + (terminated ? 1 : 0);
    if (count <= 0) return;
    const std::size_t size = UnitSize(b->encoding);
    std::uint8_t* base = static_cast<std::uint8_t*>(b->buffer);
    std::memmove(base + to * size, base + from * size, static_cast<std::size_t>(count) * size);
}

struct Span {
    std::int32_t begin;
    std::int32_t end;
    std::int32_t Length() const { return end - begin; }
};

// Raises begin to 0 and lowers end to the length; a reversed range is empty at begin.
Span Clip(std::int64_t begin, std::int64_t end, std::int32_t length) {
    if (begin < 0) begin = 0;
    if (begin > length) begin = length;
    if (end > length) end = length;
    if (end < begin) end = begin;
    return Span{static_cast<std::int32_t>(begin), static_cast<std::int32_t>(end)};
}

Span Clip(RawRange r, std::int32_t length) { return Clip(r.begin, r.end, length); }

bool UnitsMatch(std::uint16_t a, std::uint16_t b, bool noCase) {
    if (a == b) return true;
    if (!noCase) return false;
    return (a >= 'a' && a <= 'z' && b == a - 32) || (b >= 'a' && b <= 'z' && a == b - 32);
}

bool SameUnits(const RawStringBody* a, std::int32_t ap, const RawStringBody* b, std::int32_t bp,
               std::int32_t n, bool noCase) {
    if (!noCase && IsWide(a->encoding) == IsWide(b->encoding)) {
        const std::size_t size = UnitSize(a->encoding);
        return n <= 0 || std::memcmp(BytesOf(a) + ap * size, BytesOf(b) + bp * size,
                                     static_cast<std::size_t>(n) * size) == 0;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (!UnitsMatch(UnitAt(a, ap + i), UnitAt(b, bp + i), noCase)) return false;
    }
    return true;
}

bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }

std::int32_t ExtraUnitsAt(const RawStringBody* b, std::int64_t pos) {
    if (pos < 0 || pos >= b->length) return 0;
    const std::uint32_t u = UnitAt(b, pos);
    const auto next = [b, pos]() -> std::uint32_t {
        return pos + 1 < b->length ? UnitAt(b, pos + 1) : 0;
    };
    switch (b->encoding) {
        case RawEncoding::Wide:
            return IsHighSurrogate(u) ? 1 : 0;
        case RawEncoding::ShiftJis:
            // Code page 932 leads run to 0xFC: its IBM extensions (0xFA-0xFC,
            // e.g. FA 5C) and user-defined characters (0xF0-0xF9) are two bytes too.
            return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC) ? 1 : 0;
        case RawEncoding::Utf8:
            if (u < 0xC2) return 0;  // ASCII, trail bytes, and the overlong leads C0 C1
            if (u <= 0xDF) return 1;
            if (u <= 0xEF) return 2;
            if (u <= 0xF7) return 3;
            if (u <= 0xFB) return 4;
            if (u <= 0xFD) return 5;
            return 0;
        case RawEncoding::Utf16LE:
            if (pos % 2 != 0) return 0;
            return IsHighSurrogate(u | (next() << 8)) ? 3 : 1;
        case RawEncoding::Utf16BE:
            if (pos % 2 != 0) return 0;
            return IsHighSurrogate((u << 8) | next()) ? 3 : 1;
        default:
            return 0;
    }
}

bool InSetBody(const RawStringBody* set, std::uint16_t u) {
    for (std::int32_t i = 0; i < set->length; ++i) {
        if (UnitAt(set, i) == u) return true;
    }
    return false;
}

// ---- conversions between encodings, in place on one body --------------------

// UTF-8 takes one pass into room for as many units as it has bytes.
void ConvertUtf8BodyToWide(RawStringBody* b) {
    PendingBuffer fresh(RawEncoding::Wide, b->length);
    auto* units = static_cast<char16_t*>(fresh.Get());
    const std::size_t n =
        Platform::Utf8ToUtf16(static_cast<const char*>(b->buffer), static_cast<std::size_t>(b->length),
                              units)
            .written;
    units[n] = 0;
    FreeBuffer(b);
    b->buffer = fresh.Take();
    b->kind = RawStringKind::Owned;
    b->encoding = RawEncoding::Wide;
    b->capacity = b->length;
    b->length = static_cast<std::int32_t>(n);
}

void ConvertBodyToWide(RawStringBody* b) {
    if (b->encoding == RawEncoding::Utf8) {
        ConvertUtf8BodyToWide(b);
        return;
    }
    std::int64_t count = 0;
    if (b->encoding == RawEncoding::Utf16BE || b->encoding == RawEncoding::Utf16LE) {
        count = b->length / 2;
    } else if (b->length > 0) {
        count = Platform::ConvertToWide(CodePageOf(b->encoding),
                                        static_cast<const char*>(b->buffer), b->length, nullptr, 0)
                    .count;
    }
    if (count < 0) count = 0;
    PendingBuffer fresh(RawEncoding::Wide, count);
    const std::int32_t n = BytesToWide(b->encoding, static_cast<char16_t*>(fresh.Get()),
                                       static_cast<std::int32_t>(count), BytesOf(b), b->length);
    FreeBuffer(b);
    b->buffer = fresh.Take();
    b->kind = RawStringKind::Owned;
    b->encoding = RawEncoding::Wide;
    b->capacity = static_cast<std::int32_t>(count);
    b->length = n;
}

// To UTF-8 in one pass into room for three bytes a unit (of which only the
// pages written are ever touched), or, where that is beyond a body's reach,
// the exact size counted first.
void ConvertBodyToUtf8(RawStringBody* b) {
    const auto units = static_cast<std::size_t>(b->length);
    std::int64_t count = 3 * static_cast<std::int64_t>(b->length);
    if (count > kMaxLength) count = static_cast<std::int64_t>(Platform::Utf8LengthOfUtf16(UnitsOf(b), units));
    if (count > kMaxLength) throw std::bad_alloc();
    PendingBuffer fresh(RawEncoding::Utf8, count);
    auto* bytes = static_cast<char*>(fresh.Get());
    const std::size_t n = Platform::Utf16ToUtf8(UnitsOf(b), units, bytes).written;
    bytes[n] = 0;
    FreeBuffer(b);
    b->buffer = fresh.Take();
    b->kind = RawStringKind::Owned;
    b->encoding = RawEncoding::Utf8;
    b->capacity = static_cast<std::int32_t>(count);
    b->length = static_cast<std::int32_t>(n);
}

void ConvertBodyFromWide(RawStringBody* b, RawEncoding e) {
    if (e == RawEncoding::Utf8) {
        ConvertBodyToUtf8(b);
        return;
    }
    std::int64_t count = 0;
    if (e == RawEncoding::Utf16BE || e == RawEncoding::Utf16LE) {
        count = 2 * static_cast<std::int64_t>(b->length);
    } else if (b->length > 0) {
        count = Platform::ConvertFromWide(CodePageOf(e), UnitsOf(b), b->length, nullptr, 0).count;
    }
    if (count < 0) count = 0;
    if (count > kMaxLength) throw std::bad_alloc();
    PendingBuffer fresh(e, count);
    const std::int32_t n = WideToBytes(e, static_cast<std::uint8_t*>(fresh.Get()),
                                       static_cast<std::int32_t>(count), UnitsOf(b), b->length);
    FreeBuffer(b);
    b->buffer = fresh.Take();
    b->kind = RawStringKind::Owned;
    b->encoding = e;
    b->capacity = static_cast<std::int32_t>(count);
    b->length = n;
}

// Whether text of the encoding is UTF-8 on this system.
bool IsUtf8Text(RawEncoding e) {
    return e == RawEncoding::Utf8 ||
           (e == RawEncoding::Ansi && Platform::AnsiCodePageIsUtf8());
}

// Well-formed UTF-8 between UTF-8 and an ANSI code page that is UTF-8 (the
// command line's words and the environment's values, most often) converts
// to itself; the way through 16-bit text gives the same bytes.
bool ConvertsToItself(const RawStringBody* source, RawEncoding wanted) {
    return source->length >= 0 && IsUtf8Text(source->encoding) && IsUtf8Text(wanted) &&
           Platform::IsWellFormedUtf8(static_cast<const char*>(source->buffer),
                                      static_cast<std::size_t>(source->length));
}

// target is a fresh body in the wanted encoding.
void AssignConverted(RawStringBody* target, const RawStringBody* source) {
    if (target->encoding == source->encoding || ConvertsToItself(source, target->encoding)) {
        GrowFor(target, source->length);
        CopyAcross(target, 0, source, 0, source->length);
        target->length = source->length;
        Terminate(target);
        return;
    }
    const RawEncoding wanted = target->encoding;
    target->buffer = source->buffer;
    target->length = target->capacity = source->length < 0 ? 0 : source->length;
    target->kind = RawStringKind::Borrowed;
    target->encoding = source->encoding;
    if (target->encoding != RawEncoding::Wide) ConvertBodyToWide(target);
    if (wanted != RawEncoding::Wide) ConvertBodyFromWide(target, wanted);
}

// A new body in e holding source's units (shared when it may be), with the
// caller's reference taken.
RawStringBody* SharedOrConverted(RawStringBody* source, RawEncoding e) {
    if (e == source->encoding && source->kind != RawStringKind::Borrowed) {
        ShareBody(source);
        return source;
    }
    RawStringBody* fresh = new RawStringBody(e);
    try {
        AssignConverted(fresh, source);
    } catch (...) {
        DestroyBody(fresh);
        throw;
    }
    return fresh;
}

RawStringBody* NewBodyOver(RawEncoding e, RawStringKind kind, const void* units,
                           std::int32_t length) {
    RawStringBody* b = new RawStringBody(e);
    if (units != nullptr && length > 0) {
        b->kind = kind;
        b->buffer = const_cast<void*>(units);
        b->length = b->capacity = length;
    }
    return b;
}

// Whether a's units lie in b's buffer (the same body, or a view borrowing it).
bool Overlaps(const RawStringBody* a, const RawStringBody* b) {
    if (a == b) return true;
    if (b->buffer == gEmptyBuffer) return false;
    const auto aBegin = reinterpret_cast<std::uintptr_t>(a->buffer);
    const auto aEnd = aBegin + static_cast<std::uintptr_t>(a->length) * UnitSize(a->encoding);
    const auto bBegin = reinterpret_cast<std::uintptr_t>(b->buffer);
    const auto bEnd =
        bBegin + (static_cast<std::uintptr_t>(b->capacity) + 1) * UnitSize(b->encoding);
    return aBegin < bEnd && bBegin < aEnd;
}

std::int64_t SafeEnd(std::int32_t pos, std::int32_t n) { return static_cast<std::int64_t>(pos) + n; }

}  // namespace

RawStringBody::RawStringBody(RawEncoding e)
    : kind(RawStringKind::Unallocated),
      encoding(e),
      buffer(gEmptyBuffer),
      length(0),
      capacity(0),
      shareCount(0) {}

unsigned CodePageOf(RawEncoding encoding) {
    static const unsigned kTable[] = {
        Platform::kCodePageAnsi, Platform::kCodePageShiftJis, Platform::kCodePageUtf8,
        Platform::kCodePageUtf7, Platform::kCodePageEucJp,
    };
    const auto index = static_cast<std::size_t>(encoding);
    return index < sizeof kTable / sizeof kTable[0] ? kTable[index] : 0;
}

// ---- raw conversions --------------------------------------------------------

std::int32_t WideToBytes(RawEncoding encoding, std::uint8_t* dst, std::int32_t dstCapacity,
                         const char16_t* src, std::int32_t srcCount) {
    if (dst == nullptr) return 0;
    std::int32_t n = 0;
    if (dstCapacity > 0 && srcCount > 0 && src != nullptr) {
        if (encoding == RawEncoding::Utf16BE || encoding == RawEncoding::Utf16LE) {
            const std::int64_t bytes = 2 * static_cast<std::int64_t>(srcCount);
            n = static_cast<std::int32_t>(bytes < dstCapacity ? bytes : dstCapacity);
            const bool bigEndian = encoding == RawEncoding::Utf16BE;
            for (std::int32_t i = 0; i < n; ++i) {
                const unsigned unit = src[i / 2];
                const bool highByte = (i % 2 == 0) == bigEndian;
                dst[i] = static_cast<std::uint8_t>(highByte ? unit >> 8 : unit & 0xFF);
            }
        } else {
            n = Platform::ConvertFromWide(CodePageOf(encoding), src, srcCount,
                                          reinterpret_cast<char*>(dst), dstCapacity)
                    .count;
            if (n < 0 || n > dstCapacity) n = 0;
        }
    }
    dst[n] = 0;
    return n;
}

std::int32_t BytesToWide(RawEncoding encoding, char16_t* dst, std::int32_t dstCapacity,
                         const std::uint8_t* src, std::int32_t srcCount) {
    if (dst == nullptr) return 0;
    std::int32_t n = 0;
    if (dstCapacity > 0 && srcCount > 0 && src != nullptr) {
        if (encoding == RawEncoding::Utf16BE || encoding == RawEncoding::Utf16LE) {
            const std::int64_t room = 2 * static_cast<std::int64_t>(dstCapacity);
            const std::int64_t bytes = srcCount < room ? srcCount : room;
            n = static_cast<std::int32_t>(bytes / 2);
            const bool bigEndian = encoding == RawEncoding::Utf16BE;
            for (std::int32_t i = 0; i < n; ++i) {
                const unsigned first = src[2 * i];
                const unsigned second = src[2 * i + 1];
                dst[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second
                                                         : (second << 8) | first);
            }
        } else {
            n = Platform::ConvertToWide(CodePageOf(encoding), reinterpret_cast<const char*>(src),
                                        srcCount, dst, dstCapacity)
                    .count;
            if (n < 0 || n > dstCapacity) n = 0;
        }
    }
    dst[n] = 0;
    return n;
}

// ---- lifetime and sharing ---------------------------------------------------

RawString::RawString() : body_(new RawStringBody(RawEncoding::Utf8)) {}

RawString::RawString(RawEncoding encoding, std::int32_t capacity)
    : body_(new RawStringBody(encoding)) {
    if (capacity > 0) {
        try {
            ReserveBody(body_, capacity);
        } catch (...) {
            DestroyBody(body_);
            throw;
        }
    }
}

RawString::RawString(const RawString& other)
    : body_(SharedOrConverted(other.body_, other.body_->encoding)) {}

RawString& RawString::operator=(const RawString& other) {
    Assign(other);
    return *this;
}

RawString::~RawString() { Release(); }

void RawString::Release() { ReleaseBody(body_); }

// The new body is taken before the old one goes: the source may borrow our memory.
void RawString::Assign(const RawString& source) {
    if (&source == this) return;
    RawStringBody* next = SharedOrConverted(source.body_, source.body_->encoding);
    Release();
    body_ = next;
}

RawString RawString::AsEncoding(RawEncoding encoding) const {
    return RawString(SharedOrConverted(body_, encoding));
}

void RawString::AssignAs(const RawString& source, RawEncoding encoding) {
    if (&source == this) return;
    RawStringBody* next = SharedOrConverted(source.body_, encoding);
    Release();
    body_ = next;
}

void RawString::AssignShared(const RawString& source) {
    if (&source == this) return;
    ShareBody(source.body_);
    Release();
    body_ = source.body_;
}

void RawString::Clear() {
    RawStringBody* fresh = new RawStringBody(body_->encoding);
    Release();
    body_ = fresh;
}

void RawString::MakeWritable() {
    // Copying without the lock is safe: units of a shared body never change, and
    // our own reference keeps it alive until the release below.
    if (SharesOf(body_) > 0) {
        RawStringBody* copy = new RawStringBody(body_->encoding);
        try {
            AssignConverted(copy, body_);
        } catch (...) {
            DestroyBody(copy);
            throw;
        }
        Release();
        body_ = copy;
    } else if (body_->kind == RawStringKind::Literal || body_->kind == RawStringKind::Borrowed) {
        ReserveBody(body_, body_->length);
    }
}

void RawString::Reserve(std::int32_t capacity) {
    MakeWritable();
    if (capacity > body_->capacity) ReserveBody(body_, capacity);
}

// ---- construction from text -------------------------------------------------

const RawString& RawString::Empty() {
    static const RawString empty;
    return empty;
}

RawString RawString::FromProgramText(const char* shiftJisText) {
    const std::size_t n = shiftJisText != nullptr ? std::strlen(shiftJisText) : 0;
    const std::int32_t length = static_cast<std::int32_t>(n > kMaxLength ? 0 : n);
    // ASCII reads the same in Shift_JIS and UTF-8, so most constants need no
    // conversion (and no code-page table) at all.
    bool ascii = true;
    for (std::int32_t i = 0; i < length && ascii; ++i)
        ascii = static_cast<unsigned char>(shiftJisText[i]) < 0x80;
    if (ascii) return FromUnits(RawEncoding::Utf8, shiftJisText, length);
    const RawString literal = FromLiteral(RawEncoding::ShiftJis, shiftJisText, length);
    return literal.AsEncoding(RawEncoding::Utf8);
}

RawString RawString::FromCString(const char* bytes) {
    const std::size_t n = bytes != nullptr ? std::strlen(bytes) : 0;
    if (n > static_cast<std::size_t>(kMaxLength)) throw std::bad_alloc();
    const RawString view = Borrow(RawEncoding::Utf8, bytes, static_cast<std::int32_t>(n));
    return view.AsEncoding(RawEncoding::Utf8);
}

RawString RawString::FromUnits(RawEncoding encoding, const void* units, std::int32_t length) {
    if (units == nullptr || length <= 0) return RawString(encoding);
    RawString result(encoding, length);
    std::memcpy(result.body_->buffer, units, static_cast<std::size_t>(length) * UnitSize(encoding));
    result.body_->length = length;
    Terminate(result.body_);
    return result;
}

RawString RawString::FromLiteral(RawEncoding encoding, const void* units, std::int32_t length) {
    return RawString(NewBodyOver(encoding, RawStringKind::Literal, units, length));
}

RawString RawString::Borrow(RawEncoding encoding, const void* units, std::int32_t length) {
    return RawString(NewBodyOver(encoding, RawStringKind::Borrowed, units, length));
}

void RawString::BorrowUnits(RawEncoding encoding, const void* units, std::int32_t length) {
    RawStringBody* b = body_;
    const bool view = b->kind == RawStringKind::Borrowed || b->kind == RawStringKind::Unallocated;
    if (!view || SharesOf(b) > 0) {
        RawStringBody* fresh = NewBodyOver(encoding, RawStringKind::Borrowed, units, length);
        Release();
        body_ = fresh;
        return;
    }
    b->encoding = encoding;
    if (units != nullptr && length > 0) {
        b->kind = RawStringKind::Borrowed;
        b->buffer = const_cast<void*>(units);
        b->length = b->capacity = length;
    } else {
        b->kind = RawStringKind::Unallocated;
        b->buffer = gEmptyBuffer;
        b->length = b->capacity = 0;
    }
}

RawString RawString::FromRange(RawEncoding encoding, const RawString& source, RawRange range) {
    const Span s = Clip(range, source.Length());
    if (s.Length() == 0) return RawString(encoding);
    const std::size_t offset = static_cast<std::size_t>(s.begin) * UnitSize(source.Encoding());
    RawString result(NewBodyOver(source.Encoding(), RawStringKind::Borrowed,
                                 source.Bytes() + offset, s.Length()));
    RawStringBody* b = result.body_;
    if (encoding == b->encoding) {
        ReserveBody(b, b->length);
    } else {
        if (b->encoding != RawEncoding::Wide) ConvertBodyToWide(b);
        if (encoding != RawEncoding::Wide) ConvertBodyFromWide(b, encoding);
    }
    return result;
}

RawString RawString::FromDecimal(std::int64_t value) {
    RawString result(RawEncoding::Utf8);
    result.AppendDecimal(value);
    return result;
}

// ---- access -----------------------------------------------------------------

RawEncoding RawString::Encoding() const { return body_->encoding; }
RawStringKind RawString::Kind() const { return body_->kind; }
std::int32_t RawString::Length() const { return body_->length; }
std::int32_t RawString::Capacity() const { return body_->capacity; }
std::int32_t RawString::ShareCount() const { return SharesOf(body_); }
const std::uint8_t* RawString::Bytes() const { return BytesOf(body_); }
const char16_t* RawString::Units() const { return UnitsOf(body_); }
const void* RawString::Data() const { return body_->buffer; }

// A fresh string's buffer is the static empty one that every fresh string
// reads: a writer gets a buffer of its own first.
std::uint8_t* RawString::MutableBytes() {
    MakeWritable();
    if (body_->kind == RawStringKind::Unallocated) ReserveBody(body_, 0);
    return static_cast<std::uint8_t*>(body_->buffer);
}

char16_t* RawString::MutableUnits() {
    MakeWritable();
    if (body_->kind == RawStringKind::Unallocated) ReserveBody(body_, 0);
    return static_cast<char16_t*>(body_->buffer);
}

std::uint16_t RawString::At(std::int32_t pos) const {
    if (pos < 0 || pos >= body_->length) return 0;
    return UnitAt(body_, pos);
}

void RawString::SetLength(std::int32_t length) {
    MakeWritable();
    if (length < 0) length = 0;
    if (length > body_->capacity) length = body_->capacity;
    body_->length = length;
    Terminate(body_);
}

// ---- editing ----------------------------------------------------------------

void RawString::AppendUnit(std::uint16_t unit) {
    MakeWritable();
    RawStringBody* b = body_;
    const std::int64_t needed = static_cast<std::int64_t>(b->length) + 1;
    GrowFor(b, needed);
    StoreUnit(b, b->length, unit);
    ++b->length;
    Terminate(b);
}

void RawString::AppendRange(const RawString& source, RawRange range) {
    // Clipped, so that a range beyond the source cannot read outside its buffer.
    const Span s = Clip(range, source.Length());
    if (s.Length() < 1) return;
    MakeWritable();
    // The source is read only now: it may be this very string, just made private.
    AppendUnits(body_, source.body_->buffer, IsWide(source.Encoding()), s.begin, s.Length());
}

void RawString::AppendBytes(const void* bytes, std::int32_t count) {
    if (bytes == nullptr || count < 1) return;
    MakeWritable();
    AppendUnits(body_, bytes, false, 0, count);
}

void RawString::AppendAscii(const char* text) {
    if (text == nullptr) return;
    const std::size_t n = std::strlen(text);
    if (n > static_cast<std::size_t>(kMaxLength)) throw std::bad_alloc();
    AppendBytes(text, static_cast<std::int32_t>(n));
}

void RawString::Concat(const RawString& a, const RawString& b, const RawString& c,
                       const RawString& d, const RawString& e) {
    const RawString* pieces[] = {&a, &b, &c, &d, &e};
    // Lengths are taken first: a piece may be this string, which grows below.
    std::int32_t lengths[5];
    std::int64_t total = 0;
    for (int i = 0; i < 5; ++i) {
        lengths[i] = pieces[i]->Length();
        total += lengths[i];
    }
    MakeWritable();
    RawStringBody* body = body_;
    const std::int64_t needed = body->length + total;
    OldBuffer old;
    GrowFor(body, needed, old.Slot());
    std::int64_t at = body->length;
    for (int i = 0; i < 5; ++i) {
        if (lengths[i] == 0) continue;
        CopyAcross(body, at, pieces[i]->body_, 0, lengths[i]);
        at += lengths[i];
    }
    body->length = static_cast<std::int32_t>(at);
    Terminate(body);
}

void RawString::CopyUnits(const RawString& source) {
    if (&source == this) return;
    MakeWritable();
    RawStringBody* b = body_;
    const std::int32_t n = source.Length();
    OldBuffer old;
    GrowFor(b, n, old.Slot());
    CopyAcross(b, 0, source.body_, 0, n);
    b->length = n;
    Terminate(b);
}

void RawString::OpenGap(std::int32_t pos, std::int32_t count) {
    if (count <= 0) return;
    MakeWritable();
    RawStringBody* b = body_;
    if (pos < 0) pos = 0;
    if (pos > b->length) pos = b->length;
    const std::int64_t needed = static_cast<std::int64_t>(b->length) + count;
    if (b->capacity < needed) ReserveBody(b, needed);
    MoveTail(b, pos, static_cast<std::int64_t>(pos) + count);
    b->length = static_cast<std::int32_t>(needed);
}

void RawString::EraseUnits(std::int32_t pos, std::int32_t count) {
    const Span s = Clip(pos, SafeEnd(pos, count), Length());
    if (s.Length() <= 0) return;
    MakeWritable();
    MoveTail(body_, s.end, s.begin);
    body_->length -= s.Length();
}

void RawString::ReplaceRange(RawRange range, const RawString& source, RawRange sourceRange) {
    const Span src = Clip(sourceRange, source.Length());
    // A source inside our own units would shift under the gap: take its units first.
    if (src.Length() > 0 && Overlaps(source.body_, body_)) {
        const RawString copy = FromRange(source.Encoding(), source, sourceRange);
        ReplaceRange(range, copy, copy.Whole());
        return;
    }
    const Span dst = Clip(range, Length());
    const std::int32_t delta = src.Length() - dst.Length();
    if (delta == 0 && src.Length() == 0) return;
    MakeWritable();
    RawStringBody* b = body_;
    if (delta < 0) {
        MoveTail(b, dst.end, static_cast<std::int64_t>(dst.end) + delta);
        b->length += delta;
    } else if (delta > 0) {
        const std::int64_t needed = static_cast<std::int64_t>(b->length) + delta;
        if (b->capacity < needed) ReserveBody(b, needed);
        MoveTail(b, dst.end, static_cast<std::int64_t>(dst.end) + delta);
        b->length = static_cast<std::int32_t>(needed);
    }
    CopyAcross(b, dst.begin, source.body_, src.begin, src.Length());
}

// ---- comparison and search --------------------------------------------------

bool RawString::Equals(RawRange range, const RawString& other, RawRange otherRange) const {
    const Span a = Clip(range, Length());
    const Span b = Clip(otherRange, other.Length());
    if (a.Length() != b.Length()) return false;
    return SameUnits(body_, a.begin, other.body_, b.begin, a.Length(), false);
}

bool RawString::Equals(const RawString& other) const {
    return Equals(Whole(), other, other.Whole());
}

bool RawString::EqualsAt(std::int32_t pos, const RawString& other) const {
    const Span a = Clip(pos, SafeEnd(pos, other.Length()), Length());
    if (a.Length() != other.Length()) return false;
    return SameUnits(body_, a.begin, other.body_, 0, a.Length(), false);
}

bool RawString::EqualsNoCase(RawRange range, const RawString& other, RawRange otherRange) const {
    const Span a = Clip(range, Length());
    const Span b = Clip(otherRange, other.Length());
    if (a.Length() != b.Length()) return false;
    return SameUnits(body_, a.begin, other.body_, b.begin, a.Length(), true);
}

bool RawString::EqualsNoCase(const RawString& other) const {
    return EqualsNoCase(Whole(), other, other.Whole());
}

bool RawString::EqualsNoCaseAt(std::int32_t pos, const RawString& other) const {
    const Span a = Clip(pos, SafeEnd(pos, other.Length()), Length());
    if (a.Length() != other.Length()) return false;
    return SameUnits(body_, a.begin, other.body_, 0, a.Length(), true);
}

std::int32_t RawString::FindUnit(RawRange range, std::uint16_t unit) const {
    const Span s = Clip(range, Length());
    const RawStringBody* b = body_;
    for (std::int64_t p = s.begin; p < s.end; p += 1 + ExtraUnitsAt(b, p)) {
        if (UnitAt(b, p) == unit) return static_cast<std::int32_t>(p);
    }
    return s.end;
}

std::int32_t RawString::FindUnit(std::int32_t start, std::uint16_t unit) const {
    return FindUnit(RawRange{start, Length()}, unit);
}

std::int32_t RawString::FindText(RawRange range, const RawString& needle) const {
    const Span s = Clip(range, Length());
    const std::int32_t n = needle.Length();
    if (n == 0 || n > s.Length()) return s.end;
    const RawStringBody* b = body_;
    const RawStringBody* nb = needle.body_;
    const std::uint16_t first = UnitAt(nb, 0);
    const std::int64_t last = static_cast<std::int64_t>(s.end) - n;
    for (std::int64_t p = s.begin; p <= last; p += 1 + ExtraUnitsAt(b, p)) {
        if (UnitAt(b, p) == first &&
            SameUnits(b, static_cast<std::int32_t>(p), nb, 0, n, false)) {
            return static_cast<std::int32_t>(p);
        }
    }
    return s.end;
}

std::int32_t RawString::FindText(std::int32_t start, const RawString& needle) const {
    return FindText(RawRange{start, Length()}, needle);
}

bool RawString::InSet(std::int32_t pos, const RawString& set) const {
    if (pos < 0 || pos >= Length()) return false;
    return InSetBody(set.body_, UnitAt(body_, pos));
}

std::int32_t RawString::SkipSet(std::int32_t pos, const RawString& set) const {
    std::int32_t p = pos < 0 ? 0 : pos;
    const std::int32_t length = Length();
    if (p > length) return length;
    while (p < length && InSetBody(set.body_, UnitAt(body_, p))) ++p;
    return p;
}

RawRange RawString::TrimSet(RawRange range, const RawString& set) const {
    Span s = Clip(range, Length());
    while (s.begin < s.end && InSetBody(set.body_, UnitAt(body_, s.begin))) ++s.begin;
    while (s.end > s.begin && InSetBody(set.body_, UnitAt(body_, s.end - 1))) --s.end;
    return RawRange{s.begin, s.end};
}

// ---- character structure ----------------------------------------------------

std::int32_t RawString::ExtraUnits(std::int32_t pos) const { return ExtraUnitsAt(body_, pos); }

RawString TextOrBytes(const RawString& ansiBytes, RawEncoding encoding) {
    const RawString text = ansiBytes.AsEncoding(encoding);
    return text.AsEncoding(RawEncoding::Ansi).Equals(ansiBytes) ? text : ansiBytes;
}

RawApiClass RawString::ApiClass() const {
    if (Length() == 0) return RawApiClass::EmptyText;
    switch (Encoding()) {
        case RawEncoding::Ansi:
        case RawEncoding::ShiftJis:
            return RawApiClass::NarrowApi;
        case RawEncoding::Utf8: {
            const std::uint8_t* p = Bytes();
            for (std::int32_t i = 0; i < Length(); ++i) {
                if (p[i] > 0x7E) return RawApiClass::NeedsWide;
            }
            return RawApiClass::NarrowApi;
        }
        case RawEncoding::Wide:
            return RawApiClass::WideApi;
        default:
            return RawApiClass::NeedsWide;
    }
}

}  // namespace RawLayer
