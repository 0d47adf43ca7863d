#include "platform/posix/x11/selection.h"

#include <algorithm>
#include <cstring>

#include "platform/posix/owner_process.h"

namespace Platform {
namespace Posix {

namespace {

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), LowerAscii);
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

enum class PlainText { NotPlain, NoCharset, Utf8, OtherCharset };

// "text/plain", with an optional "; charset=..." (quoted or not); MIME types
// and charset names are compared without case.
PlainText ClassifyPlain(const std::string& name) {
    const std::size_t semicolon = name.find(';');
    if (Lower(Trim(name.substr(0, semicolon))) != "text/plain") {
        return PlainText::NotPlain;
    }
    PlainText kind = PlainText::NoCharset;
    std::size_t at = semicolon;
    while (at != std::string::npos) {
        const std::size_t next = name.find(';', at + 1);
        const std::string parameter = name.substr(at + 1, next == std::string::npos
                                                              ? std::string::npos
                                                              : next - at - 1);
        at = next;
        const std::size_t equals = parameter.find('=');
        if (equals == std::string::npos || Lower(Trim(parameter.substr(0, equals))) != "charset") {
            continue;
        }
        std::string value = Trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        kind = Lower(value) == "utf-8" ? PlainText::Utf8 : PlainText::OtherCharset;
    }
    return kind;
}

// Whether UTF-8 text lies within U+00FF, and its length in Latin-1 then.
bool Latin1Length(const char* utf8, std::size_t size, std::size_t& length) {
    length = 0;
    for (std::size_t i = 0; i < size; ++i, ++length) {
        const unsigned char byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            continue;
        }
        if ((byte != 0xC2 && byte != 0xC3) || i + 1 == size ||
            (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80) {
            return false;
        }
        ++i;
    }
    return true;
}

bool IsContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

TargetChoice ChooseTextTarget(const std::vector<std::string>& names) {
    // Rank of each readable target, best first.
    enum Rank { kUtf8String, kPlainUtf8, kString, kPlain, kText, kNone };
    int best = kNone;
    bool unreadable = false;
    std::size_t firstUnreadable = 0;
    TargetChoice choice;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        int rank = kNone;
        if (name == "UTF8_STRING") {
            rank = kUtf8String;
        } else if (name == "STRING") {
            rank = kString;
        } else if (name == "TEXT") {
            rank = kText;
        } else if (name == "COMPOUND_TEXT") {
            firstUnreadable = unreadable ? firstUnreadable : i;
            unreadable = true;
        } else {
            switch (ClassifyPlain(name)) {
                case PlainText::Utf8:
                    rank = kPlainUtf8;
                    break;
                case PlainText::NoCharset:
                    rank = kPlain;
                    break;
                case PlainText::OtherCharset:
                    firstUnreadable = unreadable ? firstUnreadable : i;
                    unreadable = true;
                    break;
                case PlainText::NotPlain:
                    break;
            }
        }
        if (rank < best) {
            best = rank;
            choice.index = i;
        }
    }
    if (best == kNone) {
        choice.kind = unreadable ? TargetChoice::Kind::Unreadable : TargetChoice::Kind::NoText;
        choice.index = firstUnreadable;
        return choice;
    }
    choice.kind = TargetChoice::Kind::Text;
    choice.text = best == kString ? TargetText::Latin1
                  : best == kText ? TargetText::ByReplyType
                                  : TargetText::Utf8;
    return choice;
}

bool IsValidUtf8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

ReplyText TextOfReply(const std::string& typeName, const std::string& bytes) {
    if (typeName == "UTF8_STRING" || ClassifyPlain(typeName) == PlainText::Utf8) {
        return ReplyText::Utf8;
    }
    if (typeName == "STRING") {
        return ReplyText::Latin1;
    }
    if (typeName == "COMPOUND_TEXT" || ClassifyPlain(typeName) == PlainText::OtherCharset) {
        return ReplyText::Unreadable;
    }
    return IsValidUtf8(bytes) ? ReplyText::Utf8 : ReplyText::Latin1;
}

SelectionServer::SelectionServer(SelectionPort& port, const SelectionAtoms& atoms,
                                 const char* utf8, std::size_t size, std::uint32_t ownedSince,
                                 const Limits& limits)
    : port_(port), atoms_(atoms), utf8_(utf8), size_(size), ownedSince_(ownedSince), limits_(limits) {
    hasLatin1_ = Latin1Length(utf8_, size_, latin1Size_);
    if (limits_.chunk == 0 || limits_.chunk > limits_.largestProperty) {
        limits_.chunk = limits_.largestProperty;
    }
}

void SelectionServer::Request(const SelectionRequestData& request, Clock::time_point now) {
    const XId property = request.property != 0 ? request.property : request.target;
    // A request made before we owned the selection is for the previous owner;
    // server times wrap around, hence the signed difference.
    const bool stale =
        request.time != 0 && static_cast<std::int32_t>(request.time - ownedSince_) < 0;
    if (request.selection != atoms_.clipboard || stale) {
        port_.Notify(request, 0);
    } else if (request.target == atoms_.multiple && request.property != 0) {
        AnswerMultiple(request, now);
    } else {
        port_.Notify(request, Convert(request.requestor, request.target, property, now) ? property : 0);
    }
}

