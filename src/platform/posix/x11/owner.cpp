// The clipboard's owner process: started by a write, it takes the CLIPBOARD
// selection with a server timestamp, tells the run through a pipe that it
// owns it, and answers readers until another program takes the selection or
// the server goes away.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/posix/inherited_memory.h"
#include "platform/posix/owner_process.h"
#include "platform/posix/x11/clipboard.h"
#include "platform/posix/x11/connection.h"
#include "platform/posix/x11/selection.h"

#include "platform/posix/x11/xcb_calls.h"

namespace Platform {
namespace Posix {

namespace {

// The header of a ChangeProperty request.
constexpr std::size_t kChangePropertyHeader = 24;
constexpr std::chrono::milliseconds kStallLimit{3000};

class XcbPort : public SelectionPort {
public:
    explicit XcbPort(X11Connection& x) : x_(x), c_(x.Get()) {}

    void SetProperty(XId window, XId property, XId type, int format, const void* data,
                     std::size_t count) override {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type,
                            static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count),
                            data);
    }

    void Notify(const SelectionRequestData& request, XId property) override {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        char event[32] = {};
        static_assert(sizeof notify <= sizeof event, "an event is 32 bytes");
        std::memcpy(event, &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    }

    void Watch(XId window, bool on) override {
        const std::uint32_t events =
            on ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
        xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &events);
    }

    bool GetProperty(XId window, XId property, XId& type, int& format,
                     std::string& bytes) override {
        // A list of pairs is small; a longer one is not read.
        auto* reply = static_cast<xcb_get_property_reply_t*>(x_.Reply(
            xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64 * 1024)));
        if (reply == nullptr) {
            return false;
        }
        type = reply->type;
        format = reply->format;
        bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        const bool whole = reply->bytes_after == 0;
        std::free(reply);
        return whole;
    }

private:
    X11Connection& x_;
    xcb_connection_t* c_;
};

// Where the owner stands once it is ready to take the selection.
struct Prepared {
    xcb_window_t window = XCB_WINDOW_NONE;
    ClipboardAtoms atoms;
    xcb_timestamp_t since = XCB_CURRENT_TIME;
};

xcb_window_t MakeWindow(X11Connection& x) {
    xcb_connection_t* c = x.Get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    return window;
}

// Appending nothing to a property of our window makes the server send its
// time, which the selection is then taken with.
void AskTime(X11Connection& x, xcb_window_t window) {
    xcb_change_property(x.Get(), XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                        8, 0, "");
}

bool TakeTime(X11Connection& x, xcb_window_t window, xcb_timestamp_t& since) {
    xcb_generic_event_t* event = WaitForEvent(x, [window](xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
               reinterpret_cast<xcb_property_notify_event_t*>(e)->window == window;
    });
    if (event == nullptr) {
        return false;
    }
    since = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    return true;
}

// Makes the owner's window and learns the atoms and a server time, in one
// round trip.
bool Prepare(X11Connection& x, const char* selection, Prepared& out) {
    out.window = MakeWindow(x);
    AskTime(x, out.window);
    const bool interned = InternClipboardAtoms(x, selection, out.atoms);
    return TakeTime(x, out.window, out.since) && interned;
}

// Takes the selection for the window; true once the server says it has.
bool TakeSelection(X11Connection& x, const Prepared& prepared) {
    xcb_connection_t* c = x.Get();
    const xcb_atom_t selection = prepared.atoms.atom[ClipboardAtoms::kSelection];
    // Who serves the clipboard, for whoever wonders which process that is.
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, prepared.window,
                        prepared.atoms.atom[ClipboardAtoms::kWmPid], XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_set_selection_owner(c, prepared.window, selection, prepared.since);
    auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
        x.Reply(xcb_get_selection_owner(c, selection)));
    const bool owned = owner != nullptr && owner->owner == prepared.window;
    std::free(owner);
    return owned;
}

bool killBeforeOwnership = false;

