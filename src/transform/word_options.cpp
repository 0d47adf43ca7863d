#include "transform/word_options.h"

#include <cstdint>
#include <limits>
#include <new>

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

inline bool IsUpper(std::uint8_t unit) {
    return unit >= 'A' && unit <= 'Z';
}
inline bool IsLower(std::uint8_t unit) {
    return unit >= 'a' && unit <= 'z';
}
inline bool IsDigit(std::uint8_t unit) {
    return unit >= '0' && unit <= '9';
}
inline bool IsAlnum(std::uint8_t unit) {
    return IsUpper(unit) || IsLower(unit) || IsDigit(unit);
}

enum class WordOp { Upper, Lower, Capitalise, LowerFirst, KeepIdent, DropUnderscore, SplitWords };

// The writers below return the count of units written; all but SplitWords write
// at most as many as they read.
std::int32_t WriteUpper(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        out[i] = IsLower(unit) ? static_cast<std::uint8_t>(unit - 0x20) : unit;
    }
    return length;
}

std::int32_t WriteLower(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        out[i] = IsUpper(unit) ? static_cast<std::uint8_t>(unit + 0x20) : unit;
    }
    return length;
}

std::int32_t WriteCapitalised(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    bool wordStart = true;
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        if (IsAlnum(unit)) {
            if (wordStart && IsLower(unit))
                unit = static_cast<std::uint8_t>(unit - 0x20);
            if (!wordStart && IsUpper(unit))
                unit = static_cast<std::uint8_t>(unit + 0x20);
            wordStart = false;
        } else {
            wordStart = true;
        }
        out[i] = unit;
    }
    return length;
}

std::int32_t WriteLowerFirst(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    bool wordStart = true;
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        if (IsAlnum(unit) || unit == '_' || unit == '-') {
            if (wordStart && IsUpper(unit))
                unit = static_cast<std::uint8_t>(unit + 0x20);
            wordStart = false;
        } else {
            wordStart = true;
        }
        out[i] = unit;
    }
    return length;
}

std::int32_t WriteIdentOnly(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        out[written] = unit;
        written += (IsAlnum(unit) || unit == '_') ? 1 : 0;
    }
    return written;
}

std::int32_t WriteWithoutUnderscore(const std::uint8_t* in, std::int32_t length,
                                    std::uint8_t* out) {
    std::int32_t written = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        out[written] = unit;
        written += unit != '_' ? 1 : 0;
    }
    return written;
}

enum class Previous { Other, Upper, LowerOrDigit, Separator };

// One pass of the wa state machine; with out == nullptr it only counts.
std::int64_t SplitWords(const std::uint8_t* in, std::int32_t length, std::uint8_t* out) {
    Previous previous = Previous::Other;
    std::int64_t written = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        std::uint8_t unit = in[i];
        if (IsUpper(unit)) {
            if (previous == Previous::LowerOrDigit) {
                if (out != nullptr)
                    out[written] = '_';
                ++written;
            }
            previous = Previous::Upper;
        } else if (IsLower(unit) || IsDigit(unit)) {
            previous = Previous::LowerOrDigit;
        } else if (unit == '_' || unit == '-') {
            previous = Previous::Separator;
        } else {
            previous = Previous::Other;
        }
        if (out != nullptr)
            out[written] = unit;
        ++written;
    }
    return written;
}

// Writes the result of op for `length` units at `in` to `out`, which may be
// `in` itself for every op but SplitWords: the others never write ahead of
// what they read.
std::int32_t WriteWords(const std::uint8_t* in, std::int32_t length, std::uint8_t* out,
                        WordOp op) {
    std::int32_t written = 0;
    switch (op) {
        case WordOp::Upper:
            written = WriteUpper(in, length, out);
            break;
        case WordOp::Lower:
            written = WriteLower(in, length, out);
            break;
        case WordOp::Capitalise:
            written = WriteCapitalised(in, length, out);
            break;
        case WordOp::LowerFirst:
            written = WriteLowerFirst(in, length, out);
            break;
        case WordOp::KeepIdent:
            written = WriteIdentOnly(in, length, out);
            break;
        case WordOp::DropUnderscore:
            written = WriteWithoutUnderscore(in, length, out);
            break;
        case WordOp::SplitWords:
            written = static_cast<std::int32_t>(SplitWords(in, length, out));
            break;
    }
    return written;
}

