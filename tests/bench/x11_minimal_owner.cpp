// The least an X11 owner can do to serve a text in pieces: the floor that the
// reader rows of scripts/bench-x11-readers.sh are compared with. It offers
// the file's bytes as UTF8_STRING and text/plain;charset=utf-8 (the target a
// GTK reader then takes, as from the program), as one property up to PIECE
// bytes and in pieces of PIECE bytes (default 256 KiB) by INCR beyond, one
// transfer at a time, with no conversion, no limits and no checks.
//
//   x11_minimal_owner FILE [PIECE]
//
// It returns once it owns the CLIPBOARD selection, leaving a child that
// serves it until another client takes it.
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: x11_minimal_owner FILE [PIECE]\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::size_t piece = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 256 * 1024;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // The header of a ChangeProperty request is 24 bytes.
    if (xcb_connection_has_error(c) != 0 || piece == 0 ||
        piece + 24 > std::size_t{xcb_get_maximum_request_length(c)} * 4) {
        std::fprintf(stderr, "x11_minimal_owner: no display, or a piece over its request limit\n");
        return 1;
    }
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window,
                      xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = Intern(c, "CLIPBOARD");
    const xcb_atom_t targets = Intern(c, "TARGETS");
    const xcb_atom_t utf8 = Intern(c, "UTF8_STRING");
    const xcb_atom_t plain = Intern(c, "text/plain;charset=utf-8");
    const xcb_atom_t incr = Intern(c, "INCR");
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(c);
    if (::fork() != 0) {
        return 0;
    }
    // Room in the socket for a few whole pieces, so that one goes in one write.
    const int room = static_cast<int>(4 * piece);
    ::setsockopt(xcb_get_file_descriptor(c), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    xcb_atom_t textType = XCB_ATOM_NONE;
    std::size_t sent = 0;
    bool sending = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_SELECTION_CLEAR) {
            return 0;
        }
        if (type == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            xcb_atom_t into =
                request->property != XCB_ATOM_NONE ? request->property : request->target;
            const bool isText = request->target == utf8 || request->target == plain;
            if (request->target == targets) {
                const xcb_atom_t offered[] = {targets, utf8, plain};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into,
                                    XCB_ATOM_ATOM, 32, 3, offered);
            } else if (isText && text.size() <= piece) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into,
                                    request->target, 8, static_cast<std::uint32_t>(text.size()),
                                    text.data());
            } else if (isText) {
                const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &events);
                const auto size = static_cast<std::uint32_t>(text.size());
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, into, incr, 32, 1,
                                    &size);
                requestor = request->requestor;
                property = into;
                textType = request->target;
                sent = 0;
                sending = true;
            } else {
                into = XCB_ATOM_NONE;
            }
            const xcb_selection_notify_event_t notify{
                XCB_SELECTION_NOTIFY, 0,   0, request->time, request->requestor, request->selection,
                request->target,      into};
            char bytes[32] = {};
            std::memcpy(bytes, &notify, sizeof notify);
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, bytes);
            xcb_flush(c);
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (sending && notify->state == XCB_PROPERTY_DELETE && notify->window == requestor &&
                notify->atom == property) {
                // The piece after the last one is empty: it ends the transfer.
                const std::size_t count = std::min(piece, text.size() - sent);
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, textType, 8,
                                    static_cast<std::uint32_t>(count), text.data() + sent);
                xcb_flush(c);
                sent += count;
                sending = count != 0;
            }
        }
        std::free(event);
    }
    return 0;
}
