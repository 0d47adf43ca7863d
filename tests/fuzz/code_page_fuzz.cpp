// The code-page conversions on arbitrary input. First byte: the code page and
// the direction; the rest is bytes, or 16-bit units taken in pairs.

#include <string>

#include "fuzz_support.h"
#include "platform/code_page.h"

using Platform::ConvertError;
using Platform::ConvertResult;

using FuzzSupport::IsValidUtf16;

namespace {

const unsigned kCodePages[] = {Platform::kCodePageShiftJis, Platform::kCodePageUtf8,
                               Platform::kCodePageUtf7, Platform::kCodePageEucJp};

// Checks the sizing rules and returns the converted units.
std::u16string ToWide(unsigned codePage, const std::string& bytes) {
    const int n = static_cast<int>(bytes.size());
    const ConvertResult size = Platform::ConvertToWide(codePage, bytes.data(), n, nullptr, 0);
    if (bytes.empty()) {
        FUZZ_CHECK(size.error == ConvertError::InvalidParameter && size.count == 0);
        return std::u16string();
    }
    FUZZ_CHECK(size.error == ConvertError::None && size.count >= 0);
    std::u16string units(static_cast<std::size_t>(size.count), u'\0');
    if (size.count == 0)
        return units;
    const ConvertResult done =
        Platform::ConvertToWide(codePage, bytes.data(), n, units.data(), size.count);
    FUZZ_CHECK(done.error == ConvertError::None && done.count == size.count);
    std::u16string shortBuffer(units.size(), u'\0');
    const ConvertResult tooSmall =
        Platform::ConvertToWide(codePage, bytes.data(), n, shortBuffer.data(), size.count - 1);
    if (size.count > 1)
        FUZZ_CHECK(tooSmall.error == ConvertError::InsufficientBuffer && tooSmall.count == 0);
    return units;
}

std::string FromWide(unsigned codePage, const std::u16string& units) {
    const int n = static_cast<int>(units.size());
    const ConvertResult size = Platform::ConvertFromWide(codePage, units.data(), n, nullptr, 0);
    if (units.empty()) {
        FUZZ_CHECK(size.error == ConvertError::InvalidParameter && size.count == 0);
        return std::string();
    }
    FUZZ_CHECK(size.error == ConvertError::None && size.count >= 0);
    std::string bytes(static_cast<std::size_t>(size.count), '\0');
    if (size.count == 0)
        return bytes;
    const ConvertResult done =
        Platform::ConvertFromWide(codePage, units.data(), n, bytes.data(), size.count);
    FUZZ_CHECK(done.error == ConvertError::None && done.count == size.count);
    std::string shortBuffer(bytes.size(), '\0');
    const ConvertResult tooSmall =
        Platform::ConvertFromWide(codePage, units.data(), n, shortBuffer.data(), size.count - 1);
    if (size.count > 1)
        FUZZ_CHECK(tooSmall.error == ConvertError::InsufficientBuffer && tooSmall.count == 0);
    return bytes;
}

// Source count -1 converts through the first zero unit, the zero included.
void CheckTerminated(unsigned codePage, const std::string& bytes) {
    const std::string terminated = bytes + '\0';
    const std::string upToZero = terminated.substr(0, terminated.find('\0') + 1);
    const ConvertResult whole =
        Platform::ConvertToWide(codePage, terminated.c_str(), -1, nullptr, 0);
    const ConvertResult counted = Platform::ConvertToWide(
        codePage, upToZero.data(), static_cast<int>(upToZero.size()), nullptr, 0);
    FUZZ_CHECK(whole.error == ConvertError::None && whole.count == counted.count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::uint8_t selector = input.Byte();
    const unsigned codePage = kCodePages[selector % std::size(kCodePages)];
    const bool fromWide = selector & 4;
    const std::string rest = input.Rest();

    // 51932 may be missing from the system; then it says so and converts nothing.
    const ConvertResult probe = Platform::ConvertToWide(codePage, "a", 1, nullptr, 0);
    if (probe.error == ConvertError::UnsupportedCodePage)
        return 0;

    if (!fromWide) {
        const std::u16string wide = ToWide(codePage, rest);
        CheckTerminated(codePage, rest);
        if (codePage == Platform::kCodePageUtf8) {
            FUZZ_CHECK(IsValidUtf16(wide));
            if (FuzzSupport::IsValidUtf8(rest))
                FUZZ_CHECK(FromWide(codePage, wide) == rest);
        } else if (codePage == Platform::kCodePageShiftJis ||
                   codePage == Platform::kCodePageEucJp) {
            // What a decode gives encodes and decodes back to itself, except
            // U+FFFD (EUC-JP's replacement), which the code page lacks: "?".
            std::u16string expected = wide;
            for (char16_t& u : expected) {
                if (u == 0xFFFD)
                    u = u'?';
            }
            FUZZ_CHECK(ToWide(codePage, FromWide(codePage, wide)) == expected);
        }
        return 0;
    }

    std::u16string units;
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
        units += static_cast<char16_t>(static_cast<unsigned char>(rest[i]) |
                                       static_cast<unsigned char>(rest[i + 1]) << 8);
    }
    const std::string bytes = FromWide(codePage, units);
    if (codePage == Platform::kCodePageUtf8) {
        FUZZ_CHECK(FuzzSupport::IsValidUtf8(bytes));  // lone surrogates become U+FFFD
        if (IsValidUtf16(units))
            FUZZ_CHECK(ToWide(codePage, bytes) == units);
    } else if (codePage == Platform::kCodePageUtf7) {
        if (IsValidUtf16(units))
            FUZZ_CHECK(ToWide(codePage, bytes) == units);
    } else {
        // An encoding result is a fixed point of decode and encode.
        FUZZ_CHECK(FromWide(codePage, ToWide(codePage, bytes)) == bytes);
    }
    return 0;
}
