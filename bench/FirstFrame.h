// The first frame of the first top-level window a program maps on the X display, seen as X
// events: for the benchmarks that time a program's start to its first window.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include "BenchSupport.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace bench {

// When the window was mapped, and when its first contents were drawn (the first X damage after
// the map); drawn stays empty when that did not come in time.
struct FirstFrame
{
    Clock::time_point mapped{};
    Clock::time_point drawn{};
};

// A connection to the X display of DISPLAY that sees top-level windows come and go (the root
// window's substructure notifications) and, through the damage extension, their drawing.
struct FrameWatch
{
    xcb_connection_t *connection = nullptr;
    const xcb_query_extension_reply_t *damage = nullptr;
};

// The watch, made before the program starts; nothing when there is no display or no damage
// extension.
inline std::optional<FrameWatch> WatchFrames()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_discard_reply(connection, xcb_damage_query_version(connection, 1, 1).sequence);
    xcb_flush(connection);
    return FrameWatch{connection, damage};
}

// Reads the watch's events until the first frame or the deadline, and ends the watch. Every
// top-level window gets a damage watch as it is created, so that no drawing is missed. onDrawn runs
// the moment the frame is seen.
template <typename OnDrawn>
FirstFrame WatchFirstFrame(const FrameWatch &watch, Clock::time_point deadline, OnDrawn onDrawn)
{
    xcb_connection_t *connection = watch.connection;
    const xcb_query_extension_reply_t *damage = watch.damage;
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
    xcb_disconnect(connection);
    return frame;
}

} // namespace bench
