#include "platform/posix/x11/clipboard.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "platform/posix/heap_room.h"
#include "platform/posix/x11/connection.h"
#include "platform/posix/x11/selection.h"

#include "platform/posix/x11/xcb_calls.h"

namespace Platform {
namespace Posix {

namespace {

using Outcome = X11ReadResult::Outcome;

// The properties of our window that owners put their answers in: one for
// the list of targets, one for the text.
// The whole of any property, as the server caps the length it sends.
constexpr std::uint32_t kWholeProperty = 0x1FFFFFFF;
constexpr std::size_t kIncrRoom = std::size_t{64} << 20;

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

// Why a wait on the connection ended without what it waited for.
Outcome Lost(const X11Connection& x) {
    switch (x.Expired()) {
        case X11Expiry::Silence:
            return Outcome::TimedOut;
        case X11Expiry::Overall:
            return Outcome::TookTooLong;
        case X11Expiry::None:
            break;
    }
    return Outcome::NoServer;
}

// Conversions of the clipboard into properties of our window. Several may be
// under way at once, so events that answer another one are kept for it.
class Reader {
public:
    // `lastTime` follows the server's time, as the changes of our window's
    // properties tell it.
    Reader(X11Connection& x, xcb_window_t window, xcb_atom_t clipboard, xcb_atom_t incr,
           xcb_timestamp_t& lastTime)
        : x_(x), c_(x.Get()), window_(window), clipboard_(clipboard), incr_(incr),
          lastTime_(lastTime) {}