// `kept` is what the run's read left, when it left a connection.
[[noreturn]] void RunOwner(const char* display, KeptX11Connection* kept, std::string_view utf8,
                           const X11WaitLimits& limits, const char* selection,
                           const OwnerSecrecy& secrecy) {
    // Its waits keep to the limits after it has started to serve too: a
    // server that stops answering must not leave it hanging for good.
    std::unique_ptr<X11Connection> own;
    const auto connect = [&] {
        own = std::make_unique<X11Connection>(display, limits);
        if (own->Error() != X11ConnectError::None) {
            TellRun(own->Error() == X11ConnectError::TimedOut ? kOwnerTimedOut : kOwnerNoServer,
                    own->Reason());
            ::_exit(1);
        }
        return own.get();
    };
    X11Connection* const inherited = kept != nullptr ? kept->x.get() : nullptr;
    X11Connection* x = inherited;
    Prepared prepared;
    bool isPrepared = false;
    // The read's atoms and the server's time it saw spare a round trip.
    bool byReadTime = false;
    if (x == nullptr) {
        x = connect();
    } else {
        // The read's window, and the answers left on it, are of no use here.
        xcb_destroy_window(x->Get(), kept->window);
        if (kept->selection == selection && kept->time != XCB_CURRENT_TIME) {
            prepared.window = MakeWindow(*x);
            prepared.atoms = kept->atoms;
            prepared.since = kept->time;
            isPrepared = byReadTime = true;
        }
    }
    // The server may have closed the read's connection since: a new one tells why.
    const auto closedSince = [&] {
        return x == inherited && x->Broken() && x->Expired() == X11Expiry::None;
    };
    if (!isPrepared) {
        isPrepared = Prepare(*x, selection, prepared);
    }
    if (!isPrepared && closedSince()) {
        x = connect();
        isPrepared = Prepare(*x, selection, prepared);
    }
    if (!isPrepared) {
        TellRun(kOwnerNoServer);
        ::_exit(1);
    }
    if (killBeforeOwnership) {
        ::raise(SIGKILL);
    }
    bool owned = TakeSelection(*x, prepared);
    if (!owned && closedSince()) {
        x = connect();
        owned = Prepare(*x, selection, prepared) && TakeSelection(*x, prepared);
    } else if (!owned && byReadTime && !x->Broken()) {
        // Another program took the selection since the read: the server's
        // time now puts this copy after it, as a write without a read would.
        AskTime(*x, prepared.window);
        owned = TakeTime(*x, prepared.window, prepared.since) && TakeSelection(*x, prepared);
    }
    xcb_connection_t* c = x->Get();
    const xcb_window_t window = prepared.window;
    const xcb_atom_t* atoms = prepared.atoms.atom;
    const xcb_timestamp_t since = prepared.since;
    xcb_generic_event_t* event = nullptr;
    // Requests stay within the core limit, which every server has (and
    // which is just under the chunk readers take).
    const std::size_t largest =
        std::size_t{xcb_get_setup(c)->maximum_request_length} * 4 - kChangePropertyHeader;
    if (!owned || x->Broken()) {
        TellRun(x->Broken() ? kOwnerNoServer : kOwnerNotOwned);
        ::_exit(1);
    }
    TellRun(kOwnerOwned);
    // Everything else the run had is of no use here, for as long as it serves.
    ReleaseInheritedMemory(utf8.data(), utf8.size());

    SelectionAtoms names;
    names.clipboard = atoms[ClipboardAtoms::kSelection];
    names.targets = atoms[ClipboardAtoms::kTargets];
    names.timestamp = atoms[ClipboardAtoms::kTimestamp];
    names.utf8String = atoms[ClipboardAtoms::kUtf8String];
    names.textPlainUtf8 = atoms[ClipboardAtoms::kTextPlainUtf8];
    names.text = atoms[ClipboardAtoms::kText];
    names.incr = atoms[ClipboardAtoms::kIncr];
    names.string = XCB_ATOM_STRING;
    names.atom = XCB_ATOM_ATOM;
    names.integer = XCB_ATOM_INTEGER;
    names.multiple = atoms[ClipboardAtoms::kMultiple];
    names.atomPair = atoms[ClipboardAtoms::kAtomPair];
    names.secretMark = secrecy.sensitive ? atoms[ClipboardAtoms::kSecretMark] : 0;
    SelectionServer::Limits sizes;
    sizes.largestProperty = std::min(sizes.largestProperty, largest);
    sizes.chunk = sizes.largestProperty;
    sizes.stall = kStallLimit;
    XcbPort port(*x);
    SelectionServer server(port, names, utf8.data(), utf8.size(), since, sizes);
    // Room for a few whole pieces in the socket: a piece is then handed over
    // in one write, while the server still serves the reader the last one.
    const int room = static_cast<int>(4 * sizes.chunk);
    ::setsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    // Once another program owns the clipboard, or a secret's time is up,
    // transfers under way are finished and the owner exits.
    bool lost = false;
    const bool clears = secrecy.clearAfter.count() > 0;
    const Clock::time_point clearAt = Clock::now() + secrecy.clearAfter;
    const int fd = xcb_get_file_descriptor(c);
    while (!(lost && server.Transfers() == 0)) {
        if (clears && !lost && Clock::now() >= clearAt) {
            // With the time it was taken with: a program that took the
            // selection since keeps it, as the server ignores an older time.
            xcb_set_selection_owner(c, XCB_NONE, names.clipboard, since);
            lost = true;
            continue;
        }
        xcb_flush(c);
        event = xcb_poll_for_event(c);
        if (event == nullptr) {
            if (xcb_connection_has_error(c) != 0) {
                break;
            }
            int timeout = -1;
            Clock::time_point due = clearAt;
            if (server.NextDeadline(due) || (clears && !lost)) {
                if (clears && !lost) {
                    due = std::min(due, clearAt);
                }
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now())
                        .count();
                timeout = left < 0 ? 0 : static_cast<int>(left < INT_MAX ? left + 1 : INT_MAX);
            }
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, timeout);
            server.DropStalled(Clock::now());
            continue;
        }
        const Clock::time_point now = Clock::now();
        x->Restart();
        switch (event->response_type & 0x7F) {
            case XCB_SELECTION_REQUEST: {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                SelectionRequestData data;
                data.requestor = request->requestor;
                data.selection = request->selection;
                data.target = request->target;
                data.property = request->property;
                data.time = request->time;
                server.Request(data, now);
                break;
            }
            case XCB_SELECTION_CLEAR:
                lost = lost || reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection ==
                                   names.clipboard;
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->state == XCB_PROPERTY_DELETE && notify->window != window) {
                    server.PropertyDeleted(notify->window, notify->atom, now);
                }
                break;
            }
            case XCB_DESTROY_NOTIFY:
                server.WindowGone(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                break;
            default:
                break;  // errors included: a requestor that vanished mid-transfer
        }
        std::free(event);
        server.DropStalled(now);
    }
    // The last answers (the closing chunk of a transfer) are still queued
    // here: the server must have them before the connection closes.
    xcb_flush(c);
    x->Restart();
    x->Sync();
    ::_exit(0);
}

}  // namespace

