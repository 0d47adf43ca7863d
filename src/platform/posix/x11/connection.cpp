#include "platform/posix/x11/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Platform {
namespace Posix {

namespace {

constexpr std::uint16_t kFamilyInternet = 0;
constexpr std::uint16_t kFamilyInternet6 = 6;
constexpr std::uint16_t kFamilyLocal = 256;
constexpr std::uint16_t kFamilyWild = 65535;
constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";

bool ParseNumber(const std::string& digits, int& out) {
    if (digits.empty() || digits.size() > 6) {
        return false;
    }
    out = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        out = out * 10 + (c - '0');
    }
    return true;
}

// "display[.screen]"
bool ParseDisplayNumber(const std::string& text, X11Address& out) {
    const std::size_t dot = text.find('.');
    out.screen = 0;
    if (dot != std::string::npos && !ParseNumber(text.substr(dot + 1), out.screen)) {
        return false;
    }
    return ParseNumber(text.substr(0, dot), out.display);
}

int RemainingMilliseconds(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
}

struct SocketResult {
    int fd = -1;
    X11ConnectError error = X11ConnectError::NoServer;
    int systemError = 0;  // errno of the failure
};

// A non-blocking connect that gives up at the deadline: a server whose
// listening queue is full, or a host that drops packets, must not hang us.
SocketResult ConnectBefore(int domain, const sockaddr* address, socklen_t size,
                           Clock::time_point deadline) {
    SocketResult result;
    for (;;) {
        const int fd = ::socket(domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            result.systemError = errno;
            return result;
        }
        if (::connect(fd, address, size) == 0) {
            result.fd = fd;
            result.error = X11ConnectError::None;
            return result;
        }
        const int error = errno;
        if (error == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            int soError = 0;
            socklen_t soSize = sizeof soError;
            if (::poll(&entry, 1, RemainingMilliseconds(deadline)) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &soSize) == 0 && soError == 0) {
                result.fd = fd;
                result.error = X11ConnectError::None;
                return result;
            }
            ::close(fd);
            result.error = Clock::now() >= deadline ? X11ConnectError::TimedOut
                                                    : X11ConnectError::NoServer;
            result.systemError = result.error == X11ConnectError::TimedOut ? ETIMEDOUT : soError;
            return result;
        }
        ::close(fd);
        // A local server's queue is full: it may be stopped, or just busy.
        if ((error == EAGAIN || error == EINTR) && Clock::now() < deadline) {
            ::usleep(5000);
            continue;
        }
        result.error =
            error == EAGAIN ? X11ConnectError::TimedOut : X11ConnectError::NoServer;
        result.systemError = error;
        return result;
    }
}

SocketResult ConnectUnix(const std::string& path, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        SocketResult failed;
        failed.systemError = ENAMETOOLONG;
        return failed;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                               (abstract ? 0 : 1));
    return ConnectBefore(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size, deadline);
}

struct Peer {
    std::uint16_t family = kFamilyLocal;
    std::string address;  // host name for local peers, else the address bytes
};

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) != 0;
    }
    return false;
}

// The cookie of a TCP server is filed under its address, except that a
// server on this machine is filed as local, as the X tools write it.
Peer PeerOf(const sockaddr* address) {
    Peer peer;
    if (IsLoopback(address)) {
        peer.address = HostName();
        return peer;
    }
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        peer.family = kFamilyInternet;
        peer.address.assign(reinterpret_cast<const char*>(&v4->sin_addr), 4);
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            peer.family = kFamilyInternet;
            peer.address.assign(reinterpret_cast<const char*>(&v6->sin6_addr) + 12, 4);
        } else {
            peer.family = kFamilyInternet6;
            peer.address.assign(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
        }
    }
    return peer;
}

SocketResult ConnectTcp(const X11Address& where, Clock::time_point deadline, Peer& peer) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(6000 + where.display);
    const std::string host = where.host.empty() ? "localhost" : where.host;
    const int lookup = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (lookup != 0) {
        SocketResult failed;
        failed.systemError = lookup == EAI_SYSTEM ? errno : EHOSTUNREACH;
        return failed;
    }
    SocketResult result;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        result = ConnectBefore(entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline);
        if (result.fd >= 0) {
            const int on = 1;
            ::setsockopt(result.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            peer = PeerOf(entry->ai_addr);
            break;
        }
        if (result.error == X11ConnectError::TimedOut) {
            break;
        }
    }
    ::freeaddrinfo(found);
    return result;
}

SocketResult OpenSocket(const X11Address& where, Clock::time_point deadline, Peer& peer) {
    peer = Peer{};
    switch (where.kind) {
        case X11Address::Kind::Path:
            peer.address = HostName();
            return ConnectUnix(where.host, false, deadline);
        case X11Address::Kind::Tcp:
            return ConnectTcp(where, deadline, peer);
        case X11Address::Kind::Local:
            break;
    }
    peer.address = HostName();
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(where.display);
    // Servers on Linux listen in the abstract namespace too; it cannot be
    // faked by a stale file in /tmp.
    SocketResult result = ConnectUnix(path, true, deadline);
    if (result.fd < 0 && result.error != X11ConnectError::TimedOut) {
        result = ConnectUnix(path, false, deadline);
    }
    return result;
}

