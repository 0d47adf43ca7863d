// Reading a Wayland selection: the compositor introduces the offer of the
// program that holds it, with its types, right after the data device is
// made; the text then comes through a pipe straight from that program.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <list>
#include <vector>

#include "platform/posix/wayland/clipboard.h"
#include "platform/posix/wayland/connection.h"
#include "platform/posix/wayland/offer_types.h"
#include "platform/posix/x11/selection.h"

#include "platform/posix/wayland/wayland_calls.h"

namespace Platform {
namespace Posix {

namespace {

using Clock = WaylandConnection::Clock;
using Outcome = WaylandReadResult::Outcome;

constexpr int kPipeBytes = 1024 * 1024;

struct Offer {
    wl_proxy* proxy;
    std::vector<std::string> types;
};

// What the data device has told about the selections.
struct Selections {
    std::list<Offer> offers;
    wl_proxy* clipboard = nullptr;
    wl_proxy* primary = nullptr;
    bool finished = false;

    Selections() = default;
    Selections(const Selections&) = delete;
    Selections& operator=(const Selections&) = delete;
    ~Selections() { DestroyOffers(); }

    void DestroyOffers() {
        for (const Offer& offer : offers) {
            WaylandConnection::Destroy(offer.proxy);
        }
        offers.clear();
        clipboard = primary = nullptr;
    }

    Offer* Find(wl_proxy* proxy) {
        for (Offer& offer : offers) {
            if (offer.proxy == proxy) {
                return &offer;
            }
        }
        return nullptr;
    }
};

void OfferType(void* data, wl_proxy*, const char* type) {
    static_cast<Offer*>(data)->types.emplace_back(type);
}

// libwayland calls a handler with the event's arguments after the user
// data and the object; these tables list them in the protocol's order.
const Handler kOfferEvents[] = {reinterpret_cast<Handler>(&OfferType)};

void DataOffer(void* data, wl_proxy*, wl_proxy* offer) {
    auto* selections = static_cast<Selections*>(data);
    selections->offers.push_back(Offer{offer, {}});
    wl_proxy_add_listener(offer, const_cast<Handler*>(kOfferEvents), &selections->offers.back());
}

void Selection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<Selections*>(data)->clipboard = offer;
}

void Finished(void* data, wl_proxy*) {
    static_cast<Selections*>(data)->finished = true;
}

void PrimarySelection(void* data, wl_proxy*, wl_proxy* offer) {
    static_cast<Selections*>(data)->primary = offer;
}

const Handler kDeviceEvents[] = {
    reinterpret_cast<Handler>(&DataOffer), reinterpret_cast<Handler>(&Selection),
    reinterpret_cast<Handler>(&Finished), reinterpret_cast<Handler>(&PrimarySelection)};

WaylandReadResult Result(Outcome outcome, std::string reason = std::string()) {
    WaylandReadResult result;
    result.outcome = outcome;
    result.reason = std::move(reason);
    return result;
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

// Room for the most a read takes, up to this, is asked for at once: of a
// fresh block only the pages written are ever used, and a text that fits
// is never moved.
constexpr std::size_t kFirstRoom = std::size_t{64} << 20;

// Reads the pipe to its end, or to byteLimit, into room; false with the
// outcome when the owner fell silent or the whole read took too long.
bool ReadPipe(int fd, std::size_t byteLimit, std::chrono::milliseconds silence,
              Clock::time_point end, TextRoom& room, char*& bytes, std::size_t& used,
              WaylandReadResult& failure) {
    bytes = nullptr;
    std::size_t reserved = 0;
    used = 0;
    Clock::time_point due = std::min(Clock::now() + silence, end);
    while (used < byteLimit) {  // the rest is not wanted; closing the pipe tells the owner
        if (reserved - used < (1 << 16) && reserved < byteLimit) {
            const std::size_t grown =
                std::min(byteLimit, std::max(2 * reserved, std::min(byteLimit, kFirstRoom)));
            bytes = room.Room(grown);
            if (bytes == nullptr) {
                failure = Result(Outcome::Failed, "no memory for the clipboard's text");
                return false;
            }
            reserved = grown;
        }
        pollfd readable{fd, POLLIN, 0};
        const int polled = ::poll(&readable, 1, MillisecondsUntil(due));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            failure = Result(Outcome::TimedOut, Clock::now() >= end ? "overall" : "silence");
            return false;
        }
        const ssize_t got = ::read(fd, bytes + used, std::min(reserved, byteLimit) - used);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            failure = Result(Outcome::Failed, "the clipboard's owner broke off the transfer");
            return false;
        }
        used += static_cast<std::size_t>(got);
        room.Arrived(used);
        due = std::min(Clock::now() + silence, end);
    }
    return true;
}

}  // namespace

