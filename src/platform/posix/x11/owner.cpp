// The clipboard's owner process: forked by a write, it waits while the run
// takes the CLIPBOARD selection for it with a server timestamp on the
// connection they share, takes the connection over from the run through a
// socket, and answers readers until another program takes the selection or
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

bool refuseTakes = false;

// Takes the selection for the window that `server` serves; true once the
// server says it has.
bool TakeSelection(X11Connection& x, const Prepared& prepared, pid_t server) {
    X11Wire& wire = x.Get();
    const XId selection = prepared.atoms.atom[ClipboardAtoms::kSelection];
    // Who serves the clipboard, for whoever wonders which process that is.
    const std::uint32_t pid = static_cast<std::uint32_t>(server);
    wire.ChangeProperty(X11Proto::kReplace, prepared.window,
                        prepared.atoms.atom[ClipboardAtoms::kWmPid], X11Proto::kAtomCardinal, 32,
                        &pid, 1);
    // A time before the current owner's is one the server ignores.
    wire.SetSelectionOwner(prepared.window, selection, refuseTakes ? 1 : prepared.since);
    X11Reply owner;
    return x.Reply(wire.GetSelectionOwner(selection), owner) && owner.Card32(8) == prepared.window;
}

// The run's word to the owner: the server's time the selection was taken
// with, and where the connection stands (its sequence, the events read and
// the bytes read ahead), in the host's layout, since the owner is a fork of
// the run.
std::string HandOverWord(XId since, const X11WireState& state) {
    const std::uint32_t head[] = {since,
                                  state.sent,
                                  state.read,
                                  state.lastWithReply,
                                  state.idsUsed,
                                  static_cast<std::uint32_t>(state.events.size())};
    std::string word(1, kOwnerOwned);
    word.append(reinterpret_cast<const char*>(head), sizeof head);
    for (const X11Event& event : state.events) {
        word.append(reinterpret_cast<const char*>(event.bytes), sizeof event.bytes);
    }
    return word + state.unread;
}

// In the owner: the run's word, all of it (the run closes its end after it).
bool ReadHandOver(int fd, XId& since, X11WireState& state) {
    std::string word;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        word.append(buffer, static_cast<std::size_t>(n));
    }
    std::uint32_t head[6];
    if (word.size() < 1 + sizeof head || word[0] != kOwnerOwned) {
        return false;
    }
    std::memcpy(head, word.data() + 1, sizeof head);
    std::size_t at = 1 + sizeof head;
    if ((word.size() - at) / 32 < head[5]) {
        return false;
    }
    since = head[0];
    state.sent = head[1];
    state.read = head[2];
    state.lastWithReply = head[3];
    state.idsUsed = head[4];
    state.events.resize(head[5]);
    for (X11Event& event : state.events) {
        std::memcpy(event.bytes, word.data() + at, sizeof event.bytes);
        at += sizeof event.bytes;
    }
    state.unread = word.substr(at);
    return true;
}

// The owner: waits for the run to take the selection and hand the
// connection over, then serves until another program takes it.
[[noreturn]] void Serve(X11Connection* x, Prepared prepared, std::string_view utf8,
                        const X11WaitLimits& limits, const OwnerSecrecy& secrecy) {
    // Everything else the run had is of no use here, for as long as it
    // serves: given back before the word from the run is read into memory.
    ReleaseInheritedMemory(utf8.data(), utf8.size());
    X11WireState state;
    if (!ReadHandOver(RunPipe(), prepared.since, state)) {
        ::_exit(1);  // the run did not get the selection, or is gone
    }
    ::close(RunPipe());
    X11Wire& wire = x->Get();
    wire.Resume(state);
    x->Restart();
    const XId window = prepared.window;
    const XId* atoms = prepared.atoms.atom;
    const XId since = prepared.since;
    // Requests stay within the core limit, which every server has (and
    // which is just under the chunk readers take).
    const std::size_t largest = wire.Info().maximumRequestBytes - kChangePropertyHeader;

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
        if (!wire.Flush()) {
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
    wire.Flush();
    x->Restart();
    x->Sync();
    ::_exit(0);
}

enum class Handed { Written, NotOwned, Broken, NoOwner };

// Forks the owner, takes the selection for it on the connection they share
// and hands the connection over. The selection is the old owner's until the
// server says it is ours: a fork or a take that fails leaves the clipboard
// as it was.
Handed TakeAndHandOver(X11Connection& x, Prepared& prepared, bool byReadTime,
                       std::string_view utf8, const X11WaitLimits& limits,
                       const OwnerSecrecy& secrecy) {
    // Nothing of the run's may wait in the buffer, or both processes would send it.
    if (!x.Flush()) {
        return Handed::Broken;
    }
    WaitingOwner owner;
    if (!ForkWaitingOwner([&] { Serve(&x, prepared, utf8, limits, secrecy); }, x.Get().Fd(),
                          owner)) {
        return Handed::NoOwner;
    }
    bool owned = OwnerWaits(owner) && TakeSelection(x, prepared, owner.pid);
    if (!owned && byReadTime && !x.Broken() && OwnerWaits(owner)) {
        // Another program took the selection since the read: the server's
        // time now puts this copy after it, as a write without a read would.
        AskTime(x, prepared.window);
        owned = TakeTime(x, prepared.window, prepared.since) &&
                TakeSelection(x, prepared, owner.pid);
    }
    if (!owned || x.Broken()) {
        SettleOwner(owner, nullptr);
        return x.Broken() ? Handed::Broken : Handed::NotOwned;
    }
    const std::string word = HandOverWord(prepared.since, x.Get().State());
    // An owner that died before it took the word leaves a selection nobody
    // serves, as one that dies while serving does.
    return SettleOwner(owner, &word) ? Handed::Written : Handed::NoOwner;
}

}  // namespace

