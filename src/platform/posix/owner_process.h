#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// The process that serves a selection after the run has exited: a one-shot
// program cannot answer its readers itself, so a write forks a detached
// owner (new session, working folder /, standard streams on /dev/null, no
// other descriptor) that tells the run through a pipe whether it got the
// selection, and then serves it.

namespace Platform {
namespace Posix {

// What an owner tells the run, as the first byte of its word.
constexpr char kOwnerOwned = 'W';
constexpr char kOwnerNoServer = 'N';
constexpr char kOwnerTimedOut = 'T';
constexpr char kOwnerNotOwned = 'F';
constexpr char kOwnerNoProtocol = 'P';  // the server lacks what the owner needs

// How an owner serves a text that is a secret (a password, say).
struct OwnerSecrecy {
    // Offers the mark beside the text that clipboard histories skip a copy for.
    bool sensitive = false;
    // Gives the selection up that long after taking it, unless another
    // program has taken it by then; 0 for never.
    std::chrono::seconds clearAfter{0};
};

// The mark's name (an X11 target, a Wayland type) and its data.
constexpr char kSecretMarkName[] = "x-kde-passwordManagerHint";
constexpr char kSecretMarkData[] = "secret";

struct OwnerStart {
    char word = 0;        // 0: the owner said nothing
    std::string reason;   // what followed the first byte
    bool silent = false;  // nothing came by the deadline
};

// Forks an owner that runs serve, which tells the run how it went with
// TellRun and never returns. The owner keeps the descriptor `keep` (a
// connection it takes over from the run; -1 for none) and no other but its
// standard streams. Waits for its word until deadline; an owner that did not
// say kOwnerOwned by then is killed, so that it cannot take the selection
// later.
OwnerStart StartOwner(const std::function<void()>& serve,
                      std::chrono::steady_clock::time_point deadline, int keep = -1);

// An owner forked before its text is ready (while the run still reads the
// clipboard), which gets the text through a socket when the run writes.
struct PreparedOwner {
    pid_t pid = -1;   // -1: none
    int report = -1;  // the run's end of the pipe the owner tells it through
    int text = -1;    // the run's end of the socket the text goes through
};

// Forks an owner that runs serve(fd), fd being its end of the text socket;
// it reads the text with ReceiveOwnerText and then serves as StartOwner's
// does. It keeps the descriptor `keep` as well (a connection made for it;
// -1 for none). A run that never hands it a text leaves the selection as it
// was: the owner exits when the run closes its end.
PreparedOwner PrepareOwner(const std::function<void(int)>& serve, int keep = -1);

// Sends the prepared owner the text, and waits for its word as StartOwner
// does. False, with the owner gone, when it could not take the text (it had
// failed meanwhile): the caller may start another.
bool HandOwnerText(PreparedOwner& owner, std::string_view text,
                   std::chrono::steady_clock::time_point deadline, OwnerStart* start);

// Lets a prepared owner go without a text: it exits without a word.
void DropPreparedOwner(PreparedOwner& owner);

// In a prepared owner: the text HandOwnerText sends. False when the run
// closed the socket before the whole text was in.
bool ReceiveOwnerText(int fd, std::string& text);

// In the owner: sends the run its word (one byte, then the reason) and
// closes the pipe to it.
void TellRun(char word, const std::string& reason = std::string());

// An owner for a run that takes the selection itself on a connection it
// shares with the owner, then hands the connection over and exits without
// waiting: the owner (detached as StartOwner's is, keeping `keep`) runs
// serve, which first reads the run's word from RunPipe() and touches the
// connection only once it has it. The ending signals wait from the fork
// until SettleOwner, so that an interrupted run cannot leave an owner behind
// that serves a selection nobody handed it. False, with nothing forked, when
// no owner can be started.
struct WaitingOwner {
    pid_t pid = -1;
    int toOwner = -1;  // the run's end of the pipe
    sigset_t previous{};
};
bool ForkWaitingOwner(const std::function<void()>& serve, int keep, WaitingOwner& owner);
// Whether the owner is still there to take the word (it may have died since the fork).
bool OwnerWaits(const WaitingOwner& owner);
// Sends the owner its word and lets it go; without a word (nullptr), or
// when the owner is gone, it is killed. True when it took the word.
bool SettleOwner(WaitingOwner& owner, const std::string* word);
// In the owner: its end of the pipe to or from the run.
int RunPipe();

}  // namespace Posix
}  // namespace Platform