WaylandReadResult ReadWaylandClipboard(std::size_t byteLimit, bool primary,
                                       std::chrono::milliseconds silence,
                                       std::chrono::milliseconds overall, TextRoom& room,
                                       const WaylandWriteAhead* writeAhead) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + overall;
    // The write's owner starts while the compositor answers (a fork takes
    // about as long), on a connection of its own opened just before, and
    // binds it while the text is on its way; a connection kept from an
    // earlier read starts it while the selection's offer is asked for.
    const auto prepare = [writeAhead] { PrepareWaylandWrite(*writeAhead); };
    const std::function<void()> whileWaiting =
        writeAhead != nullptr ? std::function<void()>(prepare) : nullptr;
    WaylandConnection& wayland = RunConnection(std::min(start + silence, end), whileWaiting);
    switch (wayland.Error()) {
        case WaylandConnectError::None:
            break;
        case WaylandConnectError::NoServer:
            return Result(Outcome::NoServer, wayland.Reason());
        case WaylandConnectError::NoProtocol:
            return Result(Outcome::NoProtocol, wayland.Reason());
        case WaylandConnectError::TimedOut:
            return Result(Outcome::TimedOut, "silence");
        case WaylandConnectError::NoSeat:
        case WaylandConnectError::Broken:
            return Result(Outcome::Failed, wayland.Reason());
    }
    if (primary && !wayland.OffersPrimary()) {
        return Result(Outcome::Failed, "the compositor has no primary selection");
    }
    Selections selections;
    DataControlObject device(wayland.GetDevice());
    wl_proxy_add_listener(device.get(), const_cast<Handler*>(kDeviceEvents), &selections);
    bool timedOut = false;
    if (!wayland.RoundTrip(std::min(Clock::now() + silence, end), &timedOut, whileWaiting)) {
        return Result(timedOut ? Outcome::TimedOut : Outcome::Failed,
                      timedOut ? "silence" : "the connection to the compositor failed");
    }
    const Offer* offer = selections.Find(primary ? selections.primary : selections.clipboard);
    if (offer == nullptr) {
        return Result(Outcome::Empty);
    }
    const OfferChoice choice = ChooseOfferType(offer->types);
    switch (choice.kind) {
        case OfferChoice::Kind::Text:
            break;
        case OfferChoice::Kind::Empty:
            return Result(Outcome::Empty);
        case OfferChoice::Kind::NoText:
            return Result(Outcome::NoText);
        case OfferChoice::Kind::Unreadable:
            return Result(Outcome::Unreadable, "text in another character set");
    }
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return Result(Outcome::Failed, "no pipe for the transfer");
    }
    if (byteLimit > 65536) {
        ::fcntl(pipe[0], F_SETPIPE_SZ, kPipeBytes);  // fewer wake-ups; left as it is if refused
    }
    WaylandConnection::Receive(offer->proxy, offer->types[choice.index].c_str(), pipe[1]);
    // The transfer needs neither the offer nor the device: gone in the same
    // flush, they cost the compositor nothing when the selection changes
    // (as the run's own write is about to change it).
    selections.DestroyOffers();
    WaylandConnection::Destroy(device.release());
    const bool sent = wl_display_flush(wayland.Display()) >= 0;
    ::close(pipe[1]);
    if (!sent) {
        ::close(pipe[0]);
        return Result(Outcome::Failed, "the connection to the compositor failed");
    }
    WaylandReadResult result = Result(Outcome::Text);
    char* bytes = nullptr;
    const bool whole =
        ReadPipe(pipe[0], byteLimit, silence, end, room, bytes, result.size, result);
    ::close(pipe[0]);
    if (!whole) {
        return result;
    }
    result.latin1 = choice.form == OfferChoice::Form::Latin1 ||
                    (choice.form == OfferChoice::Form::ByContent &&
                     !IsValidUtf8(std::string(bytes != nullptr ? bytes : "", result.size)));
    return result;
}

}  // namespace Posix
}  // namespace Platform
