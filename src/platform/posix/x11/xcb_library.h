#pragma once

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <string>

// libxcb, loaded when a run first speaks to an X server
// (platform/posix/system_library.h). The X11 sources include xcb_calls.h
// last, which sends their calls of these functions through the table.

#define QUILLORY_XCB_FUNCTIONS(F)                                                               \
    F(xcb_change_property) F(xcb_change_window_attributes) F(xcb_connect_to_fd)                 \
    F(xcb_connection_has_error) F(xcb_convert_selection) F(xcb_create_window)                   \
    F(xcb_delete_property) F(xcb_destroy_window) F(xcb_disconnect) F(xcb_flush)                 \
    F(xcb_generate_id) F(xcb_get_atom_name) F(xcb_get_atom_name_name)                           \
    F(xcb_get_atom_name_name_length) F(xcb_get_file_descriptor) F(xcb_get_input_focus)          \
    F(xcb_get_property) F(xcb_get_property_value) F(xcb_get_property_value_length)              \
    F(xcb_get_selection_owner) F(xcb_get_setup) F(xcb_intern_atom) F(xcb_poll_for_event)        \
    F(xcb_poll_for_reply) F(xcb_screen_next) F(xcb_send_event) F(xcb_set_selection_owner)       \
    F(xcb_setup_roots_iterator)

namespace Platform {
namespace Posix {

struct XcbFunctions {
#define QUILLORY_XCB_POINTER(name) decltype(&::name) name;
    QUILLORY_XCB_FUNCTIONS(QUILLORY_XCB_POINTER)
#undef QUILLORY_XCB_POINTER
};

// Filled by LoadXcb.
extern XcbFunctions xcbFunctions;

// Loads libxcb on the first call; false, with the loader's words in
// *reason, when it cannot be.
bool LoadXcb(std::string* reason);

}  // namespace Posix
}  // namespace Platform
