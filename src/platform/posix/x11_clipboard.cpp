#include "platform/posix/x11_clipboard.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/x11_connection.h"
#include "platform/posix/x11_selection.h"

namespace Platform {
namespace Posix {

namespace {

using Outcome = X11ReadResult::Outcome;

// The property of our window that owners put their answers in.
constexpr char kReplyProperty[] = "QUILLORY_SELECTION";
// The whole of any property, as the server caps the length it sends.
constexpr std::uint32_t kWholeProperty = 0x1FFFFFFF;

template <typename Reply>
struct Freed {
    Reply* reply;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

class Reader {
public:
    Reader(X11Connection& x, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t property,
           xcb_atom_t incr)
        : x_(x),
          c_(x.Get()),
          window_(window),
          clipboard_(clipboard),
          property_(property),
          incr_(incr) {}

    enum class Got { Data, Refused, Lost };

    struct Answer {
        std::string bytes;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
    };

    // Asks the owner for target and reads its answer, following the INCR
    // protocol; stops taking chunks once byteLimit bytes are in.
    Got Convert(xcb_atom_t target, std::size_t byteLimit, Answer& answer) {
        Ask(target);
        return Take(byteLimit, answer);
    }

    void Ask(xcb_atom_t target) {
        xcb_convert_selection(c_, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // The answer to what was asked last.
    Got Take(std::size_t byteLimit, Answer& answer) {
        xcb_generic_event_t* event = WaitForEvent(c_, [this](xcb_generic_event_t* e) {
            return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                   reinterpret_cast<xcb_selection_notify_event_t*>(e)->requestor == window_;
        });
        if (event == nullptr) {
            return Got::Lost;
        }
        const xcb_atom_t property =
            reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
        std::free(event);
        if (property == XCB_ATOM_NONE) {
            return Got::Refused;
        }
        Freed<xcb_get_property_reply_t> first(TakeProperty());
        if (!first) {
            return Got::Lost;
        }
        answer.type = first->type;
        answer.format = first->format;
        if (first->type != incr_) {
            Append(first.reply, answer.bytes);
            return Got::Data;
        }
        // Deleting the INCR property asked for the first chunk; each chunk
        // taken (and so deleted) asks for the next, and an empty one ends.
        answer.type = XCB_ATOM_NONE;
        while (answer.bytes.size() < byteLimit) {
            event = WaitForEvent(c_, [this](xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return notify->window == window_ && notify->atom == property_ &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (event == nullptr) {
                return Got::Lost;
            }
            std::free(event);
            Freed<xcb_get_property_reply_t> chunk(TakeProperty());
            if (!chunk) {
                return Got::Lost;
            }
            answer.type = chunk->type;
            answer.format = chunk->format;
            if (xcb_get_property_value_length(chunk.reply) == 0) {
                break;
            }
            Append(chunk.reply, answer.bytes);
        }
        return Got::Data;
    }

    Outcome Lost() const { return x_.Expired() ? Outcome::TimedOut : Outcome::NoServer; }

private:
    xcb_get_property_reply_t* TakeProperty() {
        return xcb_get_property_reply(c_,
                                      xcb_get_property(c_, 1, window_, property_,
                                                       XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty),
                                      nullptr);
    }

    static void Append(xcb_get_property_reply_t* reply, std::string& bytes) {
        const int length = xcb_get_property_value_length(reply);
        if (length > 0) {
            bytes.append(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(length));
        }
    }

    X11Connection& x_;
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t clipboard_;
    xcb_atom_t property_;
    xcb_atom_t incr_;
};

// The names of atoms, in one round trip; an empty name where one is unknown.
std::vector<std::string> NamesOf(xcb_connection_t* c, const std::vector<xcb_atom_t>& atoms) {
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (const xcb_atom_t atom : atoms) {
        cookies.push_back(xcb_get_atom_name(c, atom));
    }
    std::vector<std::string> names;
    names.reserve(atoms.size());
    for (const xcb_get_atom_name_cookie_t cookie : cookies) {
        Freed<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookie, nullptr));
        names.emplace_back(reply ? std::string(xcb_get_atom_name_name(reply.reply),
                                               static_cast<std::size_t>(
                                                   xcb_get_atom_name_name_length(reply.reply)))
                                 : std::string());
    }
    return names;
}

}  // namespace

X11ReadResult ReadX11Clipboard(const char* display, std::size_t byteLimit,
                               std::chrono::milliseconds limit) {
    X11ReadResult result;
    X11Connection x(display, Clock::now() + limit);
    if (x.Error() != X11ConnectError::None) {
        result.outcome =
            x.Error() == X11ConnectError::TimedOut ? Outcome::TimedOut : Outcome::NoServer;
        result.reason = x.Reason();
        return result;
    }
    xcb_connection_t* c = x.Get();

    enum { kClipboard, kTargets, kUtf8String, kIncr, kProperty, kAtomCount };
    static const char* const kNames[kAtomCount] = {"CLIPBOARD", "TARGETS", "UTF8_STRING", "INCR",
                                                   kReplyProperty};
    // An unmapped window of ours receives the answers; it goes with the connection.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_atom_t atoms[kAtomCount];
    if (!TakeAtoms(c, AskForAtoms(c, kNames, kAtomCount), atoms)) {
        result.outcome = x.Expired() ? Outcome::TimedOut : Outcome::NoServer;
        return result;
    }
    // The owner is asked for its targets while the server is asked who it
    // is: nobody owning the clipboard just refuses the conversion.
    Reader reader(x, window, atoms[kClipboard], atoms[kProperty], atoms[kIncr]);
    const xcb_get_selection_owner_cookie_t ownerAsked =
        xcb_get_selection_owner(c, atoms[kClipboard]);
    reader.Ask(atoms[kTargets]);
    Freed<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, ownerAsked, nullptr));
    if (!owner) {
        result.outcome = x.Expired() ? Outcome::TimedOut : Outcome::NoServer;
        return result;
    }
    if (owner->owner == XCB_WINDOW_NONE) {
        result.outcome = Outcome::Empty;
        return result;
    }

