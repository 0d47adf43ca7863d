#include "platform/posix/wayland/connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include "platform/posix/wayland/wayland_calls.h"

namespace Platform {
namespace Posix {

// One protocol's interfaces, and the version the client asks for.
struct DataControlInterfaces {
    const char* managerName;
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    std::uint32_t mostVersion;
    std::uint32_t primarySince;  // the manager version that brings primary selections
};

namespace {

const DataControlInterfaces kExt = {"ext_data_control_manager_v1",
                                    &ext_data_control_manager_v1_interface,
                                    &ext_data_control_device_v1_interface,
                                    &ext_data_control_source_v1_interface,
                                    1,
                                    1};
const DataControlInterfaces kWlr = {"zwlr_data_control_manager_v1",
                                    &zwlr_data_control_manager_v1_interface,
                                    &zwlr_data_control_device_v1_interface,
                                    &zwlr_data_control_source_v1_interface,
                                    2,
                                    2};

// The calls below are made by opcode on either protocol: they must agree.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
                      ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
                  EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE ==
                      ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
                  EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION ==
                      ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
                  EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION ==
                      ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION &&
                  EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
                  EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE &&
                  EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
                  EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY &&
                  EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY,
              "the two data-control protocols share their opcodes");

// Destroy is opcode 1 of the device, the source and the offer alike.
constexpr std::uint32_t kDestroy = ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY;
static_assert(kDestroy == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY &&
                  kDestroy == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY,
              "one destroy opcode");

int MillisecondsUntil(WaylandConnection::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - WaylandConnection::Clock::now())
                          .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

void CallbackDone(void* data, wl_callback* callback, std::uint32_t) {
    *static_cast<bool*>(data) = true;
    wl_callback_destroy(callback);
}

const wl_callback_listener kCallbackEvents = {CallbackDone};

}  // namespace

struct RegistryEvents {
    static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<WaylandConnection*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0) {
            // The first seat: a desktop has one, and data-control serves any.
            if (self->seat_ == nullptr) {
                self->seat_ =
                    static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            }
            return;
        }
        for (const DataControlInterfaces* protocol : {&kExt, &kWlr}) {
            if (std::strcmp(interface, protocol->managerName) != 0) {
                continue;
            }
            // The ext protocol is the one compositors keep; the wlroots one may go.
            if (self->manager_ != nullptr && self->interfaces_ == &kExt) {
                return;
            }
            if (self->manager_ != nullptr) {
                wl_proxy_destroy(self->manager_);
            }
            const std::uint32_t asked = std::min(version, protocol->mostVersion);
            self->manager_ =
                static_cast<wl_proxy*>(wl_registry_bind(registry, name, protocol->manager, asked));
            self->interfaces_ = protocol;
            self->managerVersion_ = asked;
        }
    }
    static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
};

namespace {
const wl_registry_listener kRegistryEvents = {RegistryEvents::Global, RegistryEvents::GlobalRemove};
}  // namespace

WaylandConnection::WaylandConnection(Clock::time_point deadline,
                                     const std::function<void()>& whileWaiting)
    : WaylandConnection(Unfinished()) {
    Finish(deadline, whileWaiting);
}

WaylandConnection::WaylandConnection(Unfinished) {
    std::string unloaded;
    if (!LoadWayland(&unloaded)) {
        Fail(WaylandConnectError::NoServer, unloaded);
        return;
    }
    display_ = wl_display_connect(nullptr);
    if (display_ == nullptr) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        Fail(WaylandConnectError::NoServer, std::string("cannot reach the Wayland display ") +
                                                (name ? name : "") + " (" + std::strerror(errno) +
                                                ")");
        return;
    }
    registry_ = reinterpret_cast<wl_proxy*>(wl_display_get_registry(display_));
    wl_registry_add_listener(reinterpret_cast<wl_registry*>(registry_), &kRegistryEvents, this);
    globalsAsked_ = AskSync(&globalsDone_);
    // Sent now, so that the compositor answers while the caller goes on; a
    // full socket is waited for by Finish.
    wl_display_flush(display_);
}

void WaylandConnection::Finish(Clock::time_point deadline,
                               const std::function<void()>& whileWaiting) {
    if (display_ == nullptr || globalsDone_) {
        return;
    }
    bool timedOut = false;
    if (!AwaitSync(globalsDone_, deadline, &timedOut, whileWaiting)) {
        Fail(timedOut ? WaylandConnectError::TimedOut : WaylandConnectError::Broken,
             timedOut ? "the compositor did not answer" : "the connection failed");
        return;
    }
    globalsAsked_ = nullptr;  // the answer destroyed it
    if (manager_ == nullptr) {
        Fail(WaylandConnectError::NoProtocol, "the compositor offers no data-control protocol");
    } else if (seat_ == nullptr) {
        Fail(WaylandConnectError::NoSeat, "the compositor offers no seat");
    }
}

WaylandConnection::~WaylandConnection() {
    if (display_ == nullptr) {
        return;
    }
    // The compositor frees what the client made when the connection goes;
    // the client's side of each object is freed here.
    for (wl_proxy* proxy : {globalsAsked_, manager_, seat_, registry_}) {
        if (proxy != nullptr) {
            wl_proxy_destroy(proxy);
        }
    }
    wl_display_disconnect(display_);
}

