#pragma once

// Included last by the sources that speak to an X server: their calls of
// libxcb's functions go through the table that LoadXcb fills. Nothing else
// may include it (a test's own calls reach libxcb directly).

#include "platform/posix/x11/xcb_library.h"

#define xcb_change_property ::Platform::Posix::xcbFunctions.xcb_change_property
#define xcb_change_window_attributes ::Platform::Posix::xcbFunctions.xcb_change_window_attributes
#define xcb_connect_to_fd ::Platform::Posix::xcbFunctions.xcb_connect_to_fd
#define xcb_connection_has_error ::Platform::Posix::xcbFunctions.xcb_connection_has_error
#define xcb_convert_selection ::Platform::Posix::xcbFunctions.xcb_convert_selection
#define xcb_create_window ::Platform::Posix::xcbFunctions.xcb_create_window
#define xcb_delete_property ::Platform::Posix::xcbFunctions.xcb_delete_property
#define xcb_destroy_window ::Platform::Posix::xcbFunctions.xcb_destroy_window
#define xcb_disconnect ::Platform::Posix::xcbFunctions.xcb_disconnect
#define xcb_flush ::Platform::Posix::xcbFunctions.xcb_flush
#define xcb_generate_id ::Platform::Posix::xcbFunctions.xcb_generate_id
#define xcb_get_atom_name ::Platform::Posix::xcbFunctions.xcb_get_atom_name
#define xcb_get_atom_name_name ::Platform::Posix::xcbFunctions.xcb_get_atom_name_name
#define xcb_get_atom_name_name_length ::Platform::Posix::xcbFunctions.xcb_get_atom_name_name_length
#define xcb_get_file_descriptor ::Platform::Posix::xcbFunctions.xcb_get_file_descriptor
#define xcb_get_input_focus ::Platform::Posix::xcbFunctions.xcb_get_input_focus
#define xcb_get_property ::Platform::Posix::xcbFunctions.xcb_get_property
#define xcb_get_property_value ::Platform::Posix::xcbFunctions.xcb_get_property_value
#define xcb_get_property_value_length ::Platform::Posix::xcbFunctions.xcb_get_property_value_length
#define xcb_get_selection_owner ::Platform::Posix::xcbFunctions.xcb_get_selection_owner
#define xcb_get_setup ::Platform::Posix::xcbFunctions.xcb_get_setup
#define xcb_intern_atom ::Platform::Posix::xcbFunctions.xcb_intern_atom
#define xcb_poll_for_event ::Platform::Posix::xcbFunctions.xcb_poll_for_event
#define xcb_poll_for_reply ::Platform::Posix::xcbFunctions.xcb_poll_for_reply
#define xcb_screen_next ::Platform::Posix::xcbFunctions.xcb_screen_next
#define xcb_send_event ::Platform::Posix::xcbFunctions.xcb_send_event
#define xcb_set_selection_owner ::Platform::Posix::xcbFunctions.xcb_set_selection_owner
#define xcb_setup_roots_iterator ::Platform::Posix::xcbFunctions.xcb_setup_roots_iterator
