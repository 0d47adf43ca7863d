// The -a family on arbitrary bytes. First byte: the option; second: whether
// the text is an Owned copy or a Borrowed view without terminator.

#include <string>

#include "fuzz_support.h"
#include "transform/char_options.h"

using FuzzSupport::BytesOf;
using FuzzSupport::OwnedUtf8;
using Quillory::CharClass;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

const char* const kNames[] = {"az", "ak", "aa", "ah", "ag", "an", "ac", "as", "ax", "AZ", "a", ""};

std::string Apply(const std::string& text, const char* option) {
    return BytesOf(Quillory::ApplyCharOption(OwnedUtf8(text), RawString::FromCString(option)));
}

// Whether a character of one of these classes is left in the text, walking it
// as the family does.
bool HasClass(const std::string& text, std::initializer_list<CharClass> classes) {
    const RawString s = OwnedUtf8(text);
    for (std::int32_t pos = 0; pos < s.Length();) {
        const Quillory::CharInfo info = Quillory::ClassifyChar(s, pos);
        for (CharClass c : classes) {
            if (info.charClass == c)
                return true;
        }
        FUZZ_CHECK(info.length >= 1 && info.length <= 6);
        pos += info.length;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::string option = kNames[input.Byte() % std::size(kNames)];
    const bool borrowed = input.Byte() & 1;
    const std::string text = input.Rest();

    const FuzzSupport::BorrowedText view(text);
    const RawString source = borrowed ? view.Text() : OwnedUtf8(text);
    const RawString result =
        Quillory::ApplyCharOption(source, RawString::FromCString(option.c_str()));
    FUZZ_CHECK(result.Encoding() == RawEncoding::Utf8);
    const std::string out = BytesOf(result);
    if (borrowed)
        FUZZ_CHECK(out == Apply(text, option.c_str()));
    if (text.empty())
        FUZZ_CHECK(out.empty());

    const bool valid = FuzzSupport::IsValidUtf8(text);
    if (valid)
        FUZZ_CHECK(FuzzSupport::IsValidUtf8(out));

    if (option == "az") {
        FUZZ_CHECK(out.size() <= 3 * text.size());
        FUZZ_CHECK(!HasClass(out, {CharClass::AsciiA, CharClass::AsciiB, CharClass::HalfKana}));
        FUZZ_CHECK(Apply(Apply(text, "aa"), "az") == out);
    } else if (option == "ak") {
        FUZZ_CHECK(out.size() <= text.size());
        FUZZ_CHECK(!HasClass(out, {CharClass::HalfKana}));
    } else if (option == "aa") {
        FUZZ_CHECK(out.size() <= text.size());
        FUZZ_CHECK(!HasClass(out, {CharClass::WideA, CharClass::WideB}));
        // Full-width forms and ASCII map one to one.
        FUZZ_CHECK(Apply(Apply(text, "az"), "aa") == Apply(Apply(text, "ak"), "aa"));
    } else if (option == "ah") {
        FUZZ_CHECK(out.size() <= 2 * text.size());
        FUZZ_CHECK(!HasClass(
            out, {CharClass::WideA, CharClass::WideB, CharClass::Hiragana, CharClass::Katakana}));
    } else if (option == "ag" || option == "an") {
        // Three bytes for three bytes; ag then an is an alone, and an then ag is ag.
        FUZZ_CHECK(out.size() == text.size());
        FUZZ_CHECK(Apply(out, option == "ag" ? "an" : "ag") ==
                   Apply(text, option == "ag" ? "an" : "ag"));
    } else if (option == "ac" || option == "as") {
        FUZZ_CHECK(out.size() <= text.size());
        if (option == "ac")
            FUZZ_CHECK(!HasClass(out, {CharClass::Control}));
        else
            FUZZ_CHECK(!HasClass(out, {CharClass::Control, CharClass::WhiteSpace}));
    } else if (option == "ax") {
        for (char c : out)
            FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
        if (valid) {
            std::string ascii;
            for (char c : text) {
                if (static_cast<unsigned char>(c) < 0x80)
                    ascii += c;
            }
            FUZZ_CHECK(out == ascii);
        }
    } else {
        FUZZ_CHECK(out == text);
    }
    return 0;
}
