// Drops one message into an inbox folder, as a delivering program would, and prints its id:
//   inbox_drop FOLDER SENDER COMPUTER RECEIVER TEXT
// The tests run it as another local user to drop into a system inbox.
#include "Inbox.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: inbox_drop FOLDER SENDER COMPUTER RECEIVER TEXT\n");
        return 2;
    }
    InboxMessage message;
    message.sender = argv[2];
    message.computer = argv[3];
    message.receiver = argv[4];
    message.time = std::chrono::system_clock::now();
    message.text = argv[5];
    std::string error;
    const std::string id = InboxDrop(argv[1], message, &error);
    if (id.empty()) {
        std::fprintf(stderr, "inbox_drop: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", id.c_str());
    return 0;
}
