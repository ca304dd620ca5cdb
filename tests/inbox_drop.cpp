// Drops one message into an inbox folder as whoever runs it, the way velumo-deliver and net do:
// inbox_drop DIR TEXT. Prints the new message's id.
#include "Inbox.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: inbox_drop DIR TEXT\n");
        return 2;
    }
    InboxMessage message;
    message.sender = "tester";
    message.computer = "LAB";
    message.receiver = "someone";
    message.time = std::chrono::system_clock::now();
    message.text = argv[2];
    std::string error;
    const std::string id = InboxDrop(argv[1], message, &error);
    if (id.empty()) {
        std::fprintf(stderr, "inbox_drop: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", id.c_str());
    return 0;
}
