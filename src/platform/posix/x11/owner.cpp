// The clipboard's owner process: started by a write, it takes the CLIPBOARD
// selection with a server timestamp, tells the run through a pipe that it
// owns it, and answers readers until another program takes the selection or
// the server goes away.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/inherited_memory.h"
#include "platform/posix/x11/clipboard.h"
#include "platform/posix/x11/connection.h"
#include "platform/posix/x11/selection.h"

namespace Platform {
namespace Posix {

namespace {

// What the owner tells the run, one byte.
constexpr char kOwned = 'W';
constexpr char kNoServer = 'N';
constexpr char kTimedOut = 'T';
constexpr char kNotOwned = 'F';

constexpr int kReportFd = 3;
// The header of a ChangeProperty request.
constexpr std::size_t kChangePropertyHeader = 24;
constexpr std::chrono::milliseconds kStallLimit{3000};

class XcbPort : public SelectionPort {
public:
    explicit XcbPort(X11Connection& x) : x_(x), c_(x.Get()) {}

    void SetProperty(XId window, XId property, XId type, int format, const void* data,
                     std::size_t count) override {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, property, type,
                            static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count),
                            data);
    }

    void Notify(const SelectionRequestData& request, XId property) override {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        char event[32] = {};
        static_assert(sizeof notify <= sizeof event, "an event is 32 bytes");
        std::memcpy(event, &notify, sizeof notify);
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, event);
    }

    void Watch(XId window, bool on) override {
        const std::uint32_t events =
            on ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : 0;
        xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &events);
    }

    bool GetProperty(XId window, XId property, XId& type, int& format,
                     std::string& bytes) override {
        // A list of pairs is small; a longer one is not read.
        auto* reply = static_cast<xcb_get_property_reply_t*>(x_.Reply(xcb_get_property(
            c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 64 * 1024)));
        if (reply == nullptr) {
            return false;
        }
        type = reply->type;
        format = reply->format;
        bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        const bool whole = reply->bytes_after == 0;
        std::free(reply);
        return whole;
    }

private:
    X11Connection& x_;
    xcb_connection_t* c_;
};

// One byte, and for a failure the reason after it.
void Report(char what, const std::string& reason = std::string()) {
    const std::string message = what + reason;
    std::size_t done = 0;
    while (done < message.size()) {
        const ssize_t n = ::write(kReportFd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(kReportFd);
}

// Closes every descriptor from `first` on: the owner outlives the run and
// must hold none of its caller's pipes or files open.
void CloseFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
#endif
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(folder);
        std::vector<int> open;
        while (const dirent* entry = ::readdir(folder)) {
            const int fd = std::atoi(entry->d_name);
            if (fd >= first && fd != own) {
                open.push_back(fd);
            }
        }
        ::closedir(folder);
        for (const int fd : open) {
            ::close(fd);
        }
        return;
    }
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (int fd = first; fd < (most > 0 && most < INT_MAX ? most : 1024); ++fd) {
        ::close(fd);
    }
}

void Detach(int reportFd) {
    // The run's signal handlers and masks are not the owner's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM}) {
        ::signal(signal, SIG_DFL);
    }
    ::signal(SIGPIPE, SIG_IGN);  // a server that goes away is seen as an error, not a signal
    if (::chdir("/") != 0) {
        // It stays where it was; it opens no file by a relative name.
    }
    // Copies above the descriptors being placed, since either may be one of them.
    constexpr int kAbove = 16;
    const int null = ::open("/dev/null", O_RDWR);
    const int nullCopy = null >= 0 ? ::fcntl(null, F_DUPFD, kAbove) : -1;
    const int reportCopy = ::fcntl(reportFd, F_DUPFD, kAbove);
    for (int fd = 0; fd <= 2; ++fd) {
        if (nullCopy >= 0) {
            ::dup2(nullCopy, fd);
        }
    }
    ::dup2(reportCopy, kReportFd);
    CloseFrom(kReportFd + 1);
}

