#pragma once

#include <cstdint>

namespace RawLayer {

// Encoding of a body's code units. Wide is the native 16-bit form used at the
// system boundary; everything in the pipeline is Utf8.
enum class RawEncoding : std::uint8_t {
    Ansi = 0,
    ShiftJis = 1,
    Utf8 = 2,
    Utf7 = 3,
    EucJp = 4,
    Utf16BE = 5,
    Utf16LE = 6,
    Wide = 7,
    Binary = 8,  // file decoder only: data that is no text
};

// The byte order this program treats as the machine's own.
constexpr RawEncoding kNativeByteOrder = RawEncoding::Utf16LE;

// Code page used for the byte encodings Ansi..EucJp; 0 for the others.
unsigned CodePageOf(RawEncoding encoding);

enum class RawStringKind : std::uint8_t {
    Unallocated = 0,  // the shared static empty buffer
    Owned = 1,        // heap buffer freed with the body
    Literal = 2,      // constant text in the program image
    Borrowed = 3,     // someone else's memory; copying always makes a real copy
};

enum class RawApiClass : std::uint8_t {
    NarrowApi = 0,
    WideApi = 1,
    NeedsWide = 2,
    EmptyText = 3,
};

// {begin, end} in code units, end exclusive. Range operations clip it.
struct RawRange {
    std::int32_t begin;
    std::int32_t end;
};

struct RawStringBody;

// A one-pointer handle on a shared, reference-counted, copy-on-write body.
// Positions and lengths are signed 32-bit counts of code units (bytes, or
// 16-bit units for Wide). Out-of-range positions read as 0 or are clipped.
class RawString {
public:
    // A fresh Unallocated body in Utf8.
    RawString();
    // A fresh body in `encoding`, reserved for `capacity` units when above 0.
    explicit RawString(RawEncoding encoding, std::int32_t capacity = 0);
    // Shares the body (one locked increment) unless it is Borrowed.
    RawString(const RawString& other);
    RawString& operator=(const RawString& other);  // Assign
    ~RawString();

    // --- lifetime and sharing ---
    void Assign(const RawString& source);
    RawString AsEncoding(RawEncoding encoding) const;
    void AssignAs(const RawString& source, RawEncoding encoding);
    // Shares the source body whatever its kind, a Borrowed body included.
    void AssignShared(const RawString& source);
    void Clear();
    void MakeWritable();
    void Reserve(std::int32_t capacity);

    // --- construction from text ---
    // The process-wide shared empty Utf8 string.
    static const RawString& Empty();
    // A program constant written in Shift_JIS, converted to an Owned Utf8 string.
    static RawString FromProgramText(const char* shiftJisText);
    // An Owned Utf8 copy of NUL-terminated bytes, no conversion.
    static RawString FromCString(const char* bytes);
    // An Owned copy of `length` units in `encoding` (units are bytes, or char16_t for Wide).
    static RawString FromUnits(RawEncoding encoding, const void* units, std::int32_t length);
    // A Literal body over constant text that outlives the program (no copy).
    static RawString FromLiteral(RawEncoding encoding, const void* units, std::int32_t length);
    // A Borrowed body over memory owned by the caller; valid only while that memory is.
    static RawString Borrow(RawEncoding encoding, const void* units, std::int32_t length);
    // Makes this handle what Borrow() returns, reusing its body when it is a
    // view that no other handle shares: a reader handing out line after line
    // then allocates nothing per line.
    void BorrowUnits(RawEncoding encoding, const void* units, std::int32_t length);
    // Source's units in `range` (clipped), in `encoding` (converted if it differs).
    static RawString FromRange(RawEncoding encoding, const RawString& source, RawRange range);
    static RawString FromDecimal(std::int64_t value);

    // --- access ---
    RawEncoding Encoding() const;
    RawStringKind Kind() const;
    std::int32_t Length() const;
    std::int32_t Capacity() const;
    std::int32_t ShareCount() const;  // holders beyond the first
    bool IsEmpty() const { return Length() == 0; }
    RawRange Whole() const { return RawRange{0, Length()}; }
    // The units; for Wide use Units(). Zero-terminated unless Borrowed.
    const std::uint8_t* Bytes() const;
    const char16_t* Units() const;
    const void* Data() const;
    // Writable access; makes the handle writable first. Reserve before writing
    // past the length: the pointer changes when the buffer grows.
    std::uint8_t* MutableBytes();
    char16_t* MutableUnits();
    // The unit at pos, bytes zero-extended; 0 when pos is out of range.
    std::uint16_t At(std::int32_t pos) const;
    void SetLength(std::int32_t length);

