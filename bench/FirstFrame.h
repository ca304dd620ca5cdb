// The first frame of the first top-level window a program maps on the X display, seen as X
// events: for the benchmarks that time a program's start to its first window.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include "BenchSupport.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace bench {

// When the window was mapped, and when its first contents were drawn (the first X damage after
// the map); drawn stays empty when that did not come in time.
struct FirstFrame
{
    Clock::time_point mapped{};
    Clock::time_point drawn{};
};

// Reads the connection's events, which must be the root window's substructure notifications with
// the damage extension's (damage) set up, until the first frame or the deadline. Every top-level
// window gets a damage watch as it is created, so that no drawing is missed. onDrawn runs the
// moment the frame is seen.
template <typename OnDrawn>
FirstFrame WatchFirstFrame(xcb_connection_t *connection, const xcb_query_extension_reply_t *damage,
                           Clock::time_point deadline, OnDrawn onDrawn)
{
    FirstFrame frame;
    xcb_window_t mappedWindow = XCB_NONE;
    while (frame.drawn == Clock::time_point{} && Clock::now() < deadline) {
        xcb_generic_event_t *event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto *create = reinterpret_cast<xcb_create_notify_event_t *>(event);
            if (!create->override_redirect)
                xcb_damage_create(connection, xcb_generate_id(connection), create->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            xcb_flush(connection);
        } else if (type == XCB_MAP_NOTIFY && mappedWindow == XCB_NONE) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if (!map->override_redirect) {
                mappedWindow = map->window;
                frame.mapped = Clock::now();
            }
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY && mappedWindow != XCB_NONE) {
            if (reinterpret_cast<xcb_damage_notify_event_t *>(event)->drawable == mappedWindow) {
                frame.drawn = Clock::now();
                onDrawn();
            }
        }
        free(event);
    }
    return frame;
}

} // namespace bench
