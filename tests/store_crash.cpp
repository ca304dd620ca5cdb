// Rewrites a store and is killed at one step of the rewrite, as a crash or a power cut would stop
// the messenger there:
//   store_crash STORE STEP
// STEP is the number of a TMessageStore::CompactionStep. Exits with 2 when the store cannot be
// opened, and with 3 when the rewrite ends without reaching the step.
#include "msg_Store.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 1;
    TMessageStore store(QString::fromLocal8Bit(argv[1]));
    if (!store.Open()) {
        std::fprintf(stderr, "store_crash: %s\n", qPrintable(store.ErrorString()));
        return 2;
    }
    const int stop = std::atoi(argv[2]);
    store.SetCompactionProbe([stop](TMessageStore::CompactionStep step) {
        if (int(step) == stop)
            std::raise(SIGKILL);
        return true;
    });
    store.Compact();
    return 3;
}
