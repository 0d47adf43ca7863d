#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A connection to the Wayland compositor named by WAYLAND_DISPLAY, with the
// seat and the data-control manager the clipboard is reached through. The
// compositor may offer the manager of the ext protocol or of the older
// wlroots one: both speak the same requests and events in the same order,
// and the calls below hide which one was bound.

struct wl_display;
struct wl_proxy;

namespace Platform {
namespace Posix {

enum class WaylandConnectError : std::uint8_t {
    None,
    NoServer,    // no compositor answered at WAYLAND_DISPLAY
    NoProtocol,  // it offers no data-control manager
    NoSeat,      // it offers no seat, whose selection there would be
    TimedOut,    // it did not answer in time
    Broken,      // the connection failed while it was being set up
};

struct DataControlInterfaces;

class WaylandConnection {
public:
    using Clock = std::chrono::steady_clock;

    // Connects and binds the seat and the manager, by deadline at the latest.
    // whileWaiting, if any, is called once the compositor has been asked for
    // its globals, before the answer is waited for.
    explicit WaylandConnection(Clock::time_point deadline,
                               const std::function<void()>& whileWaiting = nullptr);
    // Connects and asks for the globals without waiting for the answer:
    // Finish binds them, perhaps in a process forked meanwhile.
    struct Unfinished {};
    explicit WaylandConnection(Unfinished);
    void Finish(Clock::time_point deadline, const std::function<void()>& whileWaiting = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    WaylandConnectError Error() const { return error_; }
    const std::string& Reason() const { return reason_; }
    wl_display* Display() const { return display_; }
    int Descriptor() const;
    bool Broken() const;

    // Sends what was asked and dispatches the events that come until the
    // compositor has answered everything asked before; false when it did
    // not by deadline (timedOut set) or the connection failed. whileWaiting,
    // if any, is called once all is sent, before the answer is waited for.
    bool RoundTrip(Clock::time_point deadline, bool* timedOut = nullptr,
                   const std::function<void()>& whileWaiting = nullptr);
    // Reads and dispatches what has arrived without waiting; false when the
    // connection failed. For a loop that polls Descriptor() itself.
    bool DispatchReady();

    // The data-control requests, on the protocol that was bound.
    wl_proxy* GetDevice();
    wl_proxy* CreateSource();
    bool OffersPrimary() const;
    static void SetSelection(wl_proxy* device, wl_proxy* source, bool primary);
    static void Offer(wl_proxy* source, const char* type);
    static void Receive(wl_proxy* offer, const char* type, int fd);
    static void Destroy(wl_proxy* object);

private:
    bool Fail(WaylandConnectError error, std::string reason);
    // Asks for the compositor's answer to everything sent so far; *done is
    // set once it has come.
    wl_proxy* AskSync(bool* done);
    bool AwaitSync(const bool& done, Clock::time_point deadline, bool* timedOut,
                   const std::function<void()>& whileWaiting);

    wl_display* display_ = nullptr;
    wl_proxy* registry_ = nullptr;
    wl_proxy* seat_ = nullptr;
    wl_proxy* manager_ = nullptr;
    wl_proxy* globalsAsked_ = nullptr;  // the sync after get_registry, until answered
    bool globalsDone_ = false;
    const DataControlInterfaces* interfaces_ = nullptr;
    std::uint32_t managerVersion_ = 0;
    WaylandConnectError error_ = WaylandConnectError::None;
    std::string reason_;

    friend struct RegistryEvents;
};

// The run's one connection, made on first use and kept for its later reads
// and writes; made anew when the last one failed (whileWaiting is then
// passed on to the constructor). Check Error() before use.
WaylandConnection& RunConnection(WaylandConnection::Clock::time_point deadline,
                                 const std::function<void()>& whileWaiting = nullptr);
// Forgets the run's connection without a word to the compositor: a forked
// owner has taken it over, and the run must leave the socket to it.
void HandRunConnectionOver();

// A data-control object (device, source, offer), destroyed with its holder.
class DataControlObject {
public:
    explicit DataControlObject(wl_proxy* proxy) : proxy_(proxy) {}
    ~DataControlObject() { WaylandConnection::Destroy(proxy_); }
    DataControlObject(const DataControlObject&) = delete;
    DataControlObject& operator=(const DataControlObject&) = delete;
    wl_proxy* get() const { return proxy_; }
    // Gives the object up to the caller, who destroys it.
    wl_proxy* release() {
        wl_proxy* proxy = proxy_;
        proxy_ = nullptr;
        return proxy;
    }

private:
    wl_proxy* proxy_;
};

// An event handler as libwayland takes it: it calls each with the user
// data, the object and the event's arguments, in the protocol's order.
using Handler = void (*)(void);

}  // namespace Posix
}  // namespace Platform
