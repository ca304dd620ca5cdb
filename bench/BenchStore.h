// What the benchmarks of the messenger fill its store with: ordinary messages, as a working day
// brings them.
#pragma once

#include "msg_Store.h"

#include <cstdio>
#include <string>

namespace bench {

// An id as an inbox gives one, for the nth message: they sort as n does.
inline std::string MessageId(int n)
{
    char id[64];
    std::snprintf(id, sizeof id, "%020lld-%032x", 1797900000000000000LL + n * 1000LL, n);
    return id;
}

// Which of the messages FillStore writes are acknowledged: every other one, each with its own
// record as the box's OK writes it, or all of them at once, as Acknowledge All does.
enum class Acknowledged { EveryOther, All };

// Writes messages ordinary messages into the store at path (a sender of 50, a computer of 20, a
// line or two of text, a second apart), acknowledged as which says; false, with the reason on
// stderr, when that failed.
inline bool FillStore(const QString &path, int messages,
                      Acknowledged which = Acknowledged::EveryOther)
{
    TMessageStore store(path);
    if (!store.Open()) {
        std::fprintf(stderr, "%s\n", qPrintable(store.ErrorString()));
        return false;
    }
    for (int i = 0; i < messages; ++i) {
        InboxMessage message;
        message.sender = "user" + std::to_string(i % 50);
        message.computer = "WORKSTATION" + std::to_string(i % 20);
        message.receiver = "BOB";
        message.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797900000) +
                                                             std::chrono::seconds(i));
        message.text = "The meeting at ten has moved to room " + std::to_string(i % 300) +
                       ".\nPlease bring the printouts.";
        if (!store.Add(MessageId(i), message)) {
            std::fprintf(stderr, "%s\n", qPrintable(store.ErrorString()));
            return false;
        }
    }
    if (!store.Sync())
        return false;
    if (which == Acknowledged::All)
        return store.AcknowledgeAll();
    for (int i = 0; i < messages; i += 2) {
        if (!store.Acknowledge(i))
            return false;
    }
    return true;
}

} // namespace bench
