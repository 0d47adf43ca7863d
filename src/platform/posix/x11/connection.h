#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/x11/clipboard.h"
#include "platform/posix/x11/wire.h"

namespace Platform {
namespace Posix {

using Clock = std::chrono::steady_clock;

// Where a DISPLAY value says the X server listens.
struct X11Address {
    enum class Kind { Local, Tcp, Path };
    Kind kind = Kind::Local;
    std::string host;  // Tcp: name or address; Path: the socket's path
    int display = 0;
    int screen = 0;
};

// "[protocol/][host]:display[.screen]", or "/socket/path:display[.screen]".
// False when the value cannot name a server.
bool ParseX11Display(const char* value, X11Address& out);

// The MIT-MAGIC-COOKIE-1 of an Xauthority file (its bytes) for a server:
// family 256 (local, by host name), 0 (IPv4) or 6 (IPv6) with address bytes,
// and the display number; entries of family 65535 match any address.
bool FindX11Cookie(const std::string& authority, std::uint16_t family, const std::string& address,
                   int display, std::string& cookie);

enum class X11ConnectError {
    None,
    NoServer,  // nothing listens there, or the server turned us away
    TimedOut,  // it accepted the connection but did not answer in time
};

// Which limit ended a wait.
enum class X11Expiry { None, Silence, Overall };

// An X connection whose every wait keeps to its limits: a server that
// accepts and never answers, or a selection owner that is stopped or
// trickles, cannot hold the caller longer. The waits poll the connection's
// descriptor, from the set-up on.
class X11Connection {
public:
    // With a selection, the atoms of the clipboard (InternClipboardAtoms)
    // are asked for along with the set-up.
    X11Connection(const char* display, const X11WaitLimits& limits,
                  const char* selection = nullptr);
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    X11ConnectError Error() const { return error_; }
    X11Wire& Get() const { return *wire_; }
    XId Root() const { return root_; }
    // Why the connection failed, in the system's or the server's words
    // ("Connection refused"); empty when it did not.
    const std::string& Reason() const { return reason_; }
    bool Broken() const;  // the server went away, or a limit ran out
    X11Expiry Expired() const { return expired_; }

    // The reply to a request; false when the server sent an error, went
    // away or a limit ran out.
    bool Reply(std::uint32_t sequence, X11Reply& out);
    // The next event; false when the connection broke or a limit ran out.
    bool NextEvent(X11Event& out);
    // Sends what is queued; false when the connection broke or stalled.
    bool Flush();
    // Waits until the server has handled everything sent so far.
    bool Sync();
    // Starts the overall limit again, for a long-lived connection whose
    // waits each have their own (the clipboard's owner, between requests).
    void Restart() { end_ = Clock::now() + limits_.overall; }
    // The sequences of the atoms asked for along with the set-up, once, if
    // they were for this selection.
    std::vector<std::uint32_t> TakeEarlyAtoms(const char* selection);
    // Waits from now on keep to these limits.
    void Limit(const X11WaitLimits& limits) {
        limits_ = limits;
        if (wire_ != nullptr) {
            wire_->SetSilence(limits.silence);
        }
        Restart();
    }

private:
    // Waits for data from the server and takes it; false when a limit ran
    // out first or the connection broke.
    bool AwaitData(Clock::time_point waitStarted);

    std::unique_ptr<X11Wire> wire_;
    std::string earlySelection_;
    std::vector<std::uint32_t> earlyAtoms_;
    XId root_ = 0;
    X11ConnectError error_ = X11ConnectError::NoServer;
    std::string reason_;
    X11WaitLimits limits_;
    Clock::time_point end_;
    X11Expiry expired_ = X11Expiry::None;
};

// The atoms that the clipboard's reads and owners use, interned together: a
// write after a read finds them known.
struct ClipboardAtoms {
    enum {
        kSelection,  // CLIPBOARD or PRIMARY
        kTargets,
        kTimestamp,
        kUtf8String,
        kTextPlainUtf8,
        kText,
        kIncr,
        kMultiple,
        kAtomPair,
        kWmPid,
        kSecretMark,
        kTargetsProperty,  // where a read has the list of targets put
        kTextProperty,     // and the text
        kCount
    };
    XId atom[kCount] = {};
};

// Asks for them and waits (one round trip, with whatever else was asked for
// in between); false when any is missing.
bool InternClipboardAtoms(X11Connection& x, const char* selection, ClipboardAtoms& out);

// The connection of the run's last read, kept for a write that follows: the
// owner the write forks takes the selection on it instead of connecting
// again, with the atoms the read learnt and the server's time it last saw.
struct KeptX11Connection {
    std::unique_ptr<X11Connection> x;  // null when none was kept for the display
    XId window = X11Proto::kNone;  // the read's
    std::string selection;
    ClipboardAtoms atoms;
    XId time = X11Proto::kCurrentTime;  // none seen
};
void KeepX11Connection(const char* display, KeptX11Connection kept);
KeptX11Connection TakeX11Connection(const char* display);

// Asks for count atoms; TakeAtoms then waits for them (one round trip, with
// whatever else was asked for in between), false when any is missing.
std::vector<std::uint32_t> AskForAtoms(X11Wire& wire, const char* const* names,
                                       std::size_t count);
bool TakeAtoms(X11Connection& x, const std::vector<std::uint32_t>& asked, XId* atoms);

// Waits for the next event that `wanted` accepts, dropping the others; false
// when the connection broke or a limit ran out first.
template <typename Wanted>
bool WaitForEvent(X11Connection& x, X11Event& event, Wanted wanted) {
    while (x.NextEvent(event)) {
        if (wanted(event)) {
            return true;
        }
    }
    return false;
}

}  // namespace Posix
}  // namespace Platform
