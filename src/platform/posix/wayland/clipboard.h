#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/posix/owner_process.h"

// The clipboard (or the primary selection) of a Wayland compositor that
// offers a data-control protocol, spoken to in-process over libwayland.

namespace Platform {
namespace Posix {

struct WaylandReadResult {
    enum class Outcome {
        Text,        // bytes holds the text
        Empty,       // nothing is copied
        NoText,      // the selection offers data, but no text
        Unreadable,  // it offers text only in a character set not read here
        NoServer,    // no compositor answered at WAYLAND_DISPLAY
        NoProtocol,  // it offers no data-control protocol (GNOME, Weston)
        TimedOut,    // the compositor or the owner stopped answering
        Failed,      // anything else: reason says what
    };
    Outcome outcome = Outcome::NoServer;
    std::size_t size = 0;  // Text: the room's bytes that hold it: UTF-8, or Latin-1
                           // when latin1; may hold zero bytes
    bool latin1 = false;
    std::string reason;
};

// A write that the run makes after its read, as WriteWaylandClipboard's
// arguments will be.
struct WaylandWriteAhead {
    bool primary = false;
    OwnerSecrecy secrecy;
    std::chrono::milliseconds limit{0};
};

// Reads the selection's text into room, stopping once byteLimit bytes are in. Each
// wait is limited by `silence` without progress (no answer, no new data)
// and the whole read by `overall`. Given writeAhead, the owner of that write
// is started while the read waits for the text (PrepareWaylandWrite).
WaylandReadResult ReadWaylandClipboard(std::size_t byteLimit, bool primary,
                                       std::chrono::milliseconds silence,
                                       std::chrono::milliseconds overall, TextRoom& room,
                                       const WaylandWriteAhead* writeAhead = nullptr);

// Forks the owner of a write to come, which connects to the compositor on
// its own and then waits for the text: the write then costs little more
// than a round trip. The owner takes nothing until WriteWaylandClipboard
// hands it the text, and exits when the run never does.
void PrepareWaylandWrite(const WaylandWriteAhead& write);

enum class WaylandWriteOutcome {
    Written,     // a process of ours now holds the selection and serves the text
    NoServer,    // no compositor answered at WAYLAND_DISPLAY
    NoProtocol,  // it offers no data-control protocol
    TimedOut,    // it did not answer in time
    Failed,      // the owner could not start or did not get the selection
};

// Puts a UTF-8 text on the selection through a detached owner process (as
// the X11 writer does) that serves every reader until another program
// copies something or the compositor goes away (or a secret's time is up).
// Returns once the compositor has the selection. An owner PrepareWaylandWrite
// started for these arguments is given the text; one that cannot take it
// (it failed, the text is large or the arguments differ) is let go.
WaylandWriteOutcome WriteWaylandClipboard(std::string_view utf8, bool primary,
                                          std::chrono::milliseconds limit,
                                          std::string* reason = nullptr,
                                          const OwnerSecrecy& secrecy = OwnerSecrecy());

}  // namespace Posix
}  // namespace Platform
