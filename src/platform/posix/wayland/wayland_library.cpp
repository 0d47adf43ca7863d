#include "platform/posix/wayland/wayland_library.h"

#include "platform/posix/system_library.h"

namespace Platform {
namespace Posix {

namespace {

const char* const kWaylandNames[] = {
#define QUILLORY_WAYLAND_NAME(name) #name,
    QUILLORY_WAYLAND_FUNCTIONS(QUILLORY_WAYLAND_NAME)
    QUILLORY_WAYLAND_INTERFACES(QUILLORY_WAYLAND_NAME)
#undef QUILLORY_WAYLAND_NAME
};

wl_proxy* ProxyOf(void* object) {
    return static_cast<wl_proxy*>(object);
}

}  // namespace

WaylandFunctions waylandFunctions;

bool LoadWayland(std::string* reason) {
    static std::string failure;
    static const bool loaded =
        LoadSystemTable("libwayland-client.so.0", kWaylandNames, waylandFunctions, &failure);
    if (!loaded && reason != nullptr) {
        *reason = failure;
    }
    return loaded;
}

wl_registry* GetRegistry(wl_display* display) {
    wl_proxy* proxy = ProxyOf(display);
    return reinterpret_cast<wl_registry*>(waylandFunctions.wl_proxy_marshal_flags(
        proxy, WL_DISPLAY_GET_REGISTRY, waylandFunctions.wl_registry_interface,
        waylandFunctions.wl_proxy_get_version(proxy), 0, nullptr));
}

wl_callback* Sync(wl_display* display) {
    wl_proxy* proxy = ProxyOf(display);
    return reinterpret_cast<wl_callback*>(waylandFunctions.wl_proxy_marshal_flags(
        proxy, WL_DISPLAY_SYNC, waylandFunctions.wl_callback_interface,
        waylandFunctions.wl_proxy_get_version(proxy), 0, nullptr));
}

void* Bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface,
           std::uint32_t version) {
    return waylandFunctions.wl_proxy_marshal_flags(ProxyOf(registry), WL_REGISTRY_BIND, interface,
                                                   version, 0, name, interface->name, version,
                                                   nullptr);
}

int AddRegistryListener(wl_registry* registry, const wl_registry_listener* listener, void* data) {
    return waylandFunctions.wl_proxy_add_listener(
        ProxyOf(registry), reinterpret_cast<void (**)(void)>(const_cast<wl_registry_listener*>(listener)),
        data);
}

int AddCallbackListener(wl_callback* callback, const wl_callback_listener* listener, void* data) {
    return waylandFunctions.wl_proxy_add_listener(
        ProxyOf(callback), reinterpret_cast<void (**)(void)>(const_cast<wl_callback_listener*>(listener)),
        data);
}

void DestroyCallback(wl_callback* callback) {
    waylandFunctions.wl_proxy_destroy(ProxyOf(callback));
}

}  // namespace Posix
}  // namespace Platform

// The data-control protocols' code names the seat's interface among the
// types of get_data_device's arguments, where the client library reads only
// its name; this stand-in spares the program a link to the library.
extern "C" const wl_interface quillory_wl_seat_interface = {"wl_seat", 1, 0, nullptr, 0, nullptr};
