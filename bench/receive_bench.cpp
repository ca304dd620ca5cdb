// Measures what Velumo's receiving side adds to a message, paired round by round with a plain
// message command:
//   receive_bench NAMESPACE NET RECEIVER PLAIN ROUNDS
// DISPLAY is the receiving computer's display, where only its messenger shows windows. smbd
// writes each message file in /tmp (watched with inotify) and then runs its message command.
// Each round first runs `sh -c PLAIN` in NAMESPACE, the message on its standard input, which
// sends to a name whose message command is a plain one: it renames the file to its name and
// ".done", and the time from the file to that rename is what smbd's running of any message
// command costs. Right after it, `NET send RECEIVER ...` in NAMESPACE, to Velumo's message
// command: the time from the file to the popup's map on the root window (the popup is then
// closed as a user closes it, so that the next message opens it again). Rounds one right after
// the other share whatever the machine is doing at the time, so the difference of the two,
// round by round, holds where the plain times drift. Prints each round, the medians (of the
// differences for the difference) and the first round, in milliseconds.
#include <xcb/xcb.h>

#include "BenchSupport.h"

#include <chrono>
#include <csignal>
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

// Starts a program in the namespace, its output to /dev/null and stdin from the text.
pid_t start(const std::vector<std::string> &words, const std::string &input)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return -1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[0], 0);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::freopen("/dev/null", "w", stdout);
        std::vector<char *> argv;
        for (const std::string &word : words)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[0]);
    (void)!write(pipeEnds[1], input.data(), input.size());
    close(pipeEnds[1]);
    return child;
}

// What a round saw: the message file closed by smbd, and the end that the round waits for (the
// popup mapped, or the plain message command's file renamed).
struct Seen
{
    Clock::time_point start, file, end;
};

// Sends with the program and waits up to 20 s for the message file and the round's end: the
// popup's map on the root window (popup), else the file renamed to its name and ".done".
bool round(xcb_connection_t *connection, int watch, const std::vector<std::string> &sender,
           const std::string &text, bool popup, Seen &seen, const char *what, int number)
{
    seen = {Clock::now(), {}, {}};
    const pid_t child = start(sender, text);
    std::string name; // of the message file
    const Clock::time_point deadline = seen.start + std::chrono::seconds(20);
    while ((seen.end == Clock::time_point{} || seen.file == Clock::time_point{}) &&
           Clock::now() < deadline) {
        pollfd ready[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {watch, POLLIN, 0}};
        poll(ready, 2, 100);
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
            for (char *at = buffer; at < buffer + n;) {
                const auto *event = reinterpret_cast<inotify_event *>(at);
                at += sizeof(inotify_event) + event->len;
                if (!event->len || std::strncmp(event->name, "msg.", 4) != 0)
                    continue;
                if ((event->mask & IN_CLOSE_WRITE) && name.empty()) {
                    seen.file = Clock::now();
                    name = event->name;
                } else if ((event->mask & IN_MOVED_TO) && !popup && !name.empty() &&
                           event->name == name + ".done") {
                    seen.end = Clock::now();
                    std::remove(("/tmp/" + name + ".done").c_str());
                }
            }
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && !map->override_redirect) {
                if (!popup) {
                    std::fprintf(stderr,
                                 "receive_bench: round %d: the plain message reached "
                                 "the messenger\n",
                                 number);
                    return false;
                }
                if (seen.end == Clock::time_point{})
                    seen.end = Clock::now();
            }
            free(event);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (seen.end == Clock::time_point{} || seen.file == Clock::time_point{} || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "receive_bench: round %d, %s: %s\n", number, what,
                     seen.file == Clock::time_point{} ? "no message file"
                     : seen.end == Clock::time_point{}
                         ? (popup ? "no popup" : "the plain message command did not end")
                         : "the sender failed");
        return false;
    }
    return true;
}

// Closes the popup as a user closes it, a moment after it shows (a close request in the very
// moment the window manager takes the window on can be lost), and waits until it is gone from
// the window manager's list; asked again each second until then.
void closePopup(xcb_connection_t *connection, xcb_window_t root)
{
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

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: receive_bench NAMESPACE NET RECEIVER PLAIN ROUNDS\n");
        return 2;
    }
    const std::string ns = argv[1];
    std::signal(SIGPIPE, SIG_IGN); // a sender that has ended takes no more of its message
    const int rounds = std::atoi(argv[5]);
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
    if (watch < 0 || inotify_add_watch(watch, "/tmp", IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        std::perror("receive_bench: inotify");
        return 1;
    }

    std::vector<double> toFile, toPopup, velumo, plain, added;
    std::printf("round\tmessage file ms\tpopup mapped ms\tfile to popup ms\tplain command "
                "ms\tdifference ms\n");
    for (int number = 1; number <= rounds; ++number) {
        const std::string text = "Benchmark message " + std::to_string(number);
        Seen plainSeen, velumoSeen;
        if (!round(connection, watch, {"ip", "netns", "exec", ns, "sh", "-c", argv[4]}, text, false,
                   plainSeen, "plain message command", number) ||
            !round(connection, watch, {"ip", "netns", "exec", ns, argv[2], "send", argv[3], text},
                   {}, true, velumoSeen, "velumo", number))
            return 1;
        toFile.push_back(Ms(velumoSeen.file - velumoSeen.start));
        toPopup.push_back(Ms(velumoSeen.end - velumoSeen.start));
        velumo.push_back(Ms(velumoSeen.end - velumoSeen.file));
        plain.push_back(Ms(plainSeen.end - plainSeen.file));
        added.push_back(velumo.back() - plain.back());
        std::printf("%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", number, toFile.back(), toPopup.back(),
                    velumo.back(), plain.back(), added.back());
        closePopup(connection, root);
    }
    std::printf("median\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", Median(toFile), Median(toPopup),
                Median(velumo), Median(plain), Median(added));
    std::printf("first\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", toFile.front(), toPopup.front(),
                velumo.front(), plain.front(), added.front());
    xcb_disconnect(connection);
    return 0;
}
