#pragma once

#include <wayland-client.h>

#include <string>

// libwayland-client, loaded when a run first speaks to a compositor
// (platform/posix/system_library.h). The Wayland sources include
// wayland_calls.h last, which sends their calls of these functions, and
// their uses of the core interfaces, through the table.

#define QUILLORY_WAYLAND_FUNCTIONS(F)                                                        \
    F(wl_display_cancel_read) F(wl_display_connect) F(wl_display_disconnect)                 \
    F(wl_display_dispatch_pending) F(wl_display_flush) F(wl_display_get_error)               \
    F(wl_display_get_fd) F(wl_display_prepare_read) F(wl_display_read_events)                \
    F(wl_proxy_add_listener) F(wl_proxy_destroy) F(wl_proxy_get_version)                     \
    F(wl_proxy_marshal_flags)
#define QUILLORY_WAYLAND_INTERFACES(F) \
    F(wl_callback_interface) F(wl_registry_interface) F(wl_seat_interface)

namespace Platform {
namespace Posix {

struct WaylandFunctions {
#define QUILLORY_WAYLAND_POINTER(name) decltype(&::name) name;
    QUILLORY_WAYLAND_FUNCTIONS(QUILLORY_WAYLAND_POINTER)
    QUILLORY_WAYLAND_INTERFACES(QUILLORY_WAYLAND_POINTER)
#undef QUILLORY_WAYLAND_POINTER
};

// Filled by LoadWayland.
extern WaylandFunctions waylandFunctions;

// Loads libwayland-client on the first call; false, with the loader's words
// in *reason, when it cannot be.
bool LoadWayland(std::string* reason);

// The core requests that wayland-client.h makes inline functions of, which
// would call the library directly; these call it through the table.
wl_registry* GetRegistry(wl_display* display);
wl_callback* Sync(wl_display* display);
void* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
           std::uint32_t version);
int AddRegistryListener(wl_registry* registry, const wl_registry_listener* listener, void* data);
int AddCallbackListener(wl_callback* callback, const wl_callback_listener* listener, void* data);
void DestroyCallback(wl_callback* callback);

}  // namespace Posix
}  // namespace Platform
