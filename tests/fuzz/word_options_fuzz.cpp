// The -w family on arbitrary bytes. First byte: the option; second: whether
// the text is an Owned copy or a Borrowed view without terminator.

#include <string>

#include "fuzz_support.h"
#include "transform/word_options.h"

using FuzzSupport::BytesOf;
using FuzzSupport::OwnedUtf8;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

const char* const kNames[] = {"wu", "wl", "wc", "wv", "ws", "wx", "wa", "WU", "w", "wuu", ""};

bool IsUpper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(unsigned char c) {
    return IsUpper(c) || IsLower(c);
}
unsigned char Lower(unsigned char c) {
    return IsUpper(c) ? static_cast<unsigned char>(c + 0x20) : c;
}

std::string Apply(const std::string& text, const char* option) {
    return BytesOf(Quillory::ApplyWordOption(OwnedUtf8(text), RawString::FromCString(option)));
}

std::string Without(const std::string& text, char drop) {
    std::string kept;
    for (char c : text) {
        if (c != drop)
            kept += c;
    }
    return kept;
}

// The three operations with state, read plainly from their rules.
std::string Capitalised(const std::string& text) {
    std::string out;
    bool wordStart = true;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (IsLetter(u) || IsDigit(u)) {
            out += static_cast<char>(wordStart ? (IsLower(u) ? u - 0x20 : u) : Lower(u));
            wordStart = false;
        } else {
            out += c;
            wordStart = true;
        }
    }
    return out;
}

std::string LowerFirst(const std::string& text) {
    std::string out;
    bool wordStart = true;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool word = IsLetter(u) || IsDigit(u) || u == '_' || u == '-';
        out += static_cast<char>(word && wordStart ? Lower(u) : u);
        wordStart = !word;
    }
    return out;
}

std::string SplitWords(const std::string& text) {
    std::string out;
    bool afterLowerOrDigit = false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (IsUpper(u) && afterLowerOrDigit)
            out += '_';
        out += c;
        afterLowerOrDigit = IsLower(u) || IsDigit(u);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::string optionName = kNames[input.Byte() % std::size(kNames)];
    const bool borrowed = input.Byte() & 1;
    const std::string text = input.Rest();

    const FuzzSupport::BorrowedText view(text);
    const RawString source = borrowed ? view.Text() : OwnedUtf8(text);
    const RawString result =
        Quillory::ApplyWordOption(source, RawString::FromCString(optionName.c_str()));
    FUZZ_CHECK(result.Encoding() == RawEncoding::Utf8);
    const std::string out = BytesOf(result);

    if (optionName == "wu" || optionName == "wl" || optionName == "wc" || optionName == "wv") {
        // Case changes only: every unit stays where it was, letters keep their letter.
        FUZZ_CHECK(out.size() == text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto in = static_cast<unsigned char>(text[i]);
            const auto now = static_cast<unsigned char>(out[i]);
            FUZZ_CHECK(IsLetter(in) ? Lower(in) == Lower(now) : in == now);
            if (optionName == "wu")
                FUZZ_CHECK(!IsLower(now));
            if (optionName == "wl")
                FUZZ_CHECK(!IsUpper(now));
        }
    } else if (optionName == "ws") {
        std::string kept;
        for (char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (IsLetter(u) || IsDigit(u) || u == '_')
                kept += c;
        }
        FUZZ_CHECK(out == kept);
    } else if (optionName == "wx") {
        FUZZ_CHECK(out == Without(text, '_'));
    } else if (optionName == "wa") {
        // Only underscores are added, at most one per lower-to-upper step.
        FUZZ_CHECK(out.size() <= text.size() + text.size() / 2);
        FUZZ_CHECK(Without(out, '_') == Without(text, '_'));
    } else {
        FUZZ_CHECK(out == text);
    }

    if (optionName == "wc")
        FUZZ_CHECK(out == Capitalised(text));
    if (optionName == "wv")
        FUZZ_CHECK(out == LowerFirst(text));
    if (optionName == "wa")
        FUZZ_CHECK(out == SplitWords(text));
    // Every one of the seven is idempotent.
    if (optionName.size() == 2 && optionName[0] == 'w' && !text.empty())
        FUZZ_CHECK(Apply(out, optionName.c_str()) == out);
    // A Borrowed view and an Owned copy give the same result.
    if (borrowed)
        FUZZ_CHECK(out == Apply(text, optionName.c_str()));
    return 0;
}
