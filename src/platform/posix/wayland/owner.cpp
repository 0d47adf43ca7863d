// The Wayland selection's owner process: it makes a data source offering
// the text's types, sets it as the selection, tells the run once the
// compositor has it, and then writes the text into the pipe of every
// reader, until another program copies something or the compositor goes.
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/inherited_memory.h"
#include "platform/posix/owner_process.h"
#include "platform/posix/wayland/clipboard.h"
#include "platform/posix/wayland/connection.h"
#include "platform/posix/wayland/offer_types.h"
#include "platform/posix/wayland/send_queue.h"

#include "platform/posix/wayland/wayland_calls.h"

namespace Platform {
namespace Posix {

namespace {

using Clock = WaylandConnection::Clock;

constexpr std::chrono::milliseconds kStallLimit{3000};

// Whether every character of the text has a Latin-1 byte.
bool IsLatin1(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            continue;
        }
        if ((lead != 0xC2 && lead != 0xC3) || i + 1 == utf8.size() ||
            (static_cast<unsigned char>(utf8[++i]) & 0xC0) != 0x80) {
            return false;
        }
    }
    return true;
}

// The Latin-1 bytes of a text that IsLatin1.
std::string ToLatin1(std::string_view utf8) {
    std::string latin1;
    latin1.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        latin1 += static_cast<char>(
            lead < 0x80 ? lead
                        : (lead & 0x03) << 6 | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    }
    return latin1;
}

struct Served {
    std::string_view utf8;
    const std::string secretMark = kSecretMarkData;
    std::string latin1;  // made when a reader first asks for STRING
    bool offersLatin1 = false;
    SendQueue queue{kStallLimit};
    bool cancelled = false;
};

void Send(void* data, wl_proxy*, const char* type, std::int32_t fd) {
    auto* served = static_cast<Served*>(data);
    const bool latin1 = ServedAsLatin1(type) && served->offersLatin1;
    if (latin1 && served->latin1.empty()) {
        served->latin1 = ToLatin1(served->utf8);  // made when first asked for
    }
    const std::string_view bytes = std::strcmp(type, kSecretMarkName) == 0 ? served->secretMark
                                   : latin1                                ? served->latin1
                                                                           : served->utf8;
    served->queue.Add(fd, bytes, Clock::now());
    served->queue.Send(Clock::now());
}

void Cancelled(void* data, wl_proxy*) {
    static_cast<Served*>(data)->cancelled = true;
}

const Handler kSourceEvents[] = {reinterpret_cast<Handler>(&Send),
                                 reinterpret_cast<Handler>(&Cancelled)};

int MillisecondsUntil(Clock::time_point when) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

// The owner's data device and source, offering the types of every text:
// a prepared owner makes them while the run still reads, so that the
// compositor has them before the text comes.
struct OwnerSource {
    explicit OwnerSource(WaylandConnection& wayland)
        : device(wayland.GetDevice()), source(wayland.CreateSource()) {
        wl_proxy_add_listener(source.get(), const_cast<Handler*>(kSourceEvents), &served);
        for (const char* type : OwnerOfferTypes(false)) {
            WaylandConnection::Offer(source.get(), type);
        }
    }
    Served served;
    const DataControlObject device;
    DataControlObject source;
};

// Runs in the owner, on the connection the run made before the fork (and
// with the device and source made on it, if any).
[[noreturn]] void Serve(WaylandConnection& wayland, std::string_view utf8, bool primary,
                        const OwnerSecrecy& secrecy, Clock::time_point deadline,
                        OwnerSource* made = nullptr) {
    if (primary && !wayland.OffersPrimary()) {
        TellRun(kOwnerNotOwned, "the compositor has no primary selection");
        ::_exit(1);
    }
    std::optional<OwnerSource> own;
    OwnerSource& owned = made != nullptr ? *made : own.emplace(wayland);
    Served& served = owned.served;
    const DataControlObject& device = owned.device;
    DataControlObject& source = owned.source;
    served.utf8 = utf8;
    served.offersLatin1 = IsLatin1(utf8);
    // The types this text offers beyond those of every text (which come first).
    const std::size_t everyText = OwnerOfferTypes(false).size();
    const std::vector<const char*> types = OwnerOfferTypes(served.offersLatin1);
    for (std::size_t i = everyText; i < types.size(); ++i) {
        WaylandConnection::Offer(source.get(), types[i]);
    }
    if (secrecy.sensitive) {
        WaylandConnection::Offer(source.get(), kSecretMarkName);
    }
    WaylandConnection::SetSelection(device.get(), source.get(), primary);
    bool timedOut = false;
    if (!wayland.RoundTrip(deadline, &timedOut)) {
        TellRun(timedOut ? kOwnerTimedOut : kOwnerNotOwned,
                timedOut ? "the compositor did not answer" : "the connection failed");
        ::_exit(1);
    }
    if (served.cancelled) {
        TellRun(kOwnerNotOwned, "another program took the selection at once");
        ::_exit(1);
    }
    TellRun(kOwnerOwned);
    // The run's memory, inherited by the fork, is given back now that the
    // run goes on: the owner keeps the text it serves, which may be served
    // for hours (and a Latin-1 copy made for a reader since, if any).
    if (served.latin1.empty()) {
        ReleaseInheritedMemory(utf8.data(), utf8.size());
    }

    // Once another program holds the selection, or a secret's time is up,
    // transfers under way are finished and the owner exits.
    const bool clears = secrecy.clearAfter.count() > 0;
    const Clock::time_point clearAt = Clock::now() + secrecy.clearAfter;
    std::vector<pollfd> fds;
    while (!(served.cancelled && served.queue.Size() == 0)) {
        if (clears && !served.cancelled && Clock::now() >= clearAt) {
            // Unsetting it would empty a selection another program set since;
            // destroying the source leaves one that is no longer ours alone.
            WaylandConnection::Destroy(source.release());
            wl_display_flush(wayland.Display());
            served.cancelled = true;
            continue;
        }
        if (!wayland.DispatchReady()) {
            break;  // the compositor went away
        }
        if (served.cancelled && served.queue.Size() == 0) {
            break;
        }
        fds.clear();
        fds.push_back(pollfd{wayland.Descriptor(), POLLIN, 0});
        served.queue.Watch(fds);
        int timeout = -1;
        Clock::time_point due = clearAt;
        if (served.queue.NextDeadline(due) || (clears && !served.cancelled)) {
            timeout = MillisecondsUntil(clears && !served.cancelled ? std::min(due, clearAt) : due);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
        const Clock::time_point now = Clock::now();
        served.queue.Send(now);
        served.queue.DropStalled(now);
    }
    ::_exit(0);
}

// A text beyond this is inherited by a fork instead of copied over.
constexpr std::size_t kMostHandedText = std::size_t{1} << 20;

// The owner PrepareWaylandWrite started, and the write it was started for.
struct PreparedWrite {
    PreparedOwner owner;
    WaylandWriteAhead write;
};

PreparedWrite& Prepared() {
    static PreparedWrite prepared;
    return prepared;
}

// Runs in the prepared owner, on the connection the run opened for it just
// before the fork: it binds while the run reads, then waits for the text.
[[noreturn]] void ServeWhenHanded(WaylandConnection& wayland, int textSocket,
                                  const WaylandWriteAhead& write) {
    wayland.Finish(Clock::now() + write.limit);
    std::optional<OwnerSource> made;
    if (wayland.Error() == WaylandConnectError::None) {
        // Neither touches the selection: an owner that gets no text leaves it as it was.
        made.emplace(wayland);
        wl_display_flush(wayland.Display());
    }
    std::string text;
    if (!ReceiveOwnerText(textSocket, text)) {
        ::_exit(0);  // the run did not write: the selection stays as it was
    }
    ::close(textSocket);
    if (made) {
        Serve(wayland, text, write.primary, write.secrecy, Clock::now() + write.limit, &*made);
    }
    TellRun(wayland.Error() == WaylandConnectError::TimedOut ? kOwnerTimedOut : kOwnerNotOwned,
            wayland.Reason());
    ::_exit(1);
}

bool SameSecrecy(const OwnerSecrecy& one, const OwnerSecrecy& other) {
    return one.sensitive == other.sensitive && one.clearAfter == other.clearAfter;
}

WaylandWriteOutcome OutcomeOf(const OwnerStart& start, std::string* reason) {
    if (reason != nullptr) {
        *reason = start.silent ? "it did not answer" : start.reason;
    }
    if (start.silent) {
        return WaylandWriteOutcome::TimedOut;
    }
    switch (start.word) {
        case kOwnerOwned:
            return WaylandWriteOutcome::Written;
        case kOwnerTimedOut:
            return WaylandWriteOutcome::TimedOut;
        default:
            return WaylandWriteOutcome::Failed;
    }
}

}  // namespace

void PrepareWaylandWrite(const WaylandWriteAhead& write) {
    PreparedWrite& prepared = Prepared();
    if (prepared.owner.pid >= 0) {
        return;
    }
    // The owner's connection is opened here, and its globals asked for,
    // so that the compositor answers while the fork is made.
    WaylandConnection owners{WaylandConnection::Unfinished()};
    if (owners.Error() != WaylandConnectError::None) {
        return;  // the write forks its owner after the read
    }
    prepared.write = write;
    prepared.owner = PrepareOwner(
        [&](int textSocket) { ServeWhenHanded(owners, textSocket, write); }, owners.Descriptor());
    // The owner has the connection now: this process closes its descriptor
    // without a word to the compositor.
}

WaylandWriteOutcome WriteWaylandClipboard(std::string_view utf8, bool primary,
                                          std::chrono::milliseconds limit, std::string* reason,
                                          const OwnerSecrecy& secrecy) {
    const Clock::time_point deadline = Clock::now() + limit;
    PreparedWrite& prepared = Prepared();
    if (prepared.owner.pid >= 0) {
        OwnerStart start;
        if (utf8.size() <= kMostHandedText && prepared.write.primary == primary &&
            SameSecrecy(prepared.write.secrecy, secrecy) &&
            HandOwnerText(prepared.owner, utf8, deadline, &start)) {
            return OutcomeOf(start, reason);
        }
        DropPreparedOwner(prepared.owner);
    }
    // The run connects (or keeps the connection its read made) and the owner
    // takes it over: one connection for a read and a write, and a compositor
    // without data-control is told apart without a fork.
    WaylandConnection& wayland = RunConnection(deadline);
    if (reason != nullptr) {
        *reason = wayland.Reason();
    }
    switch (wayland.Error()) {
        case WaylandConnectError::None:
            break;
        case WaylandConnectError::NoServer:
            return WaylandWriteOutcome::NoServer;
        case WaylandConnectError::NoProtocol:
            return WaylandWriteOutcome::NoProtocol;
        case WaylandConnectError::TimedOut:
            return WaylandWriteOutcome::TimedOut;
        case WaylandConnectError::NoSeat:
        case WaylandConnectError::Broken:
            return WaylandWriteOutcome::Failed;
    }
    // Nothing of the run's may wait in the buffer, or both processes would send it.
    if (wl_display_flush(wayland.Display()) < 0) {
        HandRunConnectionOver();
        return WaylandWriteOutcome::Failed;
    }
    const OwnerStart start = StartOwner([&] { Serve(wayland, utf8, primary, secrecy, deadline); },
                                        deadline, wayland.Descriptor());
    HandRunConnectionOver();
    return OutcomeOf(start, reason);
}

}  // namespace Posix
}  // namespace Platform