    // --- editing (each makes the handle writable first) ---
    void AppendUnit(std::uint16_t unit);
    // The range is clipped to the source; source may be this string.
    void AppendRange(const RawString& source, RawRange range);
    void Append(const RawString& source) { AppendRange(source, source.Whole()); }
    // Appends `count` bytes (byte encodings) as units.
    void AppendBytes(const void* bytes, std::int32_t count);
    void AppendAscii(const char* text);  // NUL-terminated
    void Concat(const RawString& a, const RawString& b = Empty(), const RawString& c = Empty(),
                const RawString& d = Empty(), const RawString& e = Empty());
    void CopyUnits(const RawString& source);
    // Units from pos move count places right (pos clipped, room reserved exactly
    // when short); the gap keeps whatever units were there.
    void OpenGap(std::int32_t pos, std::int32_t count);
    void EraseUnits(std::int32_t pos, std::int32_t count);
    void ReplaceRange(RawRange range, const RawString& source, RawRange sourceRange);

    // --- comparison and search ---
    bool Equals(RawRange range, const RawString& other, RawRange otherRange) const;
    bool Equals(const RawString& other) const;
    bool EqualsAt(std::int32_t pos, const RawString& other) const;  // {pos, pos+n} vs {0, n}
    bool EqualsNoCase(RawRange range, const RawString& other, RawRange otherRange) const;
    bool EqualsNoCase(const RawString& other) const;
    bool EqualsNoCaseAt(std::int32_t pos, const RawString& other) const;
    std::int32_t FindUnit(RawRange range, std::uint16_t unit) const;
    std::int32_t FindUnit(std::int32_t start, std::uint16_t unit) const;
    std::int32_t FindText(RawRange range, const RawString& needle) const;
    std::int32_t FindText(std::int32_t start, const RawString& needle) const;
    bool InSet(std::int32_t pos, const RawString& set) const;
    std::int32_t SkipSet(std::int32_t pos, const RawString& set) const;
    RawRange TrimSet(RawRange range, const RawString& set) const;

    // --- character structure ---
    std::int32_t ExtraUnits(std::int32_t pos) const;
    RawApiClass ApiClass() const;

    // --- numbers ---
    void AppendDecimal(std::int64_t value);
    void AppendDigits(std::uint64_t value, std::int32_t width);

private:
    explicit RawString(RawStringBody* body) : body_(body) {}
    void Release();
    RawStringBody* body_;
};

// Bytes of the Ansi encoding as text in encoding when converting that text
// back gives the same bytes; otherwise the bytes as they are, still labelled
// Ansi. A name the system gave as bytes (a file name, a command-line word)
// keeps them, whether or not they are text in the locale's character set.
RawString TextOrBytes(const RawString& ansiBytes, RawEncoding encoding);

// Raw conversions over buffers; neither allocates. The destination holds
// capacity + 1 units: a zero unit is written after the result.
std::int32_t WideToBytes(RawEncoding encoding, std::uint8_t* dst, std::int32_t dstCapacity,
                         const char16_t* src, std::int32_t srcCount);
std::int32_t BytesToWide(RawEncoding encoding, char16_t* dst, std::int32_t dstCapacity,
                         const std::uint8_t* src, std::int32_t srcCount);

// Reads an optionally signed number in base 10, 16 ("0x") or 2 ("0b") from a
// range. Parse() fails at the first unit that is no digit of the base; the
// magnitude read up to there is kept either way.
class RawNumberParser {
public:
    RawNumberParser(const RawString& text, RawRange range);
    bool Parse();
    char Sign() const { return sign_; }  // '-', '+' or 0
    int Base() const { return base_; }
    std::int32_t Position() const { return pos_; }
    std::uint64_t Magnitude() const { return magnitude_; }
    // Magnitude with the sign applied, modulo 2^32.
    std::int32_t ValueAsInt32() const;

private:
    const RawString text_;  // a handle of its own: the caller's may be a temporary
    RawRange range_;
    char sign_ = 0;
    int base_ = 10;
    std::int32_t pos_ = 0;
    std::uint64_t magnitude_ = 0;
};

}  // namespace RawLayer
