// Owns the X11 CLIPBOARD selection in ways the clipboard tools at hand do not
// (they answer every target with their data and die on a requestor's error):
//
//   x_clip_owner --image   offers only image/png, refusing every text target
//   x_clip_owner TEXT      offers TEXT as UTF8_STRING and survives requestors
//                          that vanish, so it can be stopped and resumed
//   x_clip_owner --target NAME TEXT
//                          offers TEXT only as the target NAME (the target TEXT
//                          is answered with the type UTF8_STRING, as owners do;
//                          STRING carries TEXT's characters in Latin-1)
//
// Prints "ready" once it owns the selection and exits when another client
// takes it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A requestor that gave up (its tool was killed on a time limit) leaves a
// window that no longer exists; that must not end the owner.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

// The characters of UTF-8 text below U+0100 as Latin-1 bytes (others as "?").
std::string Latin1Of(const std::string& utf8) {
    std::string latin1;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            latin1 += static_cast<char>(lead);
        } else if ((lead == 0xC2 || lead == 0xC3) && i + 1 < utf8.size()) {
            latin1 += static_cast<char>(((lead & 0x03) << 6) | (utf8[++i] & 0x3F));
        } else if ((lead & 0xC0) != 0x80) {
            latin1 += '?';
        }
    }
    return latin1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool named = argc == 4 && std::strcmp(argv[1], "--target") == 0;
    if (argc != 2 && !named) {
        std::fprintf(stderr, "usage: x_clip_owner --image | TEXT | --target NAME TEXT\n");
        return 2;
    }
    const bool image = std::strcmp(argv[1], "--image") == 0;
    const char* text = named ? argv[3] : argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x_clip_owner: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreError);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom offered = image   ? XInternAtom(display, "image/png", False)
                         : named ? XInternAtom(display, argv[2], False)
                                 : XInternAtom(display, "UTF8_STRING", False);
    const Atom answeredType = named && std::strcmp(argv[2], "TEXT") == 0
                                  ? XInternAtom(display, "UTF8_STRING", False)
                                  : offered;
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        std::fprintf(stderr, "x_clip_owner: could not own the clipboard\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    static const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::string bytes =
        image ? std::string(reinterpret_cast<const char*>(pngSignature), sizeof pngSignature)
              : std::string(text);
    if (named && std::strcmp(argv[2], "STRING") == 0) {
        bytes = Latin1Of(bytes);
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int size = static_cast<int>(bytes.size());
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear) {
            break;
        }
        if (event.type != SelectionRequest) {
            continue;
        }
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == targets) {
            const Atom list[] = {targets, offered};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
            reply.property = property;
        } else if (request.target == offered) {
            XChangeProperty(display, request.requestor, property, answeredType, 8, PropModeReplace,
                            data, size);
            reply.property = property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask,
                   reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
    XCloseDisplay(display);
    return 0;
}