    ~Reader() {
        for (xcb_generic_event_t* event : held_) {
            std::free(event);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    enum class Got { Data, Refused, Lost };

    struct Answer {
        std::string bytes;         // the answer, unless it goes into room
        TextRoom* room = nullptr;  // where a text's bytes go, straight from each reply
        char* roomBytes = nullptr;
        std::size_t roomSize = 0;
        std::size_t size = 0;  // bytes in room
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;

        explicit Answer(TextRoom* into = nullptr) : room(into) {
            if (room != nullptr) {
                room->Arrived(0);  // whatever an earlier answer left there is not this one's
            }
        }
        std::size_t Size() const { return room != nullptr ? size : bytes.size(); }
        const char* Data() const { return room != nullptr ? roomBytes : bytes.data(); }

        // Room for n bytes in all; false when there is no memory for it.
        bool Reserve(std::size_t n) {
            if (room == nullptr) {
                bytes.reserve(n);
                Platform::AdviseLargeBlock(&bytes[0], bytes.capacity());
                return true;
            }
            if (n <= roomSize) {
                return true;
            }
            char* at = room->Room(n);
            if (at == nullptr) {
                return false;
            }
            roomBytes = at;
            roomSize = n;
            return true;
        }

        bool Append(const char* data, std::size_t n) {
            if (room == nullptr) {
                bytes.append(data, n);
                return true;
            }
            if (roomSize - size < n && !Reserve(std::max(2 * roomSize, size + n))) {
                return false;
            }
            std::memcpy(roomBytes + size, data, n);
            size += n;
            room->Arrived(size);
            return true;
        }
    };

    // Asks the owner for target, to be answered in property.
    void Ask(xcb_atom_t target, xcb_atom_t property) {
        xcb_convert_selection(c_, window_, clipboard_, target, property, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // Reads the answer to what was asked, following the INCR protocol; stops
    // taking chunks once byteLimit bytes are in.
    Got Take(xcb_atom_t target, xcb_atom_t property, std::size_t byteLimit, Answer& answer) {
        xcb_generic_event_t* event = Next([this, target](xcb_generic_event_t* e) {
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(e);
            return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY &&
                   notify->requestor == window_ && notify->target == target;
        });
        if (event == nullptr) {
            return Got::Lost;
        }
        const bool refused =
            reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == XCB_ATOM_NONE;
        std::free(event);
        // The owner wrote the property before it said so: what was kept of its
        // changes is old news.
        Forget([this, property](xcb_generic_event_t* e) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY && notify->window == window_ &&
                   notify->atom == property;
        });
        if (refused) {
            return Got::Refused;
        }
        // A whole answer stays where it is: an owner may count any deletion
        // on our window as a step of a transfer to another of its properties.
        Freed<xcb_get_property_reply_t> first(TakeProperty(property, false));
        if (!first) {
            return Got::Lost;
        }
        answer.type = first->type;
        answer.format = first->format;
        if (first->type != incr_) {
            return Append(first.reply, answer) ? Got::Data : Got::Lost;
        }
        // Its value is a lower bound of the size, which owners often give as
        // the size of one chunk, or leave out: room for the most that will
        // be taken is reserved, of which only the pages written are ever used.
        std::uint32_t size = 0;
        if (xcb_get_property_value_length(first.reply) == 4) {
            std::memcpy(&size, xcb_get_property_value(first.reply), 4);
        }
        if (!answer.Reserve(
                std::min<std::size_t>(std::max<std::size_t>(size, kIncrRoom), byteLimit))) {
            return Got::Lost;
        }
        // Deleting the INCR property asks for the first chunk; each chunk
        // taken (and so deleted) asks for the next, and an empty one ends.
        xcb_delete_property(c_, window_, property);
        xcb_flush(c_);
        answer.type = XCB_ATOM_NONE;
        for (;;) {
            event = Next([this, property](xcb_generic_event_t* e) {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
                return (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                       notify->window == window_ && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (event == nullptr) {
                return Got::Lost;
            }
            std::free(event);
            if (answer.Size() >= byteLimit) {
                // Enough is in: the rest is taken unread, so that the owner
                // gets to the end of its transfer.
                const Step step = Discard(property);
                if (step == Step::Lost) {
                    return Got::Lost;
                }
                if (step == Step::End) {
                    break;
                }
                continue;
            }
            Freed<xcb_get_property_reply_t> chunk(TakeProperty(property, true));
            if (!chunk) {
                return Got::Lost;
            }
            answer.type = chunk->type;
            answer.format = chunk->format;
            if (xcb_get_property_value_length(chunk.reply) == 0) {
                break;
            }
            if (!Append(chunk.reply, answer)) {
                return Got::Lost;
            }
        }
        return Got::Data;
    }

private:
    // The next event that `wanted` accepts, from those kept or the server's.
    template <typename Wanted>
    xcb_generic_event_t* Next(Wanted wanted) {
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (wanted(held_[i])) {
                xcb_generic_event_t* event = held_[i];
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                return event;
            }
        }
        for (;;) {
            xcb_generic_event_t* event = x_.NextEvent();
            if (event != nullptr && (event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                lastTime_ = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            }
            if (event == nullptr || wanted(event)) {
                return event;
            }
            // Kept: answers, and new values (chunks of a transfer); our own
            // deletions are not news.
            const std::uint8_t type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_NOTIFY ||
                (type == XCB_PROPERTY_NOTIFY &&
                 reinterpret_cast<xcb_property_notify_event_t*>(event)->state ==
                     XCB_PROPERTY_NEW_VALUE)) {
                held_.push_back(event);
            } else {
                std::free(event);
            }
        }
    }

    template <typename Unwanted>
    void Forget(Unwanted unwanted) {
        for (std::size_t i = held_.size(); i-- > 0;) {
            if (unwanted(held_[i])) {
                std::free(held_[i]);
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    xcb_get_property_reply_t* TakeProperty(xcb_atom_t property, bool remove) {
        return static_cast<xcb_get_property_reply_t*>(x_.Reply(xcb_get_property(
            c_, remove ? 1 : 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty)));
    }

    enum class Step { More, End, Lost };

    // Deletes a chunk without reading its bytes, only its size: an empty one
    // ends the transfer.
    Step Discard(xcb_atom_t property) {
        const xcb_get_property_cookie_t size =
            xcb_get_property(c_, 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
        xcb_delete_property(c_, window_, property);
        Freed<xcb_get_property_reply_t> reply(
            static_cast<xcb_get_property_reply_t*>(x_.Reply(size)));
        if (!reply) {
            return Step::Lost;
        }
        return reply->bytes_after == 0 ? Step::End : Step::More;
    }

    static bool Append(xcb_get_property_reply_t* reply, Answer& answer) {
        const int length = xcb_get_property_value_length(reply);
        return length <= 0 ||
               answer.Append(static_cast<const char*>(xcb_get_property_value(reply)),
                             static_cast<std::size_t>(length));
    }

    X11Connection& x_;
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t clipboard_;
    xcb_atom_t incr_;
    xcb_timestamp_t& lastTime_;
    std::vector<xcb_generic_event_t*> held_;
};

// The names of atoms, in one round trip; an empty name where one is unknown.
std::vector<std::string> NamesOf(X11Connection& x, const std::vector<xcb_atom_t>& atoms) {
    xcb_connection_t* c = x.Get();
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (const xcb_atom_t atom : atoms) {
        cookies.push_back(xcb_get_atom_name(c, atom));
    }
    std::vector<std::string> names;
    names.reserve(atoms.size());
    for (const xcb_get_atom_name_cookie_t cookie : cookies) {
        Freed<xcb_get_atom_name_reply_t> reply(
            static_cast<xcb_get_atom_name_reply_t*>(x.Reply(cookie)));
        names.emplace_back(reply ? std::string(xcb_get_atom_name_name(reply.reply),
                                               static_cast<std::size_t>(
                                                   xcb_get_atom_name_name_length(reply.reply)))
                                 : std::string());
    }
    return names;
}

}  // namespace

X11ReadResult ReadX11Clipboard(const char* display, std::size_t byteLimit,
                               const X11WaitLimits& limits, const char* selection) {
    HeapRoom room;
    X11ReadResult result = ReadX11Clipboard(display, byteLimit, limits, selection, room);
    result.bytes = room.Copy(result.size);
    return result;
}

X11ReadResult ReadX11Clipboard(const char* display, std::size_t byteLimit,
                               const X11WaitLimits& limits, const char* selection,
                               TextRoom& room) {
    X11ReadResult result;
    TakeX11Connection(nullptr);  // an earlier read's goes
    std::unique_ptr<X11Connection> connection = std::make_unique<X11Connection>(display, limits);
    X11Connection& x = *connection;
    if (x.Error() != X11ConnectError::None) {
        result.outcome =
            x.Error() == X11ConnectError::TimedOut ? Outcome::TimedOut : Outcome::NoServer;
        result.reason = x.Reason();
        return result;
    }
    xcb_connection_t* c = x.Get();

    // An unmapped window of ours receives the answers; it goes with the connection.
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    // Kept for a write that follows, unless it broke.
    struct Keeper {
        const char* display;
        std::unique_ptr<X11Connection>& connection;
        KeptX11Connection kept;
        ~Keeper() {
            if (!connection->Broken()) {
                kept.x = std::move(connection);
                KeepX11Connection(display, std::move(kept));
            }
        }
    } keeper{display, connection, KeptX11Connection()};
    keeper.kept.window = window;
    keeper.kept.selection = selection;
    ClipboardAtoms& interned = keeper.kept.atoms;
    if (!InternClipboardAtoms(x, selection, interned)) {
        result.outcome = Lost(x);
        return result;
    }
    enum {
        kClipboard = ClipboardAtoms::kSelection,
        kTargets = ClipboardAtoms::kTargets,
        kUtf8String = ClipboardAtoms::kUtf8String,
        kIncr = ClipboardAtoms::kIncr,
        kTargetsProperty = ClipboardAtoms::kTargetsProperty,
        kTextProperty = ClipboardAtoms::kTextProperty,
    };
    const xcb_atom_t* const atoms = interned.atom;
    const xcb_atom_t targetsProperty = atoms[kTargetsProperty];
    const xcb_atom_t textProperty = atoms[kTextProperty];
    // Asked at once: who owns the clipboard, which targets it has, and its
    // UTF-8 text, which nearly every owner has. Nobody owning it just refuses
    // the conversions; the text is used only if the targets list it, since
    // some owners send their data (an image) whatever is asked for.
    Reader reader(x, window, atoms[kClipboard], atoms[kIncr], keeper.kept.time);
    const xcb_get_selection_owner_cookie_t ownerAsked =
        xcb_get_selection_owner(c, atoms[kClipboard]);
    reader.Ask(atoms[kTargets], targetsProperty);
    reader.Ask(atoms[kUtf8String], textProperty);
    Freed<xcb_get_selection_owner_reply_t> owner(
        static_cast<xcb_get_selection_owner_reply_t*>(x.Reply(ownerAsked)));
    if (!owner) {
        result.outcome = Lost(x);
        return result;
    }
    if (owner->owner == XCB_WINDOW_NONE) {
        result.outcome = Outcome::Empty;
        return result;
    }

    Reader::Answer answer;
    bool utf8Offered = true;  // by an owner that cannot list its targets, too
    TargetChoice choice;
    std::vector<xcb_atom_t> offered;
    switch (reader.Take(atoms[kTargets], targetsProperty, 64 * 1024 * 1024, answer)) {
        case Reader::Got::Lost:
            result.outcome = Lost(x);
            return result;
        case Reader::Got::Refused:
            break;
        case Reader::Got::Data: {
            if (answer.format != 32) {
                break;
            }
            offered.resize(answer.bytes.size() / 4);
            std::memcpy(offered.data(), answer.bytes.data(), offered.size() * 4);
            utf8Offered = false;
            for (const xcb_atom_t atom : offered) {
                utf8Offered = utf8Offered || atom == atoms[kUtf8String];
            }
            if (utf8Offered) {
                break;  // the best there is: no need for the names
            }
            const std::vector<std::string> names = NamesOf(x, offered);
            if (x.Broken()) {
                result.outcome = Lost(x);
                return result;
            }
            choice = ChooseTextTarget(names);
            if (choice.kind == TargetChoice::Kind::Unreadable) {
                result.reason = names[choice.index];
            }
            break;
        }
    }

    // The UTF-8 answer is taken to its end even when it is not wanted.
    answer = Reader::Answer(&room);
    Reader::Got got =
        reader.Take(atoms[kUtf8String], textProperty, utf8Offered ? byteLimit : 0, answer);
    if (got == Reader::Got::Lost) {
        result.outcome = Lost(x);
        return result;
    }
    TargetText text = TargetText::Utf8;
    if (!utf8Offered) {
        if (choice.kind != TargetChoice::Kind::Text) {
            result.outcome = choice.kind == TargetChoice::Kind::NoText ? Outcome::NoText
                                                                       : Outcome::Unreadable;
            return result;
        }
        const xcb_atom_t target = offered[choice.index];
        text = choice.text;
        answer = Reader::Answer(&room);
        reader.Ask(target, textProperty);
        got = reader.Take(target, textProperty, byteLimit, answer);
        if (got == Reader::Got::Lost) {
            result.outcome = Lost(x);
            return result;
        }
    }
    if (got == Reader::Got::Refused) {
        result.outcome = Outcome::NoText;
        return result;
    }
    if (text == TargetText::ByReplyType) {
        const std::string type = answer.type == atoms[kUtf8String] ? std::string("UTF8_STRING")
                                 : answer.type == XCB_ATOM_STRING
                                     ? std::string("STRING")
                                     : NamesOf(x, {answer.type}).front();
        switch (TextOfReply(type, std::string(answer.Data(), answer.Size()))) {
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
    result.size = answer.Size();
    result.latin1 = text == TargetText::Latin1;
    return result;
}

}  // namespace Posix
}  // namespace Platform