RawString TransformUtf8(const RawString& text, WordOp op) {
    const std::int32_t length = text.Length();
    if (length == 0)
        return RawString(RawEncoding::Utf8);
    const std::uint8_t* in = text.Bytes();

    std::int64_t capacity = length;
    if (op == WordOp::SplitWords) {
        // A '_' goes only after a lower-case letter or digit that got none itself.
        capacity = static_cast<std::int64_t>(length) + length / 2;
        if (capacity > std::numeric_limits<std::int32_t>::max())
            capacity = SplitWords(in, length, nullptr);
    }
    if (capacity > std::numeric_limits<std::int32_t>::max())
        throw std::bad_alloc();

    RawString result(RawEncoding::Utf8, static_cast<std::int32_t>(capacity));
    result.SetLength(WriteWords(in, length, result.MutableBytes(), op));
    return result;
}

inline bool TakesUnits(WordOp op) {
    return op == WordOp::Upper || op == WordOp::Lower;
}

// The letter cases on 16-bit units. A lone surrogate becomes U+FFFD, as it
// does on the way to UTF-8 and back. Blocks without surrogates, nearly all of
// a text, take no branch per unit.
RawString TransformUnits(const RawString& text, WordOp op) {
    const std::int32_t length = text.Length();
    if (length == 0)
        return RawString(RawEncoding::Wide);
    const char16_t* in = text.Units();
    RawString result(RawEncoding::Wide, length);
    result.MakeWritable();
    char16_t* out = result.MutableUnits();
    const char16_t first = op == WordOp::Upper ? u'a' : u'A';
    const char16_t shift = op == WordOp::Upper ? static_cast<char16_t>(-0x20) : u'\x20';
    auto cased = [first, shift](char16_t unit) {
        return static_cast<char16_t>(
            unit + (static_cast<char16_t>(unit - first) < 26 ? shift : char16_t{0}));
    };
    auto isSurrogate = [](char16_t unit) { return (unit & 0xF800) == 0xD800; };
    constexpr std::int32_t kBlock = 16;
    std::int32_t i = 0;
    while (i < length) {
        if (length - i >= kBlock) {
            bool surrogate = false;
            for (std::int32_t k = 0; k < kBlock; ++k)
                surrogate |= isSurrogate(in[i + k]);
            if (!surrogate) {
                for (std::int32_t k = 0; k < kBlock; ++k)
                    out[i + k] = cased(in[i + k]);
                i += kBlock;
                continue;
            }
        }
        const char16_t unit = in[i];
        if (!isSurrogate(unit)) {
            out[i++] = cased(unit);
        } else if (unit <= 0xDBFF && i + 1 < length && (in[i + 1] & 0xFC00) == 0xDC00) {
            out[i] = unit;
            out[i + 1] = in[i + 1];
            i += 2;
        } else {
            out[i++] = 0xFFFD;
        }
    }
    result.SetLength(length);
    return result;
}

// Every input is UTF-8 by the time the transformations run; anything else is
// brought there first rather than read unit by unit in the wrong width, but
// for the options that read Wide units as they are.
RawString Transform(const RawString& text, WordOp op) {
    if (text.Encoding() == RawEncoding::Wide && TakesUnits(op))
        return TransformUnits(text, op);
    if (text.Encoding() != RawEncoding::Utf8)
        return TransformUtf8(text.AsEncoding(RawEncoding::Utf8), op);
    return TransformUtf8(text, op);
}

struct WordOptionName {
    RawString name;
    WordOp op;
};

const WordOptionName* Find(const RawString& name) {
    // In the order the options are tested.
    static const WordOptionName kOptions[] = {
        {RawString::FromCString("wu"), WordOp::Upper},
        {RawString::FromCString("wl"), WordOp::Lower},
        {RawString::FromCString("wc"), WordOp::Capitalise},
        {RawString::FromCString("wv"), WordOp::LowerFirst},
        {RawString::FromCString("ws"), WordOp::KeepIdent},
        {RawString::FromCString("wx"), WordOp::DropUnderscore},
        {RawString::FromCString("wa"), WordOp::SplitWords},
    };
    for (const WordOptionName& option : kOptions) {
        if (name.Equals(option.name))
            return &option;
    }
    return nullptr;
}

}  // namespace

RawString ApplyWordOption(const RawString& text, const RawString& name) {
    const WordOptionName* option = Find(name);
    return option != nullptr ? Transform(text, option->op) : text;
}

bool ApplyWordOptionInPlace(RawString& text, const RawString& name) {
    const WordOptionName* option = Find(name);
    if (option == nullptr || option->op == WordOp::SplitWords ||
        text.Encoding() != RawEncoding::Utf8 || text.Kind() != RawLayer::RawStringKind::Owned ||
        text.ShareCount() != 0)
        return false;
    std::uint8_t* units = text.MutableBytes();
    text.SetLength(WriteWords(units, text.Length(), units, option->op));
    return true;
}

bool WordOptionTakesUnits(const RawString& name) {
    const WordOptionName* option = Find(name);
    return option != nullptr && TakesUnits(option->op);
}

}  // namespace Quillory
