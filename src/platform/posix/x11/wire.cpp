#include "platform/posix/x11/wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace Platform {
namespace Posix {

namespace {

using Clock = X11Wire::Clock;

// The largest reply taken: beyond it a length is garbled, or asks for more
// memory than any clipboard read may use.
constexpr std::size_t kLargestReply = std::size_t{1} << 30;
// A request with a reply goes out at least this often, so that the 16-bit
// sequence of what comes back is never ambiguous.
constexpr std::uint32_t kRepliesAtLeastEvery = 0xFF00;
constexpr std::uint8_t kKeymapNotify = 11;  // the one event without a sequence
constexpr std::uint8_t kGenericEvent = 35;  // an event with a length of its own
constexpr std::uint32_t kEventMaskBit = 0x800;  // CreateWindow's and ChangeWindowAttributes'
// Data this large is sent from where it lies, and a packet this large read
// into a buffer of its own, rather than copied on the way.
constexpr std::size_t kLarge = 64 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;

std::uint16_t Load16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}
std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}
void Store16(std::uint8_t* at, std::uint16_t value) {
    std::memcpy(at, &value, 2);
}
void Store32(std::uint8_t* at, std::uint32_t value) {
    std::memcpy(at, &value, 4);
}

std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (left >= INT_MAX ? INT_MAX : static_cast<int>(left) + 1);
}

// The server's words, on one line.
std::string Words(const std::uint8_t* bytes, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

}  // namespace

std::uint32_t X11Event::Card32(std::size_t at) const {
    return at + 4 <= sizeof bytes ? Load32(bytes + at) : 0;
}

std::uint32_t X11Reply::Card32(std::size_t at) const {
    return at + 4 <= bytes.size() ? Load32(bytes.data() + at) : 0;
}

bool ParsePropertyReply(const X11Reply& reply, X11PropertyValue& out) {
    const X11Bytes& b = reply.bytes;
    if (b.size() < 32) {
        return false;
    }
    out.format = b[1];
    out.type = Load32(&b[8]);
    out.bytesAfter = Load32(&b[12]);
    const std::uint64_t units = Load32(&b[16]);
    if (out.format != 0 && out.format != 8 && out.format != 16 && out.format != 32) {
        return false;
    }
    const std::uint64_t size = units * (out.format / 8);
    if ((out.format == 0 && units != 0) || size > b.size() - 32) {
        return false;
    }
    out.data = reinterpret_cast<const char*>(b.data() + 32);
    out.size = static_cast<std::size_t>(size);
    return true;
}

bool ParseAtomNameReply(const X11Reply& reply, std::string& name) {
    const X11Bytes& b = reply.bytes;
    if (b.size() < 32 || Load16(&b[8]) > b.size() - 32) {
        return false;
    }
    name.assign(reinterpret_cast<const char*>(b.data() + 32), Load16(&b[8]));
    return true;
}

std::size_t SetupReplySize(const std::uint8_t* head) {
    return 8 + std::size_t{Load16(head + 6)} * 4;
}

X11SetupStatus ParseSetupReply(const std::uint8_t* bytes, std::size_t size, X11Setup& out,
                               std::string& reason) {
    if (size < 8 || SetupReplySize(bytes) != size) {
        return X11SetupStatus::Garbled;
    }
    switch (bytes[0]) {
        case 0:  // Failed: a reason of the length its second byte gives
            reason = Words(bytes + 8, std::min<std::size_t>(bytes[1], size - 8));
            return X11SetupStatus::Refused;
        case 2:  // Authenticate: the rest is the reason
            reason = Words(bytes + 8, size - 8);
            return X11SetupStatus::Refused;
        case 1:
            break;
        default:
            return X11SetupStatus::Garbled;
    }
    if (size < 40) {
        return X11SetupStatus::Garbled;
    }
    out = X11Setup();
    out.idBase = Load32(bytes + 12);
    out.idMask = Load32(bytes + 16);
    out.maximumRequestBytes = std::size_t{Load16(bytes + 26)} * 4;
    const std::size_t screens = bytes[28];
    const std::size_t formats = bytes[29];
    std::size_t at = 40 + Padded(Load16(bytes + 24)) + 8 * formats;
    for (std::size_t i = 0; i < screens; ++i) {
        if (at > size || size - at < 40) {
            return X11SetupStatus::Garbled;
        }
        out.roots.push_back(Load32(bytes + at));
        const std::size_t depths = bytes[at + 39];
        at += 40;
        for (std::size_t d = 0; d < depths; ++d) {
            if (size - at < 8) {
                return X11SetupStatus::Garbled;
            }
            const std::size_t visuals = Load16(bytes + at + 2);
            at += 8;
            if ((size - at) / 24 < visuals) {
                return X11SetupStatus::Garbled;
            }
            at += 24 * visuals;
        }
    }
    // The core protocol promises requests of 4096 bytes; a range of ids is needed.
    if (at > size || out.idMask == 0 || out.maximumRequestBytes < 4096) {
        return X11SetupStatus::Garbled;
    }
    return X11SetupStatus::Accepted;
}

