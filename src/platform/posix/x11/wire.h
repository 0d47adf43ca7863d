#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/x11/selection.h"

// The X11 protocol on the wire, as far as the clipboard needs it: the
// connection set-up, the core requests the reads and owners send, and the
// replies, events and errors the server sends back. Requests go out in the
// host's byte order, which the set-up announces; sequence numbers are 16 bits
// on the wire and widened here, replies are matched to their requests, and
// events (with the errors of requests that have no reply) are queued in the
// order they came. Everything read is checked against its length before it
// is used: a short or garbled packet breaks the connection, nothing more.

namespace Platform {
namespace Posix {


namespace X11Proto {

constexpr XId kNone = 0;
constexpr XId kCurrentTime = 0;
constexpr XId kAnyPropertyType = 0;

// Predefined atoms.
constexpr XId kAtomAtom = 4;
constexpr XId kAtomCardinal = 6;
constexpr XId kAtomInteger = 19;
constexpr XId kAtomString = 31;
constexpr XId kAtomWmName = 39;

// Event types (the low seven bits of a packet's first byte; the top bit marks
// one sent by a client).
constexpr std::uint8_t kError = 0;
constexpr std::uint8_t kReply = 1;
constexpr std::uint8_t kDestroyNotify = 17;
constexpr std::uint8_t kPropertyNotify = 28;
constexpr std::uint8_t kSelectionClear = 29;
constexpr std::uint8_t kSelectionRequest = 30;
constexpr std::uint8_t kSelectionNotify = 31;

// Event masks.
constexpr std::uint32_t kStructureNotifyMask = 0x00020000;
constexpr std::uint32_t kPropertyChangeMask = 0x00400000;

// PropertyNotify's state.
constexpr std::uint8_t kNewValue = 0;
constexpr std::uint8_t kDeleted = 1;

// ChangeProperty's mode.
constexpr std::uint8_t kReplace = 0;
constexpr std::uint8_t kAppend = 2;

}  // namespace X11Proto

// Bytes read from or written to the server: a buffer about to be filled is
// not cleared first.
template <typename T>
struct Unfilled : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Unfilled<U>;
    };
    Unfilled() = default;
    template <typename U>
    Unfilled(const Unfilled<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};
using X11Bytes = std::vector<std::uint8_t, Unfilled<std::uint8_t>>;

// An event, or an error: always 32 bytes.
struct X11Event {
    std::uint8_t bytes[32] = {};

    std::uint8_t Type() const { return bytes[0] & 0x7F; }
    std::uint8_t Byte(std::size_t at) const { return bytes[at]; }
    std::uint32_t Card32(std::size_t at) const;
};

// The fields of the events the clipboard reads, by the protocol's layout.
struct X11SelectionNotify {
    XId time, requestor, selection, target, property;
    explicit X11SelectionNotify(const X11Event& e)
        : time(e.Card32(4)), requestor(e.Card32(8)), selection(e.Card32(12)),
          target(e.Card32(16)), property(e.Card32(20)) {}
};
struct X11PropertyNotify {
    XId window, atom, time;
    std::uint8_t state;
    explicit X11PropertyNotify(const X11Event& e)
        : window(e.Card32(4)), atom(e.Card32(8)), time(e.Card32(12)), state(e.Byte(16)) {}
};
struct X11SelectionRequest {
    XId time, owner, requestor, selection, target, property;
    explicit X11SelectionRequest(const X11Event& e)
        : time(e.Card32(4)), owner(e.Card32(8)), requestor(e.Card32(12)),
          selection(e.Card32(16)), target(e.Card32(20)), property(e.Card32(24)) {}
};
struct X11SelectionClear {
    XId time, owner, selection;
    explicit X11SelectionClear(const X11Event& e)
        : time(e.Card32(4)), owner(e.Card32(8)), selection(e.Card32(12)) {}
};
struct X11DestroyNotify {
    XId event, window;
    explicit X11DestroyNotify(const X11Event& e) : event(e.Card32(4)), window(e.Card32(8)) {}
};

// A reply as it came: its 32 bytes and what its length said followed.
struct X11Reply {
    X11Bytes bytes;
    std::uint32_t Card32(std::size_t at) const;  // 0 past the end
};

// A GetProperty reply; false when its value does not fit what was read.
struct X11PropertyValue {
    XId type = 0;
    std::uint8_t format = 0;
    std::uint32_t bytesAfter = 0;
    const char* data = nullptr;
    std::size_t size = 0;  // bytes
};
bool ParsePropertyReply(const X11Reply& reply, X11PropertyValue& out);
// A GetAtomName reply.
bool ParseAtomNameReply(const X11Reply& reply, std::string& name);

// What the set-up told.
struct X11Setup {
    std::uint32_t idBase = 0;
    std::uint32_t idMask = 0;
    std::size_t maximumRequestBytes = 0;
    std::vector<XId> roots;  // each screen's root window
};
enum class X11SetupStatus { Accepted, Refused, Garbled };
// Reads a set-up reply (its 8-byte head and the rest its length gives);
// Refused carries the server's reason.
X11SetupStatus ParseSetupReply(const std::uint8_t* bytes, std::size_t size, X11Setup& out,
                               std::string& reason);
// The 8-byte head says how many bytes the whole reply has.
std::size_t SetupReplySize(const std::uint8_t* head);

// The state one process hands another that goes on speaking on the same
// socket: where the sequence stands, the ids used, and what was read ahead.
struct X11WireState {
    std::uint32_t sent = 0;
    std::uint32_t read = 0;
    std::uint32_t lastWithReply = 0;
    std::uint32_t idsUsed = 0;
    std::vector<X11Event> events;  // queued, not yet taken
    std::string unread;  // bytes read from the socket, not yet a whole packet
};

class X11Wire {
public:
    using Clock = std::chrono::steady_clock;

