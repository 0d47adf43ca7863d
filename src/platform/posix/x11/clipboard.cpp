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

namespace Platform {
namespace Posix {

namespace {

using Outcome = X11ReadResult::Outcome;

// The properties of our window that owners put their answers in: one for
// the list of targets, one for the text.
// The whole of any property, as the server caps the length it sends.
constexpr std::uint32_t kWholeProperty = 0x1FFFFFFF;
constexpr std::size_t kIncrRoom = std::size_t{64} << 20;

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
    Reader(X11Connection& x, XId window, XId clipboard, XId incr, XId& lastTime)
        : x_(x), wire_(x.Get()), window_(window), clipboard_(clipboard), incr_(incr),
          lastTime_(lastTime) {}

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    enum class Got { Data, Refused, Lost };

    struct Answer {
        std::string bytes;         // the answer, unless it goes into room
        TextRoom* room = nullptr;  // where a text's bytes go, straight from each reply
        char* roomBytes = nullptr;
        std::size_t roomSize = 0;
        std::size_t size = 0;  // bytes in room
        XId type = X11Proto::kNone;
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
    void Ask(XId target, XId property) {
        wire_.ConvertSelection(window_, clipboard_, target, property, X11Proto::kCurrentTime);
        x_.Flush();
        asked_.push_back(Conversion{target, property, 0});
    }