X11Wire::X11Wire(int fd) : fd_(fd) {}

X11Wire::~X11Wire() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

X11Wire::SetupOutcome X11Wire::Setup(const std::string& authName, const std::string& authData,
                                     Clock::time_point deadline, std::string& reason) {
    std::vector<std::uint8_t> request(12 + Padded(authName.size()) + Padded(authData.size()));
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    request[0] = first == 1 ? 'l' : 'B';  // the host's byte order, used both ways
    Store16(&request[2], 11);
    Store16(&request[4], 0);
    Store16(&request[6], static_cast<std::uint16_t>(authName.size()));
    Store16(&request[8], static_cast<std::uint16_t>(authData.size()));
    std::memcpy(&request[12], authName.data(), authName.size());
    std::memcpy(&request[12 + Padded(authName.size())], authData.data(), authData.size());
    // Requests queued already go with it: the server takes them once it has
    // accepted the connection, which spares a round trip.
    request.insert(request.end(), out_.begin(), out_.end());
    out_.clear();

    std::size_t done = 0;
    std::vector<std::uint8_t> reply(8);
    std::size_t got = 0;
    for (;;) {
        const bool writing = done < request.size();
        if (writing) {
            const ssize_t n =
                ::send(fd_, request.data() + done, request.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Fail();
                return SetupOutcome::Lost;
            }
        } else {
            const ssize_t n = ::read(fd_, reply.data() + got, reply.size() - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (got == 8 && reply.size() == 8) {
                    reply.resize(SetupReplySize(reply.data()));
                }
                if (got == reply.size()) {
                    break;
                }
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                Fail();
                return SetupOutcome::Lost;
            }
        }
        pollfd ready{fd_, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        const int left = MillisecondsUntil(deadline);
        const int polled = left > 0 ? ::poll(&ready, 1, left) : 0;
        if (polled == 0 || (polled < 0 && errno != EINTR)) {
            Fail();
            return polled == 0 ? SetupOutcome::TimedOut : SetupOutcome::Lost;
        }
    }
    switch (ParseSetupReply(reply.data(), reply.size(), setup_, reason)) {
        case X11SetupStatus::Accepted:
            return SetupOutcome::Accepted;
        case X11SetupStatus::Refused:
            Fail();
            return SetupOutcome::Refused;
        case X11SetupStatus::Garbled:
            break;
    }
    Fail();
    return SetupOutcome::Lost;
}

XId X11Wire::GenerateId() {
    const std::uint32_t mask = setup_.idMask;
    const std::uint64_t step = mask & (~mask + 1);  // the mask's lowest bit
    const std::uint64_t value = step * (std::uint64_t{idsUsed_} + 1);
    if (step == 0 || value > mask) {
        return 0;
    }
    ++idsUsed_;
    return setup_.idBase | static_cast<std::uint32_t>(value);
}

std::uint8_t* X11Wire::Begin(std::uint8_t opcode, std::uint8_t data, std::size_t words,
                             bool hasReply, std::size_t queued) {
    if (!hasReply && sent_ - lastWithReply_ >= kRepliesAtLeastEvery) {
        GetInputFocus();
        awaited_.back().wanted = false;
    }
    // Requests queued before the set-up (which knows the limit) are small.
    if (setup_.maximumRequestBytes != 0 && words * 4 > setup_.maximumRequestBytes) {
        Fail();  // the server would close the connection for it
    }
    ++sent_;
    if (hasReply) {
        lastWithReply_ = sent_;
        awaited_.push_back(Awaited{sent_, true});
    }
    const std::size_t at = out_.size();
    out_.resize(at + (queued != 0 ? queued : words * 4));
    std::memset(&out_[at], 0, out_.size() - at);
    auto* request = reinterpret_cast<std::uint8_t*>(&out_[at]);
    request[0] = opcode;
    request[1] = data;
    Store16(request + 2, static_cast<std::uint16_t>(words));
    return request;
}

void X11Wire::CreateWindow(XId window, XId parent, std::uint32_t eventMask) {
    std::uint8_t* r = Begin(1, 0, 9, false);  // depth: the parent's
    Store32(r + 4, window);
    Store32(r + 8, parent);
    Store16(r + 16, 1);  // width
    Store16(r + 18, 1);  // height
    Store16(r + 22, 2);  // InputOnly; position, border and visual are 0: the parent's
    Store32(r + 28, kEventMaskBit);
    Store32(r + 32, eventMask);
}

void X11Wire::ChangeWindowEvents(XId window, std::uint32_t eventMask) {
    std::uint8_t* r = Begin(2, 0, 4, false);
    Store32(r + 4, window);
    Store32(r + 8, kEventMaskBit);
    Store32(r + 12, eventMask);
}

void X11Wire::DestroyWindow(XId window) {
    Store32(Begin(4, 0, 2, false) + 4, window);
}

std::uint32_t X11Wire::InternAtom(const char* name) {
    const std::size_t length = std::min<std::size_t>(std::strlen(name), 0xFFFF);
    std::uint8_t* r = Begin(16, 0, 2 + Padded(length) / 4, true);
    Store16(r + 4, static_cast<std::uint16_t>(length));
    std::memcpy(r + 8, name, length);
    return sent_;
}

std::uint32_t X11Wire::GetAtomName(XId atom) {
    Store32(Begin(17, 0, 2, true) + 4, atom);
    return sent_;
}

void X11Wire::ChangeProperty(std::uint8_t mode, XId window, XId property, XId type,
                             std::uint8_t format, const void* data, std::size_t count) {
    const std::size_t bytes = count * (format / 8);
    const bool direct = bytes >= kLarge;
    std::uint8_t* r = Begin(18, mode, 6 + Padded(bytes) / 4, false, direct ? 24 : 0);
    Store32(r + 4, window);
    Store32(r + 8, property);
    Store32(r + 12, type);
    r[16] = format;
    Store32(r + 20, static_cast<std::uint32_t>(count));
    if (!direct) {
        if (bytes > 0) {
            std::memcpy(r + 24, data, bytes);
        }
        return;
    }
    // What is queued goes first, then the data, then its padding.
    const char padding[4] = {};
    if (Flush()) {
        Send(static_cast<const char*>(data), bytes);
        Send(padding, Padded(bytes) - bytes);
    }
}

void X11Wire::DeleteProperty(XId window, XId property) {
    std::uint8_t* r = Begin(19, 0, 3, false);
    Store32(r + 4, window);
    Store32(r + 8, property);
}

std::uint32_t X11Wire::GetProperty(bool remove, XId window, XId property, XId type,
                                   std::uint32_t offset, std::uint32_t length) {
    std::uint8_t* r = Begin(20, remove ? 1 : 0, 6, true);
    Store32(r + 4, window);
    Store32(r + 8, property);
    Store32(r + 12, type);
    Store32(r + 16, offset);
    Store32(r + 20, length);
    return sent_;
}

void X11Wire::SetSelectionOwner(XId owner, XId selection, XId time) {
    std::uint8_t* r = Begin(22, 0, 4, false);
    Store32(r + 4, owner);
    Store32(r + 8, selection);
    Store32(r + 12, time);
}

std::uint32_t X11Wire::GetSelectionOwner(XId selection) {
    Store32(Begin(23, 0, 2, true) + 4, selection);
    return sent_;
}

void X11Wire::ConvertSelection(XId requestor, XId selection, XId target, XId property,
                               XId time) {
    std::uint8_t* r = Begin(24, 0, 6, false);
    Store32(r + 4, requestor);
    Store32(r + 8, selection);
    Store32(r + 12, target);
    Store32(r + 16, property);
    Store32(r + 20, time);
}

void X11Wire::SendEvent(XId destination, std::uint32_t eventMask, const X11Event& event) {
    std::uint8_t* r = Begin(25, 0, 11, false);
    Store32(r + 4, destination);
    Store32(r + 8, eventMask);
    std::memcpy(r + 12, event.bytes, sizeof event.bytes);
}

std::uint32_t X11Wire::GetInputFocus() {
    Begin(43, 0, 1, true);
    return sent_;
}

bool X11Wire::Flush() {
    const bool sent = Send(reinterpret_cast<const char*>(out_.data()), out_.size());
    out_.clear();
    return sent;
}

bool X11Wire::Send(const char* bytes, std::size_t size) {
    std::size_t done = 0;
    Clock::time_point progress = Clock::now();
    while (!error_ && done < size) {
        const ssize_t n = ::send(fd_, bytes + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            progress = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            Fail();
            break;
        }
        pollfd ready{fd_, POLLOUT | POLLIN, 0};
        const int left = MillisecondsUntil(progress + silence_);
        const int polled = left > 0 ? ::poll(&ready, 1, left) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            stalled_ = polled == 0;
            Fail();  // half a request may have gone: nothing more can follow it
            break;
        }
        if ((ready.revents & POLLIN) != 0 && ReadReady()) {
            progress = Clock::now();
        }
    }
    return !error_;
}