struct OwnerAtoms {
    enum {
        kClipboard,
        kTargets,
        kTimestamp,
        kUtf8String,
        kTextPlainUtf8,
        kText,
        kIncr,
        kMultiple,
        kAtomPair,
        kWmPid,
        kCount
    };
};

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; they arrive after.
class EndingSignalsHeld {
public:
    EndingSignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&ending, signal);
        }
        ::sigprocmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// Owners this process started and still has to reap once they exit (a
// caller that lives on, such as a test, starts many).
std::vector<pid_t>& OwnersStarted() {
    static std::vector<pid_t> owners;
    return owners;
}

void ReapOwnersGone() {
    std::vector<pid_t>& owners = OwnersStarted();
    owners.erase(std::remove_if(owners.begin(), owners.end(),
                                [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; }),
                 owners.end());
}

// Runs in the owner process; never returns.
[[noreturn]] void RunOwner(const char* display, const std::string& utf8,
                           const X11WaitLimits& limits) {
    // Its waits keep to the limits after it has started to serve too: a
    // server that stops answering must not leave it hanging for good.
    X11Connection x(display, limits);
    if (x.Error() != X11ConnectError::None) {
        Report(x.Error() == X11ConnectError::TimedOut ? kTimedOut : kNoServer, x.Reason());
        ::_exit(1);
    }
    xcb_connection_t* c = x.Get();
    static const char* const kNames[OwnerAtoms::kCount] = {
        "CLIPBOARD", "TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "TEXT",
        "INCR", "MULTIPLE", "ATOM_PAIR", "_NET_WM_PID"};
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    // Appending nothing to a property of our window makes the server send
    // its time, which the selection is then taken with.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        "");
    const std::vector<xcb_intern_atom_cookie_t> asked = AskForAtoms(c, kNames, OwnerAtoms::kCount);
    xcb_atom_t atoms[OwnerAtoms::kCount];
    const bool interned = TakeAtoms(x, asked, atoms);
    xcb_generic_event_t* event = WaitForEvent(x, [window](xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
               reinterpret_cast<xcb_property_notify_event_t*>(e)->window == window;
    });
    if (!interned || event == nullptr) {
        std::free(event);
        Report(kNoServer);
        ::_exit(1);
    }
    const xcb_timestamp_t since = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);

    // Who serves the clipboard, for whoever wonders which process that is.
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms[OwnerAtoms::kWmPid],
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_set_selection_owner(c, window, atoms[OwnerAtoms::kClipboard], since);
    auto* owner = static_cast<xcb_get_selection_owner_reply_t*>(
        x.Reply(xcb_get_selection_owner(c, atoms[OwnerAtoms::kClipboard])));
    const bool owned = owner != nullptr && owner->owner == window;
    std::free(owner);
    // Requests stay within the core limit, which every server has (and
    // which is just under the chunk readers take).
    const std::size_t largest =
        std::size_t{xcb_get_setup(c)->maximum_request_length} * 4 - kChangePropertyHeader;
    if (!owned || x.Broken()) {
        Report(x.Broken() ? kNoServer : kNotOwned);
        ::_exit(1);
    }
    Report(kOwned);
    // Everything else the run had is of no use here, for as long as it serves.
    ReleaseInheritedMemory(utf8.data(), utf8.size());

    SelectionAtoms names;
    names.clipboard = atoms[OwnerAtoms::kClipboard];
    names.targets = atoms[OwnerAtoms::kTargets];
    names.timestamp = atoms[OwnerAtoms::kTimestamp];
    names.utf8String = atoms[OwnerAtoms::kUtf8String];
    names.textPlainUtf8 = atoms[OwnerAtoms::kTextPlainUtf8];
    names.text = atoms[OwnerAtoms::kText];
    names.incr = atoms[OwnerAtoms::kIncr];
    names.string = XCB_ATOM_STRING;
    names.atom = XCB_ATOM_ATOM;
    names.integer = XCB_ATOM_INTEGER;
    names.multiple = atoms[OwnerAtoms::kMultiple];
    names.atomPair = atoms[OwnerAtoms::kAtomPair];
    SelectionServer::Limits sizes;
    sizes.largestProperty = std::min(sizes.largestProperty, largest);
    sizes.chunk = sizes.largestProperty;
    sizes.stall = kStallLimit;
    XcbPort port(x);
    SelectionServer server(port, names, utf8.data(), utf8.size(), since, sizes);

    // Once another program owns the clipboard, transfers under way are
    // finished and the owner exits.
    bool lost = false;
    const int fd = xcb_get_file_descriptor(c);
    while (!(lost && server.Transfers() == 0)) {
        xcb_flush(c);
        event = xcb_poll_for_event(c);
        if (event == nullptr) {
            if (xcb_connection_has_error(c) != 0) {
                break;
            }
            int timeout = -1;
            Clock::time_point due;
            if (server.NextDeadline(due)) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now())
                        .count();
                timeout = left < 0 ? 0 : static_cast<int>(left < INT_MAX ? left + 1 : INT_MAX);
            }
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, timeout);
            server.DropStalled(Clock::now());
            continue;
        }
        const Clock::time_point now = Clock::now();
        x.Restart();
        switch (event->response_type & 0x7F) {
            case XCB_SELECTION_REQUEST: {
                const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
                SelectionRequestData data;
                data.requestor = request->requestor;
                data.selection = request->selection;
                data.target = request->target;
                data.property = request->property;
                data.time = request->time;
                server.Request(data, now);
                break;
            }
            case XCB_SELECTION_CLEAR:
                lost = lost ||
                       reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection ==
                           names.clipboard;
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (notify->state == XCB_PROPERTY_DELETE && notify->window != window) {
                    server.PropertyDeleted(notify->window, notify->atom, now);
                }
                break;
            }
            case XCB_DESTROY_NOTIFY:
                server.WindowGone(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
                break;
            default:
                break;  // errors included: a requestor that vanished mid-transfer
        }
        std::free(event);
        server.DropStalled(now);
    }
    // The last answers (the closing chunk of a transfer) are still queued
    // here: the server must have them before the connection closes.
    xcb_flush(c);
    x.Restart();
    x.Sync();
    ::_exit(0);
}

}  // namespace