bool SelectionServer::Convert(XId requestor, XId target, XId property, Clock::time_point now) {
    if (target == atoms_.targets) {
        std::vector<XId> offered = {atoms_.targets,   atoms_.multiple,      atoms_.timestamp,
                                    atoms_.utf8String, atoms_.textPlainUtf8, atoms_.text};
        if (hasLatin1_) {
            offered.push_back(atoms_.string);
        }
        if (atoms_.secretMark != 0) {
            offered.push_back(atoms_.secretMark);
        }
        port_.SetProperty(requestor, property, atoms_.atom, 32, offered.data(), offered.size());
    } else if (target == atoms_.secretMark && atoms_.secretMark != 0) {
        port_.SetProperty(requestor, property, atoms_.secretMark, 8, kSecretMarkData,
                          sizeof kSecretMarkData - 1);
    } else if (target == atoms_.timestamp) {
        port_.SetProperty(requestor, property, atoms_.integer, 32, &ownedSince_, 1);
    } else if (target == atoms_.utf8String || target == atoms_.text) {
        Send(requestor, property, atoms_.utf8String, false, now);
    } else if (target == atoms_.textPlainUtf8) {
        Send(requestor, property, atoms_.textPlainUtf8, false, now);
    } else if (target == atoms_.string && hasLatin1_) {
        Send(requestor, property, atoms_.string, true, now);
    } else {
        return false;
    }
    return true;
}

// The property holds (target, property) pairs; each is converted as a
// request of its own would be, and a refused one has its property replaced
// by None.
void SelectionServer::AnswerMultiple(const SelectionRequestData& request, Clock::time_point now) {
    XId type = 0;
    int format = 0;
    std::string bytes;
    if (!port_.GetProperty(request.requestor, request.property, type, format, bytes) ||
        format != 32 || bytes.size() % 8 != 0) {
        port_.Notify(request, 0);
        return;
    }
    std::vector<XId> pairs(bytes.size() / 4);
    std::memcpy(pairs.data(), bytes.data(), bytes.size());
    bool refused = false;
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        const bool done = pairs[i] != atoms_.multiple && pairs[i + 1] != 0 &&
                          Convert(request.requestor, pairs[i], pairs[i + 1], now);
        if (!done) {
            pairs[i + 1] = 0;
            refused = true;
        }
    }
    if (refused) {
        port_.SetProperty(request.requestor, request.property, atoms_.atomPair, 32, pairs.data(),
                          pairs.size());
    }
    port_.Notify(request, request.property);
}

const char* SelectionServer::Piece(bool latin1, std::size_t& from, std::size_t most,
                                   std::size_t& count) {
    if (!latin1) {
        count = std::min(size_ - from, most);
        // Tk garbles a character whose bytes two chunks share.
        if (from + count < size_) {
            std::size_t whole = count;
            while (whole > 0 && IsContinuation(utf8_[from + whole])) {
                --whole;
            }
            count = whole > 0 ? whole : count;
        }
        const char* piece = utf8_ + from;
        from += count;
        return piece;
    }
    scratch_.clear();
    while (from < size_ && scratch_.size() < most) {
        const unsigned char byte = static_cast<unsigned char>(utf8_[from]);
        if (byte < 0x80) {
            scratch_.push_back(static_cast<char>(byte));
            ++from;
        } else {
            scratch_.push_back(static_cast<char>(((byte & 0x03) << 6) |
                                                 (static_cast<unsigned char>(utf8_[from + 1]) & 0x3F)));
            from += 2;
        }
    }
    count = scratch_.size();
    return scratch_.data();
}

void SelectionServer::Send(XId requestor, XId property, XId type, bool latin1,
                           Clock::time_point now) {
    const std::size_t size = latin1 ? latin1Size_ : size_;
    if (size <= limits_.largestProperty) {
        std::size_t from = 0, count = 0;
        const char* piece = Piece(latin1, from, size, count);
        port_.SetProperty(requestor, property, type, 8, piece, count);
        return;
    }
    // A requestor that asks again into the same property starts over.
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].window == requestor && transfers_[i].property == property) {
            transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    port_.Watch(requestor, true);
    // The size announced is a lower bound, so a larger one is cut to 32 bits.
    const std::uint32_t announced =
        size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    port_.SetProperty(requestor, property, atoms_.incr, 32, &announced, 1);
    transfers_.push_back(Transfer{requestor, property, type, latin1, 0, now + limits_.stall});
}

void SelectionServer::PropertyDeleted(XId window, XId property, Clock::time_point now) {
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        Transfer& transfer = transfers_[i];
        if (transfer.window != window || transfer.property != property) {
            continue;
        }
        // The chunk after the last one is empty: it ends the transfer.
        std::size_t count = 0;
        const char* piece = Piece(transfer.latin1, transfer.sent, limits_.chunk, count);
        port_.SetProperty(window, property, transfer.type, 8, piece, count);
        transfer.due = now + limits_.stall;
        if (count == 0) {
            Finish(i);
        }
        return;
    }
}
void SelectionServer::WindowGone(XId window) {
    transfers_.erase(std::remove_if(transfers_.begin(), transfers_.end(),
                                    [window](const Transfer& t) { return t.window == window; }),
                     transfers_.end());
}

void SelectionServer::DropStalled(Clock::time_point now) {
    for (std::size_t i = transfers_.size(); i-- > 0;) {
        if (transfers_[i].due <= now) {
            Finish(i);
        }
    }
}

bool SelectionServer::NextDeadline(Clock::time_point& when) const {
    if (transfers_.empty()) {
        return false;
    }
    when = transfers_.front().due;
    for (const Transfer& transfer : transfers_) {
        when = std::min(when, transfer.due);
    }
    return true;
}

void SelectionServer::Finish(std::size_t index) {
    const XId window = transfers_[index].window;
    transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
    const bool stillWatched =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [window](const Transfer& t) { return t.window == window; });
    if (!stillWatched) {
        port_.Watch(window, false);
    }
}

}  // namespace Posix
}  // namespace Platform