void RefuseX11TakesForTesting(bool on) {
    refuseTakes = on;
}

X11WriteOutcome WriteX11Clipboard(const char* display, std::string_view utf8,
                                  std::chrono::milliseconds limit, std::string* reason,
                                  const char* selection, const OwnerSecrecy& secrecy) {
    X11WaitLimits limits;
    limits.silence = limit;
    std::string said;
    const auto told = [&](X11WriteOutcome outcome) {
        if (reason != nullptr) {
            *reason = said;
        }
        return outcome;
    };
    // The selection is taken on the read's connection where the run read
    // first, with the atoms the read learnt and the server's time it saw,
    // which spares a round trip.
    KeptX11Connection kept = TakeX11Connection(display);
    std::unique_ptr<X11Connection> own;
    X11Connection* x = kept.x.get();
    Prepared prepared;
    bool isPrepared = false;
    bool byReadTime = false;
    if (x != nullptr) {
        x->Limit(limits);
        // The read's window, and the answers left on it, are of no use here.
        x->Get().DestroyWindow(kept.window);
        if (kept.selection == selection && kept.time != X11Proto::kCurrentTime) {
            prepared.window = MakeWindow(*x);
            prepared.atoms = kept.atoms;
            prepared.since = kept.time;
            isPrepared = byReadTime = true;
        }
    }
    const auto connect = [&] {
        own = std::make_unique<X11Connection>(display, limits, selection);
        x = own.get();
        said = own->Reason();
        return own->Error() == X11ConnectError::None;
    };
    const auto failed = [&] {
        if (own != nullptr && own->Error() == X11ConnectError::TimedOut) {
            return X11WriteOutcome::TimedOut;
        }
        if (x->Expired() != X11Expiry::None) {
            said = "it did not answer";
            return X11WriteOutcome::TimedOut;
        }
        return X11WriteOutcome::NoServer;
    };
    // The server may have closed the read's connection since: a new one tells why.
    const auto closedSince = [&] {
        return x == kept.x.get() && x->Broken() && x->Expired() == X11Expiry::None;
    };
    if (x == nullptr && !connect()) {
        return told(failed());
    }
    if (!isPrepared) {
        isPrepared = Prepare(*x, selection, prepared);
    }
    if (!isPrepared && closedSince()) {
        if (!connect()) {
            return told(failed());
        }
        isPrepared = Prepare(*x, selection, prepared);
    }
    if (!isPrepared) {
        return told(failed());
    }
    Handed handed = TakeAndHandOver(*x, prepared, byReadTime, utf8, limits, secrecy);
    if (handed == Handed::Broken && closedSince()) {
        if (!connect()) {
            return told(failed());
        }
        handed = Prepare(*x, selection, prepared)
                     ? TakeAndHandOver(*x, prepared, false, utf8, limits, secrecy)
                     : Handed::Broken;
    }
    // The run's copies of the socket close without a word to the server:
    // the owner speaks on it now.
    switch (handed) {
        case Handed::Written:
            return told(X11WriteOutcome::Written);
        case Handed::Broken:
            return told(failed());
        case Handed::NotOwned:
        case Handed::NoOwner:
            break;
    }
    return told(X11WriteOutcome::Failed);
}

}  // namespace Posix
}  // namespace Platform
