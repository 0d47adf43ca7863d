/* Holds the Wayland selection in a way wl-copy does not: it offers exactly
 * the types named on its command line (wl-copy adds every text alias to a
 * text type) and serves its standard input's bytes for each.
 *
 *   wl_offer_owner [--detach] TYPE...   e.g. wl_offer_owner STRING < latin1.txt
 *
 * Prints "ready" once the compositor has the selection and exits when
 * another client takes it. With --detach it returns then instead, leaving a
 * child that serves: an application's clipboard served from memory, the
 * source the clipboard benchmark's Wayland rows read from beside wl-copy. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwlr_data_control_manager_v1* manager;
static char* data;
static size_t size;
static int cancelled;

static void global(void* unused, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)unused;
    (void)version;
    if (strcmp(interface, "wl_seat") == 0 && !seat) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
        manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1);
    }
}

static void global_remove(void* unused, struct wl_registry* registry, uint32_t name) {
    (void)unused;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_events = {global, global_remove};

static void send_data(void* unused, struct zwlr_data_control_source_v1* source, const char* type,
                      int32_t fd) {
    (void)unused;
    (void)source;
    (void)type;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += (size_t)n;
    }
    close(fd);
}

static void source_cancelled(void* unused, struct zwlr_data_control_source_v1* source) {
    (void)unused;
    (void)source;
    cancelled = 1;
}

static const struct zwlr_data_control_source_v1_listener source_events = {send_data,
                                                                          source_cancelled};

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    const int detach = argc > 1 && strcmp(argv[1], "--detach") == 0;
    size_t room = 65536;
    data = malloc(room);
    for (;;) {
        if (size == room) {
            room *= 2;
            data = realloc(data, room);
        }
        ssize_t n = read(0, data + size, room - size);
        if (n <= 0) {
            break;
        }
        size += (size_t)n;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_events, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "no seat or no data-control manager\n");
        return 1;
    }
    struct zwlr_data_control_device_v1* device =
        zwlr_data_control_manager_v1_get_data_device(manager, seat);
    struct zwlr_data_control_source_v1* source =
        zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &source_events, NULL);
    for (int i = 1 + detach; i < argc; ++i) {
        zwlr_data_control_source_v1_offer(source, argv[i]);
    }
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    if (detach) {
        if (fork() != 0) {
            return 0;
        }
        setsid();
        /* The caller may wait for its standard streams to close. */
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd <= 2 && null >= 0; ++fd) {
            dup2(null, fd);
        }
    } else {
        printf("ready\n");
        fflush(stdout);
    }
    while (!cancelled && wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
