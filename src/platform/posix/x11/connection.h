#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// An X connection whose waits all end at one deadline: a server that
// accepts and never answers, or a selection owner that is stopped, cannot
// hold the caller longer. A helper thread shuts the socket down when the
// deadline passes, which makes every blocked libxcb call return with an
// error; Expired() then tells a time-out from a lost server.
class X11Connection {
public:
    // watched false: only the connecting itself ends at the deadline, for a
    // caller whose own parent keeps the time (the clipboard's owner process).
    X11Connection(const char* display, Clock::time_point deadline, bool watched = true);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    X11ConnectError Error() const { return error_; }
    xcb_connection_t* Get() const { return connection_; }
    const xcb_screen_t* Screen() const { return screen_; }
    // Why the connection failed, in the system's or the server's words
    // ("Connection refused"); empty when it did not.
    const std::string& Reason() const { return reason_; }
    bool Broken() const;  // the server went away, or the deadline passed
    bool Expired() const;

private:
    void StartWatch(int fd, Clock::time_point deadline);
    void StopWatch();

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    X11ConnectError error_ = X11ConnectError::NoServer;
    std::string reason_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread watch_;
    int watchFd_ = -1;  // a duplicate of the socket: closing it never hits another file
    bool stopWatch_ = false;
    bool expired_ = false;
};

// Asks for count atoms; TakeAtoms then waits for them (one round trip, with
// whatever else was asked for in between), false when any is missing.
std::vector<xcb_intern_atom_cookie_t> AskForAtoms(xcb_connection_t* connection,
                                                  const char* const* names, std::size_t count);
bool TakeAtoms(xcb_connection_t* connection, const std::vector<xcb_intern_atom_cookie_t>& asked,
               xcb_atom_t* atoms);

// Waits for the next event that `wanted` accepts, dropping the others;
// nullptr when the connection broke first. The caller frees the event.
template <typename Wanted>
xcb_generic_event_t* WaitForEvent(xcb_connection_t* connection, Wanted wanted) {
    for (;;) {
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (event == nullptr || wanted(event)) {
            return event;
        }
        std::free(event);
    }
}

}  // namespace Posix
}  // namespace Platform
