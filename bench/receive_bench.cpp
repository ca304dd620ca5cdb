// Measures how long a message takes from `net send` to the messenger's popup on the receiving
// display, against the time to the message file that smbd hands to its message command, in
// the same runs:
//   receive_bench NAMESPACE NET RECEIVER ROUNDS
// DISPLAY is the receiving computer's display, where only its messenger shows windows. Each
// round runs `ip netns exec NAMESPACE NET send RECEIVER ...`; smbd writes the message file in
// /tmp (watched with inotify) and runs the message command; the popup's map is seen on the root
// window. The popup is then closed as a user closes it, so that the next message opens it again.
// Prints each round and the medians in milliseconds.
#include <xcb/xcb.h>

#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

// The windows the window manager manages.
std::vector<xcb_window_t> clients(xcb_connection_t *connection, xcb_window_t root)
{
    xcb_get_property_reply_t *list = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                         0, 1024),
        nullptr);
    std::vector<xcb_window_t> windows;
    if (list) {
        const auto *at = static_cast<const xcb_window_t *>(xcb_get_property_value(list));
        windows.assign(at, at + xcb_get_property_value_length(list) / 4);
    }
    free(list);
    return windows;
}

size_t managed(xcb_connection_t *connection, xcb_window_t root)
{
    return clients(connection, root).size();
}

// Asks the window manager to close every window it manages, as the close box does.
void closeAll(xcb_connection_t *connection, xcb_window_t root)
{
    const xcb_atom_t close = atom(connection, "_NET_CLOSE_WINDOW");
    for (const xcb_window_t window : clients(connection, root)) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = close;
        message.data.data32[1] = 2; // from a pager, as a user's click
        xcb_send_event(connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char *>(&message));
    }
    xcb_flush(connection);
}

pid_t send(const char *ns, const char *net, const char *receiver, int round)
{
    const std::string text = "Benchmark message " + std::to_string(round);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execlp("ip", "ip", "netns", "exec", ns, net, "send", receiver, text.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: receive_bench NAMESPACE NET RECEIVER ROUNDS\n");
        return 2;
    }
    const int rounds = std::atoi(argv[4]);
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "receive_bench: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, "/tmp", IN_CLOSE_WRITE) < 0) {
        std::perror("receive_bench: inotify");
        return 1;
    }

    std::vector<double> toFile, toPopup, added;
    std::printf("round\tmessage file ms\tpopup mapped ms\tdifference ms\n");
    for (int round = 1; round <= rounds; ++round) {
        const Clock::time_point start = Clock::now();
        const pid_t net = send(argv[1], argv[2], argv[3], round);
        Clock::time_point file{}, popup{};
        bool mapped = false;
        const Clock::time_point deadline = start + std::chrono::seconds(20);
        while ((!mapped || file == Clock::time_point{}) && Clock::now() < deadline) {
            pollfd ready[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0},
                               {watch, POLLIN, 0}};
            poll(ready, 2, 100);
            alignas(inotify_event) char buffer[4096];
            for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
                for (char *at = buffer; at < buffer + n;) {
                    const auto *event = reinterpret_cast<inotify_event *>(at);
                    if (event->len && std::strncmp(event->name, "msg.", 4) == 0 &&
                        file == Clock::time_point{})
                        file = Clock::now();
                    at += sizeof(inotify_event) + event->len;
                }
            }
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect &&
                    !mapped) {
                    popup = Clock::now();
                    mapped = true;
                }
                free(event);
            }
        }
        int status = 0;
        waitpid(net, &status, 0);
        if (!mapped || file == Clock::time_point{} || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "receive_bench: round %d: %s\n", round,
                         !mapped                       ? "no popup"
                         : file == Clock::time_point{} ? "no message file"
                                                       : "net failed");
            return 1;
        }
        toFile.push_back(Ms(file - start));
        toPopup.push_back(Ms(popup - start));
        added.push_back(Ms(popup - file));
        std::printf("%d\t%.1f\t%.1f\t%.1f\n", round, toFile.back(), toPopup.back(), added.back());
        // Closed as a user closes it, a moment after it shows (a close request in the very
        // moment the window manager takes the window on can be lost), and gone from the window
        // manager's list before the next message; asked again each second until then.
        const Clock::time_point closeBy = Clock::now() + std::chrono::seconds(10);
        Clock::time_point ask = Clock::now() + std::chrono::milliseconds(300);
        bool open = true;
        while (open && Clock::now() < closeBy) {
            if (Clock::now() >= ask) {
                closeAll(connection, root);
                ask = Clock::now() + std::chrono::seconds(1);
            }
            pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&ready, 1, 20);
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
                free(event);
            open = managed(connection, root) > 0;
        }
    }
    std::printf("median\t%.1f\t%.1f\t%.1f\n", Median(toFile), Median(toPopup), Median(added));
    std::printf("first\t%.1f\t%.1f\t%.1f\n", toFile.front(), toPopup.front(), added.front());
    xcb_disconnect(connection);
    return 0;
}