    // Takes the (non-blocking) socket over; it is closed with the wire,
    // without a shutdown, which a process that took it over would feel.
    explicit X11Wire(int fd);
    ~X11Wire();
    X11Wire(const X11Wire&) = delete;
    X11Wire& operator=(const X11Wire&) = delete;

    // Exchanges the set-up by the deadline, sending the requests queued
    // before it along. Refused carries the server's words.
    enum class SetupOutcome { Accepted, Refused, Lost, TimedOut };
    SetupOutcome Setup(const std::string& authName, const std::string& authData,
                       Clock::time_point deadline, std::string& reason);
    const X11Setup& Info() const { return setup_; }

    int Fd() const { return fd_; }
    bool HasError() const { return error_; }
    // The error was a Flush that made no progress within its silence.
    bool Stalled() const { return stalled_; }
    // A new resource id from the set-up's range; 0 when it is used up.
    XId GenerateId();

    // The requests. Those with a reply return the sequence to wait on.
    void CreateWindow(XId window, XId parent, std::uint32_t eventMask);
    void ChangeWindowEvents(XId window, std::uint32_t eventMask);
    void DestroyWindow(XId window);
    std::uint32_t InternAtom(const char* name);
    std::uint32_t GetAtomName(XId atom);
    // count elements of format bits each.
    void ChangeProperty(std::uint8_t mode, XId window, XId property, XId type,
                        std::uint8_t format, const void* data, std::size_t count);
    void DeleteProperty(XId window, XId property);
    std::uint32_t GetProperty(bool remove, XId window, XId property, XId type,
                              std::uint32_t offset, std::uint32_t length);
    void SetSelectionOwner(XId owner, XId selection, XId time);
    std::uint32_t GetSelectionOwner(XId selection);
    void ConvertSelection(XId requestor, XId selection, XId target, XId property,
                          XId time);
    void SendEvent(XId destination, std::uint32_t eventMask, const X11Event& event);
    std::uint32_t GetInputFocus();

    // Sends what is queued; waits for room in the socket (reading meanwhile,
    // so that a server that writes to us cannot stall us both) as long as it
    // makes progress within the silence limit. False when the connection broke.
    bool Flush();
    void SetSilence(std::chrono::milliseconds silence) { silence_ = silence; }
    // Takes whatever the socket has ready, without waiting; false when the
    // connection broke.
    bool ReadReady();

    enum class Answer { Pending, Reply, Failed };
    // Failed: an error came for it, or it is not a request whose reply is awaited.
    Answer TakeReply(std::uint32_t sequence, X11Reply& out);
    bool TakeEvent(X11Event& out);

    // For a process that goes on where this one stops.
    X11WireState State() const;
    void Resume(const X11WireState& state);

private:
    // Queues a request of `words` on the wire, of which the first `queued`
    // bytes (all when 0) are written here; returns them to fill in.
    std::uint8_t* Begin(std::uint8_t opcode, std::uint8_t data, std::size_t words,
                        bool hasReply, std::size_t queued = 0);
    bool Send(const char* bytes, std::size_t size);
    // The size of a whole packet whose first 8 bytes are at head; 0 when it
    // is larger than any taken.
    std::size_t PacketSize(const std::uint8_t* head);
    bool Take(const std::uint8_t* bytes, std::size_t size);
    // owned: the packet's own buffer, which a reply takes over.
    void Route(const std::uint8_t* packet, std::size_t size, X11Bytes* owned = nullptr);
    void Fail() { error_ = true; }

    int fd_;
    bool error_ = false;
    bool stalled_ = false;
    X11Setup setup_;
    std::uint32_t sent_ = 0;           // sequence of the last request queued
    std::uint32_t read_ = 0;           // sequence of the last packet read
    std::uint32_t lastWithReply_ = 0;  // of the last request that has a reply
    std::uint32_t idsUsed_ = 0;
    std::chrono::milliseconds silence_{3000};
    X11Bytes out_;                     // queued requests
    X11Bytes in_;                      // read, not yet a whole packet
    std::size_t inStart_ = 0;
    X11Bytes large_;                   // a large packet, read straight into its own buffer
    std::size_t largeHave_ = 0;
    struct Awaited {
        std::uint32_t sequence;
        bool wanted;  // false for the requests sent only to keep the sequence unambiguous
    };
    std::deque<Awaited> awaited_;
    struct Answered {
        std::uint32_t sequence;
        bool failed;
        X11Reply reply;
    };
    std::deque<Answered> answered_;
    std::deque<X11Event> events_;
};

}  // namespace Posix
}  // namespace Platform