void KillX11OwnersBeforeOwnershipForTesting(bool on) {
    killBeforeOwnership = on;
}

X11WriteOutcome WriteX11Clipboard(const char* display, std::string_view utf8,
                                  std::chrono::milliseconds limit, std::string* reason,
                                  const char* selection, const OwnerSecrecy& secrecy) {
    X11WaitLimits limits;
    limits.silence = limit;
    // The owner takes the selection on the read's connection where the run
    // read first. Only the owner speaks on it after the fork, and the
    // selection is the old owner's until the new one has it: an owner that
    // fails before leaves the clipboard as it was.
    KeptX11Connection kept = TakeX11Connection(display);
    int keep = -1;
    if (kept.x != nullptr) {
        kept.x->Limit(limits);
        // Nothing of the run's may wait in the buffer, or both processes would send it.
        if (xcb_flush(kept.x->Get()) > 0) {
            keep = xcb_get_file_descriptor(kept.x->Get());
        } else {
            kept = KeptX11Connection();
        }
    }
    const OwnerStart start = StartOwner(
        [&] {
            RunOwner(display, kept.x != nullptr ? &kept : nullptr, utf8, limits, selection,
                     secrecy);
        },
        Clock::now() + limit, keep);
    if (kept.x != nullptr) {
        kept.x->Abandon();
    }
    if (reason != nullptr) {
        *reason = start.silent ? "it did not answer" : start.reason;
    }
    if (start.silent) {
        return X11WriteOutcome::TimedOut;
    }
    switch (start.word) {
        case kOwnerOwned:
            return X11WriteOutcome::Written;
        case kOwnerNoServer:
            return X11WriteOutcome::NoServer;
        case kOwnerTimedOut:
            return X11WriteOutcome::TimedOut;
        default:
            return X11WriteOutcome::Failed;
    }
}

}  // namespace Posix
}  // namespace Platform