    Reader::Answer answer;
    xcb_atom_t target = atoms[kUtf8String];
    TargetText text = TargetText::Utf8;
    switch (reader.Take(64 * 1024 * 1024, answer)) {
        case Reader::Got::Lost:
            result.outcome = reader.Lost();
            return result;
        case Reader::Got::Refused:
            break;  // an owner that cannot list its targets is asked for UTF-8 text all the same
        case Reader::Got::Data: {
            if (answer.format != 32) {
                break;
            }
            std::vector<xcb_atom_t> offered(answer.bytes.size() / 4);
            std::memcpy(offered.data(), answer.bytes.data(), offered.size() * 4);
            bool utf8 = false;
            for (const xcb_atom_t atom : offered) {
                utf8 = utf8 || atom == atoms[kUtf8String];
            }
            if (utf8) {
                break;  // the best there is: no need for the names
            }
            const std::vector<std::string> names = NamesOf(c, offered);
            if (x.Broken()) {
                result.outcome = reader.Lost();
                return result;
            }
            const TargetChoice choice = ChooseTextTarget(names);
            if (choice.kind == TargetChoice::Kind::NoText) {
                result.outcome = Outcome::NoText;
                return result;
            }
            if (choice.kind == TargetChoice::Kind::Unreadable) {
                result.outcome = Outcome::Unreadable;
                result.reason = names[choice.index];
                return result;
            }
            target = offered[choice.index];
            text = choice.text;
            break;
        }
    }

    answer = Reader::Answer();
    const Reader::Got got = reader.Convert(target, byteLimit, answer);
    if (got == Reader::Got::Lost) {
        result.outcome = reader.Lost();
        return result;
    }
    if (got == Reader::Got::Refused) {
        result.outcome = Outcome::NoText;
        return result;
    }
    if (text == TargetText::ByReplyType) {
        const std::string type = answer.type == atoms[kUtf8String] ? std::string("UTF8_STRING")
                                 : answer.type == XCB_ATOM_STRING
                                     ? std::string("STRING")
                                     : NamesOf(c, {answer.type}).front();
        switch (TextOfReply(type, answer.bytes)) {
            case ReplyText::Utf8:
                text = TargetText::Utf8;
                break;
            case ReplyText::Latin1:
                text = TargetText::Latin1;
                break;
            case ReplyText::Unreadable:
                result.outcome = Outcome::Unreadable;
                result.reason = type;
                return result;
        }
    }
    result.outcome = Outcome::Text;
    result.bytes = std::move(answer.bytes);
    result.latin1 = text == TargetText::Latin1;
    return result;
}

}  // namespace Posix
}  // namespace Platform