X11WriteOutcome WriteX11Clipboard(const char* display, const std::string& utf8,
                                  std::chrono::milliseconds limit, std::string* reason) {
    const Clock::time_point deadline = Clock::now() + limit;
    X11WaitLimits limits;
    limits.silence = limit;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return X11WriteOutcome::Failed;
    }
    // An interrupted run must not leave an owner behind that takes the
    // clipboard later: ending signals wait until it has answered (or been
    // killed), for the limit at most.
    const EndingSignalsHeld held;
    // One fork, not the two of a daemon: a fork costs about as much as the
    // rest of a write. The run exits right after, leaving the owner to init.
    ReapOwnersGone();
    const pid_t owner = ::fork();
    if (owner < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return X11WriteOutcome::Failed;
    }
    if (owner == 0) {
        ::close(report[0]);
        ::setsid();
        Detach(report[1]);
        RunOwner(display, utf8, limits);
    }
    ::close(report[1]);
    // The owner's word, or nothing: gone without one, or silent past the limit.
    std::string word;
    bool silent = false;
    for (;;) {
        pollfd ready{report[0], POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int polled = ::poll(&ready, 1, left <= 0 ? 0 : static_cast<int>(left) + 1);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled != 1) {
            silent = word.empty();
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || word.size() > 1024) {
            break;
        }
        word.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    const char answer = word.empty() ? 0 : word[0];
    if (answer != kOwned) {
        // It must not take the clipboard later.
        ::kill(owner, SIGKILL);
        while (::waitpid(owner, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else {
        OwnersStarted().push_back(owner);
    }
    if (reason != nullptr) {
        *reason = word.empty() ? std::string() : word.substr(1);
    }
    if (silent) {
        if (reason != nullptr) {
            *reason = "it did not answer";
        }
        return X11WriteOutcome::TimedOut;
    }
    switch (answer) {
        case kOwned:
            return X11WriteOutcome::Written;
        case kNoServer:
            return X11WriteOutcome::NoServer;
        case kTimedOut:
            return X11WriteOutcome::TimedOut;
        default:
            return X11WriteOutcome::Failed;
    }
}

}  // namespace Posix
}  // namespace Platform