std::size_t X11Wire::PacketSize(const std::uint8_t* head) {
    if (head[0] != X11Proto::kReply && (head[0] & 0x7F) != kGenericEvent) {
        return 32;
    }
    const std::uint64_t whole = 32 + std::uint64_t{Load32(head + 4)} * 4;
    if (whole > kLargestReply) {
        Fail();
        return 0;
    }
    return static_cast<std::size_t>(whole);
}

bool X11Wire::ReadReady() {
    while (!error_) {
        std::size_t held = in_.size() - inStart_;
        // A large packet, once its head is in, is read into a buffer of its own.
        if (largeHave_ == 0 && held >= 8) {
            const std::size_t whole = PacketSize(&in_[inStart_]);
            if (whole == 0) {
                return false;
            }
            if (whole >= kLarge && held < whole) {
                large_.resize(whole);
                std::memcpy(large_.data(), &in_[inStart_], held);
                largeHave_ = held;
                in_.clear();
                inStart_ = held = 0;
            }
        }
        std::uint8_t* into;
        std::size_t room;
        if (largeHave_ > 0) {
            into = large_.data() + largeHave_;
            room = large_.size() - largeHave_;
        } else {
            if (inStart_ > 0) {
                std::memmove(in_.data(), in_.data() + inStart_, held);
                inStart_ = 0;
            }
            in_.resize(held + kReadChunk);
            into = in_.data() + held;
            room = kReadChunk;
        }
        const ssize_t n = ::read(fd_, into, room);
        if (largeHave_ == 0) {
            in_.resize(held + (n > 0 ? static_cast<std::size_t>(n) : 0));
        }
        if (n == 0) {
            Fail();
            return false;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            Fail();
            return false;
        }
        if (largeHave_ > 0) {
            largeHave_ += static_cast<std::size_t>(n);
            if (largeHave_ == large_.size()) {
                largeHave_ = 0;
                X11Bytes packet = std::move(large_);
                large_ = X11Bytes();
                Route(packet.data(), packet.size(), &packet);
            }
        } else if (!Take(nullptr, 0)) {
            return false;
        }
        if (static_cast<std::size_t>(n) < room) {
            return true;  // the socket is empty: spare the call that would say so
        }
    }
    return false;
}

