// RawString conversions on arbitrary input. First byte: the source encoding
// and whether the source is Owned or a Borrowed view without terminator.

#include <string>

#include "fuzz_support.h"

using FuzzSupport::BytesOf;
using FuzzSupport::UnitsOf;
using RawLayer::RawEncoding;
using RawLayer::RawString;
using RawLayer::RawStringKind;

using FuzzSupport::IsValidUtf16;

namespace {

const RawEncoding kEncodings[] = {RawEncoding::Utf8,  RawEncoding::ShiftJis, RawEncoding::Utf7,
                                  RawEncoding::EucJp, RawEncoding::Utf16LE,  RawEncoding::Utf16BE,
                                  RawEncoding::Ansi,  RawEncoding::Wide};

// Owned results are zero-terminated in their own unit width.
void CheckResult(const RawString& s, RawEncoding encoding) {
    FUZZ_CHECK(s.Encoding() == encoding);
    FUZZ_CHECK(s.Length() >= 0);
    if (s.Kind() != RawStringKind::Borrowed) {
        if (encoding == RawEncoding::Wide)
            FUZZ_CHECK(s.Units()[s.Length()] == 0);
        else
            FUZZ_CHECK(s.Bytes()[s.Length()] == 0);
    }
}

RawString As(const RawString& s, RawEncoding encoding) {
    RawString converted = s.AsEncoding(encoding);
    CheckResult(converted, encoding);
    return converted;
}

std::u16string UnitsFromPairs(const std::string& bytes, bool bigEndian) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::uint8_t selector = input.Byte();
    const RawEncoding encoding = kEncodings[selector % std::size(kEncodings)];
    const bool borrowed = selector & 8;
    const std::string rest = input.Rest();

    if (encoding == RawEncoding::Wide) {
        const std::u16string units = UnitsFromPairs(rest, false);
        const auto length = static_cast<std::int32_t>(units.size());
        const FuzzSupport::BorrowedText view(RawEncoding::Wide, units.data(), units.size() * 2,
                                             length);
        const RawString wide =
            borrowed ? view.Text() : RawString::FromUnits(RawEncoding::Wide, units.data(), length);
        FUZZ_CHECK(UnitsOf(As(wide, RawEncoding::Wide)) == units);
        for (RawEncoding e : {RawEncoding::Utf16LE, RawEncoding::Utf16BE}) {
            const RawString bytes = As(wide, e);
            FUZZ_CHECK(bytes.Length() == 2 * length);
            FUZZ_CHECK(UnitsFromPairs(BytesOf(bytes), e == RawEncoding::Utf16BE) == units);
            FUZZ_CHECK(UnitsOf(As(bytes, RawEncoding::Wide)) == units);
        }
        const RawString utf8 = As(wide, RawEncoding::Utf8);
        FUZZ_CHECK(FuzzSupport::IsValidUtf8(BytesOf(utf8)));
        if (IsValidUtf16(units)) {
            FUZZ_CHECK(UnitsOf(As(utf8, RawEncoding::Wide)) == units);
            FUZZ_CHECK(UnitsOf(As(As(wide, RawEncoding::Utf7), RawEncoding::Wide)) == units);
        }
        return 0;
    }

    const std::int32_t length = FuzzSupport::LengthOf(rest);
    const FuzzSupport::BorrowedText view(encoding, rest.data(), rest.size(), length);
    const RawString source =
        borrowed ? view.Text() : RawString::FromUnits(encoding, rest.data(), length);

    // The same encoding: an Owned body is shared, a Borrowed one copied.
    const RawString same = As(source, encoding);
    FUZZ_CHECK(BytesOf(same) == rest);
    if (borrowed)
        FUZZ_CHECK(same.Kind() != RawStringKind::Borrowed);

    const RawString wide = As(source, RawEncoding::Wide);
    // Wide is the pivot between byte encodings (Utf8 to Utf8 is no conversion).
    if (encoding != RawEncoding::Utf8) {
        const RawString utf8 = As(source, RawEncoding::Utf8);
        FUZZ_CHECK(BytesOf(utf8) == BytesOf(As(wide, RawEncoding::Utf8)));
        FUZZ_CHECK(FuzzSupport::IsValidUtf8(BytesOf(utf8)));
    }

    switch (encoding) {
        case RawEncoding::Utf16LE:
        case RawEncoding::Utf16BE: {
            // An odd last byte is dropped.
            const std::u16string units = UnitsFromPairs(rest, encoding == RawEncoding::Utf16BE);
            FUZZ_CHECK(UnitsOf(wide) == units);
            FUZZ_CHECK(BytesOf(As(wide, encoding)) ==
                       rest.substr(0, rest.size() & ~std::size_t{1}));
            break;
        }
        case RawEncoding::Utf8:
            if (FuzzSupport::IsValidUtf8(rest))
                FUZZ_CHECK(BytesOf(As(wide, RawEncoding::Utf8)) == rest);
            break;
        default: {
            // Bytes that came out of an encoding decode and encode back to themselves.
            const std::string encoded = BytesOf(As(wide, encoding));
            const RawString again =
                RawString::FromUnits(encoding, encoded.data(), FuzzSupport::LengthOf(encoded));
            FUZZ_CHECK(BytesOf(As(As(again, RawEncoding::Wide), encoding)) == encoded);
            break;
        }
    }
    return 0;
}