bool WaylandConnection::Fail(WaylandConnectError error, std::string reason) {
    error_ = error;
    reason_ = std::move(reason);
    return false;
}

int WaylandConnection::Descriptor() const {
    return display_ != nullptr ? wl_display_get_fd(display_) : -1;
}

bool WaylandConnection::Broken() const {
    return display_ == nullptr || wl_display_get_error(display_) != 0;
}

wl_proxy* WaylandConnection::AskSync(bool* done) {
    wl_callback* callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &kCallbackEvents, done);
    return reinterpret_cast<wl_proxy*>(callback);
}

bool WaylandConnection::RoundTrip(Clock::time_point deadline, bool* timedOut,
                                  const std::function<void()>& whileWaiting) {
    if (display_ == nullptr) {
        if (timedOut != nullptr) {
            *timedOut = false;
        }
        return false;
    }
    bool done = false;
    AskSync(&done);
    return AwaitSync(done, deadline, timedOut, whileWaiting);
}

bool WaylandConnection::AwaitSync(const bool& done, Clock::time_point deadline, bool* timedOut,
                                  const std::function<void()>& whileWaiting) {
    if (timedOut != nullptr) {
        *timedOut = false;
    }
    bool waited = false;
    while (!done) {
        if (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                return false;
            }
            continue;
        }
        // A full socket waits for the compositor to take what was sent.
        while (wl_display_flush(display_) < 0) {
            pollfd writable{Descriptor(), POLLOUT, 0};
            if (errno != EAGAIN || ::poll(&writable, 1, MillisecondsUntil(deadline)) <= 0) {
                wl_display_cancel_read(display_);
                if (timedOut != nullptr) {
                    *timedOut = errno == EAGAIN || errno == 0;
                }
                return false;
            }
        }
        if (whileWaiting && !waited) {
            whileWaiting();
            waited = true;
        }
        pollfd readable{Descriptor(), POLLIN, 0};
        const int polled = ::poll(&readable, 1, MillisecondsUntil(deadline));
        if (polled <= 0) {
            wl_display_cancel_read(display_);
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            if (timedOut != nullptr) {
                *timedOut = polled == 0;
            }
            return false;
        }
        if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
            return false;
        }
    }
    return true;
}

bool WaylandConnection::DispatchReady() {
    if (wl_display_prepare_read(display_) == 0) {
        pollfd readable{Descriptor(), POLLIN, 0};
        if (::poll(&readable, 1, 0) == 1) {
            if (wl_display_read_events(display_) < 0) {
                return false;
            }
        } else {
            wl_display_cancel_read(display_);
        }
    }
    if (wl_display_dispatch_pending(display_) < 0) {
        return false;
    }
    return wl_display_flush(display_) >= 0 || errno == EAGAIN;
}

wl_proxy* WaylandConnection::GetDevice() {
    return wl_proxy_marshal_flags(manager_, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                                  interfaces_->device, wl_proxy_get_version(manager_), 0, nullptr,
                                  seat_);
}

wl_proxy* WaylandConnection::CreateSource() {
    return wl_proxy_marshal_flags(manager_, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                  interfaces_->source, wl_proxy_get_version(manager_), 0, nullptr);
}

bool WaylandConnection::OffersPrimary() const {
    return interfaces_ != nullptr && managerVersion_ >= interfaces_->primarySince;
}

void WaylandConnection::SetSelection(wl_proxy* device, wl_proxy* source, bool primary) {
    wl_proxy_marshal_flags(device,
                           primary ? ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION
                                   : ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION,
                           nullptr, wl_proxy_get_version(device), 0, source);
}

void WaylandConnection::Offer(wl_proxy* source, const char* type) {
    wl_proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
                           wl_proxy_get_version(source), 0, type);
}

void WaylandConnection::Receive(wl_proxy* offer, const char* type, int fd) {
    wl_proxy_marshal_flags(offer, ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr,
                           wl_proxy_get_version(offer), 0, type, fd);
}

void WaylandConnection::Destroy(wl_proxy* object) {
    if (object != nullptr) {
        wl_proxy_marshal_flags(object, kDestroy, nullptr, wl_proxy_get_version(object),
                               WL_MARSHAL_FLAG_DESTROY);
    }
}

namespace {
std::unique_ptr<WaylandConnection>& RunConnectionSlot() {
    static std::unique_ptr<WaylandConnection> connection;
    return connection;
}
}  // namespace

WaylandConnection& RunConnection(WaylandConnection::Clock::time_point deadline,
                                 const std::function<void()>& whileWaiting) {
    std::unique_ptr<WaylandConnection>& slot = RunConnectionSlot();
    if (slot == nullptr || slot->Error() != WaylandConnectError::None || slot->Broken()) {
        slot = std::make_unique<WaylandConnection>(deadline, whileWaiting);
    }
    return *slot;
}

void HandRunConnectionOver() {
    // The destructor frees the client's side of the objects and closes this
    // process's descriptor; it sends nothing.
    RunConnectionSlot().reset();
}

}  // namespace Posix
}  // namespace Platform