// Routes the whole packets read so far (and `bytes`, handed over by another
// process, before them).
bool X11Wire::Take(const std::uint8_t* bytes, std::size_t size) {
    if (size > 0) {
        in_.insert(in_.begin() + static_cast<std::ptrdiff_t>(inStart_), bytes, bytes + size);
    }
    while (!error_ && in_.size() - inStart_ >= 32) {
        const std::uint8_t* packet = &in_[inStart_];
        const std::size_t length = PacketSize(packet);
        if (length == 0 || in_.size() - inStart_ < length) {
            break;
        }
        Route(packet, length);
        inStart_ += length;
    }
    if (inStart_ == in_.size()) {
        in_.clear();
        inStart_ = 0;
    }
    return !error_;
}

void X11Wire::Route(const std::uint8_t* packet, std::size_t size, X11Bytes* owned) {
    const std::uint8_t type = packet[0] & 0x7F;
    if (type != kKeymapNotify) {
        // Sequences only grow, by less than 2^16 between two packets.
        read_ += static_cast<std::uint16_t>(Load16(packet + 2) - static_cast<std::uint16_t>(read_));
    }
    const bool reply = packet[0] == X11Proto::kReply;
    if (!reply && type != X11Proto::kError) {
        X11Event event;
        std::memcpy(event.bytes, packet, sizeof event.bytes);
        events_.push_back(event);
        return;
    }
    // Requests before this one that still await an answer will get none.
    while (!awaited_.empty() && static_cast<std::int32_t>(awaited_.front().sequence - read_) < 0) {
        if (awaited_.front().wanted) {
            answered_.push_back(Answered{awaited_.front().sequence, true, X11Reply()});
        }
        awaited_.pop_front();
    }
    if (!awaited_.empty() && awaited_.front().sequence == read_) {
        if (awaited_.front().wanted) {
            Answered answer{read_, !reply, X11Reply()};
            if (owned != nullptr) {
                answer.reply.bytes = std::move(*owned);
            } else {
                answer.reply.bytes.assign(packet, packet + size);
            }
            answered_.push_back(std::move(answer));
        }
        awaited_.pop_front();
        return;
    }
    if (!reply) {
        // The error of a request without a reply: it comes among the events.
        X11Event event;
        std::memcpy(event.bytes, packet, sizeof event.bytes);
        events_.push_back(event);
    }
}