    // Reads the answer to what was asked, following the INCR protocol; stops
    // taking chunks once byteLimit bytes are in.
    Got Take(XId target, XId property, std::size_t byteLimit, Answer& answer) {
        X11Event event;
        if (!Next(event, [this, target](const X11Event& e) {
                if (e.Type() != X11Proto::kSelectionNotify) {
                    return false;
                }
                const X11SelectionNotify notify(e);
                return notify.requestor == window_ && notify.target == target;
            })) {
            return Got::Lost;
        }
        const bool refused = X11SelectionNotify(event).property == X11Proto::kNone;
        std::uint32_t fetched = 0;  // the GetProperty already sent for it
        for (std::size_t i = 0; i < asked_.size(); ++i) {
            if (asked_[i].target == target && asked_[i].property == property) {
                fetched = asked_[i].fetched;
                asked_.erase(asked_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        // The owner wrote the property before it said so: what was kept of its
        // changes is old news.
        Forget([this, property](const X11Event& e) {
            if (e.Type() != X11Proto::kPropertyNotify) {
                return false;
            }
            const X11PropertyNotify notify(e);
            return notify.window == window_ && notify.atom == property;
        });
        if (refused) {
            return Got::Refused;
        }
        // A whole answer stays where it is: an owner may count any deletion
        // on our window as a step of a transfer to another of its properties.
        if (fetched == 0) {
            fetched = AskProperty(property, false);
        }
        FetchAnswered();
        X11Reply first;
        X11PropertyValue value;
        if (!x_.Reply(fetched, first) || !ParsePropertyReply(first, value)) {
            return Got::Lost;
        }
        answer.type = value.type;
        answer.format = value.format;
        if (value.type != incr_) {
            return value.size == 0 || answer.Append(value.data, value.size) ? Got::Data
                                                                         : Got::Lost;
        }
        // Its value is a lower bound of the size, which owners often give as
        // the size of one chunk, or leave out: room for the most that will
        // be taken is reserved, of which only the pages written are ever used.
        std::uint32_t size = 0;
        if (value.size == 4) {
            std::memcpy(&size, value.data, 4);
        }
        if (!answer.Reserve(
                std::min<std::size_t>(std::max<std::size_t>(size, kIncrRoom), byteLimit))) {
            return Got::Lost;
        }
        // Deleting the INCR property asks for the first chunk; each chunk
        // taken (and so deleted) asks for the next, and an empty one ends.
        wire_.DeleteProperty(window_, property);
        x_.Flush();
        answer.type = X11Proto::kNone;
        for (;;) {
            if (!Next(event, [this, property](const X11Event& e) {
                    if (e.Type() != X11Proto::kPropertyNotify) {
                        return false;
                    }
                    const X11PropertyNotify notify(e);
                    return notify.window == window_ && notify.atom == property &&
                           notify.state == X11Proto::kNewValue;
                })) {
                return Got::Lost;
            }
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
            X11Reply chunk;
            if (!TakeProperty(property, true, chunk, value)) {
                return Got::Lost;
            }
            answer.type = value.type;
            answer.format = value.format;
            if (value.size == 0) {
                break;
            }
            if (!answer.Append(value.data, value.size)) {
                return Got::Lost;
            }
        }
        return Got::Data;
    }

private:
    // The next event that `wanted` accepts, from those kept or the server's.
    template <typename Wanted>
    bool Next(X11Event& event, Wanted wanted) {
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (wanted(held_[i])) {
                event = held_[i];
                held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        for (;;) {
            if (!x_.NextEvent(event)) {
                return false;
            }
            if (wanted(event)) {
                if (event.Type() == X11Proto::kPropertyNotify) {
                    lastTime_ = X11PropertyNotify(event).time;
                }
                return true;
            }
            Hold(event);
        }
    }

    // Keeps an event for a later Take if it is an answer, or a new value
    // (chunks of a transfer); our own deletions are not news.
    void Hold(const X11Event& event) {
        if (event.Type() == X11Proto::kPropertyNotify) {
            lastTime_ = X11PropertyNotify(event).time;
        }
        if (event.Type() == X11Proto::kSelectionNotify ||
            (event.Type() == X11Proto::kPropertyNotify &&
             X11PropertyNotify(event).state == X11Proto::kNewValue)) {
            held_.push_back(event);
        }
    }

    // The other conversions the owner has answered already have their
    // properties asked for now, in the same round trip as this one's.
    void FetchAnswered() {
        X11Event event;
        while (wire_.TakeEvent(event)) {
            Hold(event);
        }
        for (Conversion& conversion : asked_) {
            for (const X11Event& held : held_) {
                if (conversion.fetched == 0 && held.Type() == X11Proto::kSelectionNotify) {
                    const X11SelectionNotify notify(held);
                    if (notify.requestor == window_ && notify.target == conversion.target &&
                        notify.property == conversion.property) {
                        conversion.fetched = AskProperty(conversion.property, false);
                    }
                }
            }
        }
    }

    template <typename Unwanted>
    void Forget(Unwanted unwanted) {
        held_.erase(std::remove_if(held_.begin(), held_.end(), unwanted), held_.end());
    }

    std::uint32_t AskProperty(XId property, bool remove) {
        return wire_.GetProperty(remove, window_, property, X11Proto::kAnyPropertyType, 0,
                                 kWholeProperty);
    }

    bool TakeProperty(XId property, bool remove, X11Reply& reply, X11PropertyValue& value) {
        return x_.Reply(AskProperty(property, remove), reply) && ParsePropertyReply(reply, value);
    }

    enum class Step { More, End, Lost };

    // Deletes a chunk without reading its bytes, only its size: an empty one
    // ends the transfer.
    Step Discard(XId property) {
        const std::uint32_t size =
            wire_.GetProperty(false, window_, property, X11Proto::kAnyPropertyType, 0, 0);
        wire_.DeleteProperty(window_, property);
        X11Reply reply;
        X11PropertyValue value;
        if (!x_.Reply(size, reply) || !ParsePropertyReply(reply, value)) {
            return Step::Lost;
        }
        return value.bytesAfter == 0 ? Step::End : Step::More;
    }

    X11Connection& x_;
    X11Wire& wire_;
    XId window_;
    XId clipboard_;
    XId incr_;
    XId& lastTime_;
    std::vector<X11Event> held_;
    struct Conversion {
        XId target;
        XId property;
        std::uint32_t fetched;  // the GetProperty sent for its answer; 0 for none yet
    };
    std::vector<Conversion> asked_;
};

// The names of atoms, in one round trip; an empty name where one is unknown.
std::vector<std::string> NamesOf(X11Connection& x, const std::vector<XId>& atoms) {
    std::vector<std::uint32_t> asked;
    asked.reserve(atoms.size());
    for (const XId atom : atoms) {
        asked.push_back(x.Get().GetAtomName(atom));
    }
    std::vector<std::string> names(atoms.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        X11Reply reply;
        if (x.Reply(asked[i], reply) && !ParseAtomNameReply(reply, names[i])) {
            names[i].clear();
        }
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
    std::unique_ptr<X11Connection> connection = std::make_unique<X11Connection>(display, limits, selection);
    X11Connection& x = *connection;
    if (x.Error() != X11ConnectError::None) {
        result.outcome =
            x.Error() == X11ConnectError::TimedOut ? Outcome::TimedOut : Outcome::NoServer;
        result.reason = x.Reason();
        return result;
    }
    X11Wire& wire = x.Get();

    // An unmapped window of ours receives the answers; it goes with the connection.
    const XId window = wire.GenerateId();
    wire.CreateWindow(window, x.Root(), X11Proto::kPropertyChangeMask);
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
    const XId* const atoms = interned.atom;
    const XId targetsProperty = atoms[kTargetsProperty];
    const XId textProperty = atoms[kTextProperty];
    // Asked at once: who owns the clipboard, which targets it has, and its
    // UTF-8 text, which nearly every owner has. Nobody owning it just refuses
    // the conversions; the text is used only if the targets list it, since
    // some owners send their data (an image) whatever is asked for.
    Reader reader(x, window, atoms[kClipboard], atoms[kIncr], keeper.kept.time);
    const std::uint32_t ownerAsked = wire.GetSelectionOwner(atoms[kClipboard]);
    reader.Ask(atoms[kTargets], targetsProperty);
    reader.Ask(atoms[kUtf8String], textProperty);
    X11Reply owner;
    if (!x.Reply(ownerAsked, owner)) {
        result.outcome = Lost(x);
        return result;
    }
    if (owner.Card32(8) == X11Proto::kNone) {
        result.outcome = Outcome::Empty;
        return result;
    }

    Reader::Answer answer;
    bool utf8Offered = true;  // by an owner that cannot list its targets, too
    TargetChoice choice;
    std::vector<XId> offered;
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
            for (const XId atom : offered) {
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
        const XId target = offered[choice.index];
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
                                 : answer.type == X11Proto::kAtomString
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
