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

namespace Platform {
namespace Posix {

namespace {

// The header of a ChangeProperty request.
constexpr std::size_t kChangePropertyHeader = 24;
constexpr std::chrono::milliseconds kStallLimit{3000};

class WirePort : public SelectionPort {
public:
    explicit WirePort(X11Connection& x) : x_(x), wire_(x.Get()) {}

    void SetProperty(XId window, XId property, XId type, int format, const void* data,
                     std::size_t count) override {
        wire_.ChangeProperty(X11Proto::kReplace, window, property, type,
                             static_cast<std::uint8_t>(format), data, count);
    }

    void Notify(const SelectionRequestData& request, XId property) override {
        X11Event notify;
        notify.bytes[0] = X11Proto::kSelectionNotify;
        const XId fields[] = {request.time, request.requestor, request.selection, request.target,
                              property};
        std::memcpy(notify.bytes + 4, fields, sizeof fields);
        wire_.SendEvent(request.requestor, 0, notify);
    }

    void Watch(XId window, bool on) override {
        wire_.ChangeWindowEvents(
            window, on ? X11Proto::kPropertyChangeMask | X11Proto::kStructureNotifyMask : 0);
    }

    bool GetProperty(XId window, XId property, XId& type, int& format,
                     std::string& bytes) override {
        // A list of pairs is small; a longer one is not read.
        X11Reply reply;
        X11PropertyValue value;
        if (!x_.Reply(wire_.GetProperty(false, window, property, X11Proto::kAnyPropertyType, 0,
                                        64 * 1024),
                      reply) ||
            !ParsePropertyReply(reply, value)) {
            return false;
        }
        type = value.type;
        format = value.format;
        bytes.assign(value.data, value.size);
        return value.bytesAfter == 0;
    }

private:
    X11Connection& x_;
    X11Wire& wire_;
};

// Where the owner stands once it is ready to take the selection.
struct Prepared {
    XId window = X11Proto::kNone;
    ClipboardAtoms atoms;
    XId since = X11Proto::kCurrentTime;
};

XId MakeWindow(X11Connection& x) {
    const XId window = x.Get().GenerateId();
    x.Get().CreateWindow(window, x.Root(), X11Proto::kPropertyChangeMask);
    return window;
}

// Appending nothing to a property of our window makes the server send its
// time, which the selection is then taken with.
void AskTime(X11Connection& x, XId window) {
    x.Get().ChangeProperty(X11Proto::kAppend, window, X11Proto::kAtomWmName,
                           X11Proto::kAtomString, 8, "", 0);
}

bool TakeTime(X11Connection& x, XId window, XId& since) {
    X11Event event;
    if (!WaitForEvent(x, event, [window](const X11Event& e) {
            return e.Type() == X11Proto::kPropertyNotify && X11PropertyNotify(e).window == window;
        })) {
        return false;
    }
    since = X11PropertyNotify(event).time;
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
    X11Wire& wire = x.Get();
    const XId selection = prepared.atoms.atom[ClipboardAtoms::kSelection];
    // Who serves the clipboard, for whoever wonders which process that is.
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    wire.ChangeProperty(X11Proto::kReplace, prepared.window,
                        prepared.atoms.atom[ClipboardAtoms::kWmPid], X11Proto::kAtomCardinal, 32,
                        &pid, 1);
    wire.SetSelectionOwner(prepared.window, selection, prepared.since);
    X11Reply owner;
    return x.Reply(wire.GetSelectionOwner(selection), owner) && owner.Card32(8) == prepared.window;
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
        x->Get().DestroyWindow(kept->window);
        if (kept->selection == selection && kept->time != X11Proto::kCurrentTime) {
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
    X11Wire& wire = x->Get();
    const XId window = prepared.window;
    const XId* atoms = prepared.atoms.atom;
    const XId since = prepared.since;
    // Requests stay within the core limit, which every server has (and
    // which is just under the chunk readers take).
    const std::size_t largest = wire.Info().maximumRequestBytes - kChangePropertyHeader;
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
    names.string = X11Proto::kAtomString;
    names.atom = X11Proto::kAtomAtom;
    names.integer = X11Proto::kAtomInteger;
    names.multiple = atoms[ClipboardAtoms::kMultiple];
    names.atomPair = atoms[ClipboardAtoms::kAtomPair];
    names.secretMark = secrecy.sensitive ? atoms[ClipboardAtoms::kSecretMark] : 0;
    SelectionServer::Limits sizes;
    sizes.largestProperty = std::min(sizes.largestProperty, largest);
    sizes.chunk = sizes.largestProperty;
    sizes.stall = kStallLimit;
    WirePort port(*x);
    SelectionServer server(port, names, utf8.data(), utf8.size(), since, sizes);
    // Room for a few whole pieces in the socket: a piece is then handed over
    // in one write, while the server still serves the reader the last one.
    const int room = static_cast<int>(4 * sizes.chunk);
    ::setsockopt(wire.Fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    // Once another program owns the clipboard, or a secret's time is up,
    // transfers under way are finished and the owner exits.
    bool lost = false;
    const bool clears = secrecy.clearAfter.count() > 0;
    const Clock::time_point clearAt = Clock::now() + secrecy.clearAfter;
    const int fd = wire.Fd();
    while (!(lost && server.Transfers() == 0)) {
        if (clears && !lost && Clock::now() >= clearAt) {
            // With the time it was taken with: a program that took the
            // selection since keeps it, as the server ignores an older time.
            wire.SetSelectionOwner(X11Proto::kNone, names.clipboard, since);
            lost = true;
            continue;
        }
        if (!wire.Flush(limits.silence)) {
            break;
        }
        X11Event event;
        if (!wire.TakeEvent(event)) {
            if (wire.HasError()) {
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
            if (::poll(&ready, 1, timeout) > 0 && !wire.ReadReady()) {
                break;
            }
            server.DropStalled(Clock::now());
            continue;
        }
        const Clock::time_point now = Clock::now();
        x->Restart();
        switch (event.Type()) {
            case X11Proto::kSelectionRequest: {
                const X11SelectionRequest request(event);
                SelectionRequestData data;
                data.requestor = request.requestor;
                data.selection = request.selection;
                data.target = request.target;
                data.property = request.property;
                data.time = request.time;
                server.Request(data, now);
                break;
            }
            case X11Proto::kSelectionClear:
                lost = lost || X11SelectionClear(event).selection == names.clipboard;
                break;
            case X11Proto::kPropertyNotify: {
                const X11PropertyNotify notify(event);
                if (notify.state == X11Proto::kDeleted && notify.window != window) {
                    server.PropertyDeleted(notify.window, notify.atom, now);
                }
                break;
            }
            case X11Proto::kDestroyNotify:
                server.WindowGone(X11DestroyNotify(event).window);
                break;
            default:
                break;  // errors included: a requestor that vanished mid-transfer
        }
        server.DropStalled(now);
    }
    // The last answers (the closing chunk of a transfer) are still queued
    // here: the server must have them before the connection closes.
    wire.Flush(limits.silence);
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
        if (kept.x->Flush()) {
            keep = kept.x->Get().Fd();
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
    // The run's copy of the socket is closed without a word to the server:
    // the owner speaks on it now.
    kept.x.reset();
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