X11Wire::Answer X11Wire::TakeReply(std::uint32_t sequence, X11Reply& out) {
    for (auto it = answered_.begin(); it != answered_.end(); ++it) {
        if (it->sequence == sequence) {
            const bool failed = it->failed;
            out = std::move(it->reply);
            answered_.erase(it);
            return failed ? Answer::Failed : Answer::Reply;
        }
    }
    if (error_) {
        return Answer::Failed;
    }
    for (const Awaited& awaited : awaited_) {
        if (awaited.sequence == sequence && awaited.wanted) {
            return Answer::Pending;
        }
    }
    return Answer::Failed;
}

bool X11Wire::TakeEvent(X11Event& out) {
    if (events_.empty()) {
        return false;
    }
    out = events_.front();
    events_.pop_front();
    return true;
}

X11WireState X11Wire::State() const {
    X11WireState state;
    state.sent = sent_;
    state.read = read_;
    state.lastWithReply = lastWithReply_;
    state.idsUsed = idsUsed_;
    state.events.assign(events_.begin(), events_.end());
    state.unread.append(reinterpret_cast<const char*>(large_.data()), largeHave_);
    state.unread.append(reinterpret_cast<const char*>(in_.data()) + inStart_,
                        in_.size() - inStart_);
    return state;
}

void X11Wire::Resume(const X11WireState& state) {
    sent_ = state.sent;
    read_ = state.read;
    lastWithReply_ = state.lastWithReply;
    idsUsed_ = state.idsUsed;
    awaited_.clear();
    answered_.clear();
    events_.assign(state.events.begin(), state.events.end());
    in_.clear();
    inStart_ = 0;
    large_.clear();
    largeHave_ = 0;
    Take(reinterpret_cast<const std::uint8_t*>(state.unread.data()), state.unread.size());
}

}  // namespace Posix
}  // namespace Platform
