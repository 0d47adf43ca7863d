#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/posix/owner_process.h"

// The CLIPBOARD selection of an X server, reached over the program's own
// X11 wire (wire.h).

namespace Platform {
namespace Posix {

// How long a wait on the server, or on a program through it, may take: each
// ends after `silence` without progress (no reply, no new data), and all of
// them together after `overall`, however steadily the data comes.
struct X11WaitLimits {
    std::chrono::milliseconds silence{3000};
    std::chrono::milliseconds overall{60000};
};

struct X11ReadResult {
    enum class Outcome {
        Text,        // bytes holds the text
        Empty,       // no program owns the clipboard
        NoText,      // its owner offers data, but no text
        Unreadable,  // its owner offers text only in a form not read here
        NoServer,    // no X server could be reached at display
        TimedOut,    // the server or the owner fell silent for the silence limit
        TookTooLong, // the owner kept sending past the overall limit
    };
    Outcome outcome = Outcome::NoServer;
    std::string bytes;    // UTF-8, or Latin-1 when latin1; may hold zero bytes
    std::size_t size = 0;  // read into a room: how many of its bytes hold the text
    bool latin1 = false;
    // NoServer: why, in the system's or the server's words; Unreadable: the
    // form the text is in
    std::string reason;
};

// Reads the clipboard's text from the X server at display (a DISPLAY value),
// keeping the first byteLimit bytes (or a little more). A transfer is always
// taken to its end, the rest discarded: an owner left half-way may serve no
// one after.
// `selection` names the selection: CLIPBOARD, or PRIMARY (the selected
// text that a middle click pastes).
X11ReadResult ReadX11Clipboard(const char* display, std::size_t byteLimit,
                               const X11WaitLimits& limits,
                               const char* selection = "CLIPBOARD");
// The same, the text's bytes going straight into room (bytes stays empty).
X11ReadResult ReadX11Clipboard(const char* display, std::size_t byteLimit,
                               const X11WaitLimits& limits, const char* selection,
                               TextRoom& room);

enum class X11WriteOutcome {
    Written,   // a process of ours now owns the clipboard and serves the text
    NoServer,  // no X server could be reached at display
    TimedOut,  // the server did not answer in time
    Failed,    // the owner could not start or did not get the selection
};

// Puts a UTF-8 text on the clipboard. A one-shot program cannot serve its
// selection after it exits, so a detached process of its own (new session,
// working folder /, standard streams on /dev/null, no other descriptor)
// owns the clipboard and answers its readers until another program takes it
// over or the server goes away (or a secret's time is up). The run takes
// the selection for that process on the connection they share and hands the
// connection over: it returns once the selection is taken, without waiting
// for the owner to start.
X11WriteOutcome WriteX11Clipboard(const char* display, std::string_view utf8,
                                  std::chrono::milliseconds limit, std::string* reason = nullptr,
                                  const char* selection = "CLIPBOARD",
                                  const OwnerSecrecy& secrecy = OwnerSecrecy());

// For tests: the server ignores the run's taking of the selection, as it
// does when another program took it with a later time.
void RefuseX11TakesForTesting(bool on);

}  // namespace Posix
}  // namespace Platform