std::string ReadAuthority() {
    std::string path;
    if (const char* file = std::getenv("XAUTHORITY"); file != nullptr && *file != '\0') {
        path = file;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        path = std::string(home) + "/.Xauthority";
    } else {
        return std::string();
    }
    // Read with the system's calls: the C++ streams would bring their
    // locale machinery into the program, set up at every start.
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

bool ParseX11Display(const char* value, X11Address& out) {
    out = X11Address{};
    if (value == nullptr || *value == '\0') {
        return false;
    }
    std::string text = value;
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || !ParseDisplayNumber(text.substr(colon + 1), out)) {
        return false;
    }
    std::string host = text.substr(0, colon);
    if (!host.empty() && host[0] == '/') {
        out.kind = X11Address::Kind::Path;
        out.host = host;
        return true;
    }
    std::string protocol;
    if (const std::size_t slash = host.find('/'); slash != std::string::npos) {
        protocol = host.substr(0, slash);
        host.erase(0, slash + 1);
    }
    if (!host.empty() && host.back() == ':') {
        return false;  // DECnet's "host::0"
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (protocol == "unix" || (protocol.empty() && (host.empty() || host == "unix"))) {
        out.kind = X11Address::Kind::Local;
        return true;
    }
    if (!protocol.empty() && protocol != "tcp" && protocol != "inet" && protocol != "inet6") {
        return false;
    }
    out.kind = X11Address::Kind::Tcp;
    out.host = host;
    return true;
}

bool FindX11Cookie(const std::string& authority, std::uint16_t family, const std::string& address,
                   int display, std::string& cookie) {
    const std::string number = std::to_string(display);
    std::size_t at = 0;
    auto read16 = [&](std::uint16_t& value) {
        if (authority.size() - at < 2) {
            return false;
        }
        value = static_cast<std::uint16_t>(static_cast<unsigned char>(authority[at]) << 8 |
                                           static_cast<unsigned char>(authority[at + 1]));
        at += 2;
        return true;
    };
    auto readField = [&](std::string& field) {
        std::uint16_t size = 0;
        if (!read16(size) || authority.size() - at < size) {
            return false;
        }
        field.assign(authority, at, size);
        at += size;
        return true;
    };
    while (at < authority.size()) {
        std::uint16_t entryFamily = 0;
        std::string entryAddress, entryNumber, name, data;
        if (!read16(entryFamily) || !readField(entryAddress) || !readField(entryNumber) ||
            !readField(name) || !readField(data)) {
            return false;
        }
        const bool addressMatches =
            entryFamily == kFamilyWild || (entryFamily == family && entryAddress == address);
        if (addressMatches && (entryNumber.empty() || entryNumber == number) &&
            name == kCookieName) {
            cookie = data;
            return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> AskForAtoms(X11Wire& wire, const char* const* names,
                                       std::size_t count) {
    std::vector<std::uint32_t> asked(count);
    for (std::size_t i = 0; i < count; ++i) {
        asked[i] = wire.InternAtom(names[i]);
    }
    return asked;
}

bool TakeAtoms(X11Connection& x, const std::vector<std::uint32_t>& asked, XId* atoms) {
    bool all = true;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        X11Reply reply;
        const bool got = x.Reply(asked[i], reply);
        atoms[i] = got ? reply.Card32(8) : X11Proto::kNone;
        all = all && got && atoms[i] != X11Proto::kNone;
    }
    return all;
}

namespace {

std::vector<std::uint32_t> AskForClipboardAtoms(X11Wire& wire, const char* selection) {
    const char* const kNames[ClipboardAtoms::kCount] = {
        selection,       "TARGETS",          "TIMESTAMP",  "UTF8_STRING", "text/plain;charset=utf-8",
        "TEXT",          "INCR",             "MULTIPLE",   "ATOM_PAIR",   "_NET_WM_PID",
        kSecretMarkName, "QUILLORY_TARGETS", "QUILLORY_TEXT"};
    return AskForAtoms(wire, kNames, ClipboardAtoms::kCount);
}

}  // namespace

bool InternClipboardAtoms(X11Connection& x, const char* selection, ClipboardAtoms& out) {
    std::vector<std::uint32_t> asked = x.TakeEarlyAtoms(selection);
    if (asked.empty()) {
        asked = AskForClipboardAtoms(x.Get(), selection);
    }
    return TakeAtoms(x, asked, out.atom);
}

std::vector<std::uint32_t> X11Connection::TakeEarlyAtoms(const char* selection) {
    std::vector<std::uint32_t> asked;
    if (selection != nullptr && earlySelection_ == selection) {
        asked.swap(earlyAtoms_);
    }
    earlyAtoms_.clear();
    return asked;
}

X11Connection::X11Connection(const char* display, const X11WaitLimits& limits,
                             const char* selection)
    : limits_(limits), end_(Clock::now() + limits.overall) {
    const Clock::time_point deadline = std::min(Clock::now() + limits.silence, end_);
    X11Address where;
    if (!ParseX11Display(display, where)) {
        reason_ = "not a display name";
        return;
    }
    Peer peer;
    const SocketResult opened = OpenSocket(where, deadline, peer);
    if (opened.fd < 0) {
        error_ = opened.error;
        reason_ = std::strerror(opened.systemError != 0 ? opened.systemError : ECONNREFUSED);
        return;
    }
    wire_ = std::make_unique<X11Wire>(opened.fd);
    wire_->SetSilence(limits_.silence);
    if (selection != nullptr) {
        earlySelection_ = selection;
        earlyAtoms_ = AskForClipboardAtoms(*wire_, selection);
    }
    std::string cookie;
    const bool haveCookie =
        FindX11Cookie(ReadAuthority(), peer.family, peer.address, where.display, cookie);
    std::string serverSaid;
    switch (wire_->Setup(haveCookie ? std::string(kCookieName) : std::string(),
                         haveCookie ? cookie : std::string(), deadline, serverSaid)) {
        case X11Wire::SetupOutcome::Accepted:
            break;
        case X11Wire::SetupOutcome::TimedOut:
            expired_ = X11Expiry::Silence;
            error_ = X11ConnectError::TimedOut;
            reason_ = "it did not answer";
            return;
        case X11Wire::SetupOutcome::Refused:
        case X11Wire::SetupOutcome::Lost:
            reason_ = serverSaid.empty() ? std::string("the server refused") : serverSaid;
            return;
    }
    const std::vector<XId>& roots = wire_->Info().roots;
    if (roots.empty()) {
        reason_ = "the server has no screen";
        return;
    }
    root_ = roots[std::min<std::size_t>(static_cast<std::size_t>(where.screen), roots.size() - 1)];
    error_ = X11ConnectError::None;
}

namespace {

struct KeptSlot {
    std::string display;
    KeptX11Connection kept;
};

KeptSlot& Kept() {
    static KeptSlot slot;
    return slot;
}

}  // namespace

void KeepX11Connection(const char* display, KeptX11Connection kept) {
    KeptSlot& slot = Kept();
    slot.kept = std::move(kept);
    slot.display = display != nullptr ? display : "";
}

KeptX11Connection TakeX11Connection(const char* display) {
    KeptSlot& slot = Kept();
    KeptX11Connection kept = std::move(slot.kept);
    slot.kept = KeptX11Connection();
    if (kept.x != nullptr && (display == nullptr || slot.display != display || kept.x->Broken())) {
        kept = KeptX11Connection();
    }
    return kept;
}

bool X11Connection::Broken() const {
    return wire_ == nullptr || error_ != X11ConnectError::None || expired_ != X11Expiry::None ||
           wire_->HasError();
}

bool X11Connection::AwaitData(Clock::time_point waitStarted) {
    for (;;) {
        const Clock::time_point silent = waitStarted + limits_.silence;
        const Clock::time_point until = std::min(silent, end_);
        const int left = RemainingMilliseconds(until);
        pollfd ready{wire_->Fd(), POLLIN, 0};
        const int polled = left > 0 ? ::poll(&ready, 1, left) : 0;
        if (polled > 0) {
            return wire_->ReadReady();
        }
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0 || Clock::now() >= until) {
            expired_ = end_ <= silent ? X11Expiry::Overall : X11Expiry::Silence;
            return false;
        }
    }
}

bool X11Connection::Flush() {
    if (Broken()) {
        return false;
    }
    if (!wire_->Flush()) {
        if (wire_->Stalled()) {
            expired_ = Clock::now() >= end_ ? X11Expiry::Overall : X11Expiry::Silence;
        }
        return false;
    }
    return true;
}

bool X11Connection::Reply(std::uint32_t sequence, X11Reply& out) {
    if (!Flush()) {
        return false;
    }
    Clock::time_point progress = Clock::now();
    for (;;) {
        switch (wire_->TakeReply(sequence, out)) {
            case X11Wire::Answer::Reply:
                return true;
            case X11Wire::Answer::Failed:
                return false;
            case X11Wire::Answer::Pending:
                break;
        }
        if (!AwaitData(progress)) {
            return false;
        }
        progress = Clock::now();
    }
}

bool X11Connection::NextEvent(X11Event& out) {
    if (!Flush()) {
        return false;
    }
    Clock::time_point progress = Clock::now();
    for (;;) {
        if (wire_->TakeEvent(out)) {
            return true;
        }
        if (wire_->HasError() || !AwaitData(progress)) {
            return false;
        }
        progress = Clock::now();
    }
}

bool X11Connection::Sync() {
    X11Reply reply;
    return Reply(wire_->GetInputFocus(), reply);
}

}  // namespace Posix
}  // namespace Platform
