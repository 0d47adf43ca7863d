#include "platform/posix/wayland/offer_types.h"

#include <cstring>

namespace Platform {
namespace Posix {

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string Trim(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

enum class Plain : std::uint8_t { NotPlain, NoCharset, Utf8, OtherCharset };

// "text/plain", with an optional "; charset=..." (quoted or not).
Plain PlainText(const std::string& type) {
    const std::size_t semicolon = type.find(';');
    if (Lower(Trim(type.substr(0, semicolon))) != "text/plain") {
        return Plain::NotPlain;
    }
    if (semicolon == std::string::npos) {
        return Plain::NoCharset;
    }
    const std::string parameter = type.substr(semicolon + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string::npos || Lower(Trim(parameter.substr(0, equals))) != "charset") {
        return Plain::NoCharset;
    }
    std::string charset = Lower(Trim(parameter.substr(equals + 1)));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
        charset = charset.substr(1, charset.size() - 2);
    }
    return charset == "utf-8" || charset == "utf8" ? Plain::Utf8 : Plain::OtherCharset;
}

}  // namespace

OfferChoice ChooseOfferType(const std::vector<std::string>& types) {
    using Kind = OfferChoice::Kind;
    using Form = OfferChoice::Form;
    // Rank 0 is best; one past the last rank means no text.
    constexpr int kNone = 5;
    int best = kNone;
    OfferChoice choice;
    bool otherCharset = false;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const std::string& type = types[i];
        int rank = kNone;
        Form form = Form::Utf8;
        const Plain plain = PlainText(type);
        if (plain == Plain::Utf8) {
            rank = 0;
        } else if (type == "UTF8_STRING") {
            rank = 1;
        } else if (type == "TEXT") {
            rank = 2;
            form = Form::ByContent;
        } else if (type == "STRING") {
            rank = 3;
            form = Form::Latin1;
        } else if (plain == Plain::NoCharset) {
            rank = 4;
        } else if (plain == Plain::OtherCharset) {
            otherCharset = true;
        }
        if (rank < best) {
            best = rank;
            choice.kind = Kind::Text;
            choice.index = i;
            choice.form = form;
        }
    }
    if (best == kNone) {
        choice.kind = types.empty() ? Kind::Empty : otherCharset ? Kind::Unreadable : Kind::NoText;
    }
    return choice;
}

std::vector<const char*> OwnerOfferTypes(bool latin1) {
    std::vector<const char*> types = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING",
                                      "TEXT"};
    if (latin1) {
        types.push_back("STRING");
    }
    return types;
}

bool ServedAsLatin1(const char* type) {
    return std::strcmp(type, "STRING") == 0;
}

}  // namespace Posix
}  // namespace Platform
