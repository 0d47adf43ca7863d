#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/posix/x11/clipboard.h"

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
// descriptor; libxcb's own blocking calls are not used after the setup, and
// the setup itself is exchanged here before libxcb takes the connection.
class X11Connection {
public:
    X11Connection(const char* display, const X11WaitLimits& limits);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    X11ConnectError Error() const { return error_; }
    xcb_connection_t* Get() const { return connection_; }
    const xcb_screen_t* Screen() const { return screen_; }
    // Why the connection failed, in the system's or the server's words
    // ("Connection refused"); empty when it did not.
    const std::string& Reason() const { return reason_; }
    bool Broken() const;  // the server went away, or a limit ran out
    X11Expiry Expired() const { return expired_; }

    // The reply to a request, or nullptr when the server sent an error, went
    // away or a limit ran out. The caller frees it.
    void* Reply(unsigned int sequence);
    template <typename Cookie>
    void* Reply(Cookie cookie) {
        return Reply(cookie.sequence);
    }
    // The next event; nullptr when the connection broke or a limit ran out.
    xcb_generic_event_t* NextEvent();
    // Waits until the server has handled everything sent so far.
    bool Sync();
    // Starts the overall limit again, for a long-lived connection whose
    // waits each have their own (the clipboard's owner, between requests).
    void Restart() { end_ = Clock::now() + limits_.overall; }
    // Waits from now on keep to these limits.
    void Limit(const X11WaitLimits& limits) {
        limits_ = limits;
        Restart();
    }
    // Closes this process's descriptor without a word to the server, for a
    // connection that a forked process has taken over.
    void Abandon();

private:
    // Waits for data from the server; false when a limit ran out first.
    bool AwaitData(Clock::time_point waitStarted);

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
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
    xcb_atom_t atom[kCount] = {};
};

// Asks for them and waits (one round trip, with whatever else was asked for
// in between); false when any is missing.
bool InternClipboardAtoms(X11Connection& x, const char* selection, ClipboardAtoms& out);

// The connection of the run's last read, kept for a write that follows: the
// owner the write forks takes the selection on it instead of connecting
// again, with the atoms the read learnt and the server's time it last saw.
struct KeptX11Connection {
    std::unique_ptr<X11Connection> x;  // null when none was kept for the display
    xcb_window_t window = XCB_WINDOW_NONE;  // the read's
    std::string selection;
    ClipboardAtoms atoms;
    xcb_timestamp_t time = XCB_CURRENT_TIME;  // none seen
};
void KeepX11Connection(const char* display, KeptX11Connection kept);
KeptX11Connection TakeX11Connection(const char* display);

// Asks for count atoms; TakeAtoms then waits for them (one round trip, with
// whatever else was asked for in between), false when any is missing.
std::vector<xcb_intern_atom_cookie_t> AskForAtoms(xcb_connection_t* connection,
                                                  const char* const* names, std::size_t count);
bool TakeAtoms(X11Connection& x, const std::vector<xcb_intern_atom_cookie_t>& asked,
               xcb_atom_t* atoms);

// Waits for the next event that `wanted` accepts, dropping the others;
// nullptr when the connection broke or a limit ran out first. The caller
// frees the event.
template <typename Wanted>
xcb_generic_event_t* WaitForEvent(X11Connection& x, Wanted wanted) {
    for (;;) {
        xcb_generic_event_t* event = x.NextEvent();
        if (event == nullptr || wanted(event)) {
            return event;
        }
        std::free(event);
    }
}

}  // namespace Posix
}  // namespace Platform
