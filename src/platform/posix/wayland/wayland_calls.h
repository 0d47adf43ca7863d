#pragma once

// Included last by the sources that speak to a compositor: their calls of
// libwayland-client's functions, and their uses of its core interfaces, go
// through the table that LoadWayland fills.

#include "platform/posix/wayland/wayland_library.h"

#define wl_display_cancel_read ::Platform::Posix::waylandFunctions.wl_display_cancel_read
#define wl_display_connect ::Platform::Posix::waylandFunctions.wl_display_connect
#define wl_display_disconnect ::Platform::Posix::waylandFunctions.wl_display_disconnect
#define wl_display_dispatch_pending ::Platform::Posix::waylandFunctions.wl_display_dispatch_pending
#define wl_display_flush ::Platform::Posix::waylandFunctions.wl_display_flush
#define wl_display_get_error ::Platform::Posix::waylandFunctions.wl_display_get_error
#define wl_display_get_fd ::Platform::Posix::waylandFunctions.wl_display_get_fd
#define wl_display_prepare_read ::Platform::Posix::waylandFunctions.wl_display_prepare_read
#define wl_display_read_events ::Platform::Posix::waylandFunctions.wl_display_read_events
#define wl_proxy_add_listener ::Platform::Posix::waylandFunctions.wl_proxy_add_listener
#define wl_proxy_destroy ::Platform::Posix::waylandFunctions.wl_proxy_destroy
#define wl_proxy_get_version ::Platform::Posix::waylandFunctions.wl_proxy_get_version
#define wl_proxy_marshal_flags ::Platform::Posix::waylandFunctions.wl_proxy_marshal_flags
#define wl_callback_interface (*::Platform::Posix::waylandFunctions.wl_callback_interface)
#define wl_registry_interface (*::Platform::Posix::waylandFunctions.wl_registry_interface)
#define wl_seat_interface (*::Platform::Posix::waylandFunctions.wl_seat_interface)
#define wl_display_get_registry ::Platform::Posix::GetRegistry
#define wl_display_sync ::Platform::Posix::Sync
#define wl_registry_bind ::Platform::Posix::Bind
#define wl_registry_add_listener ::Platform::Posix::AddRegistryListener
#define wl_callback_add_listener ::Platform::Posix::AddCallbackListener
#define wl_callback_destroy ::Platform::Posix::DestroyCallback
