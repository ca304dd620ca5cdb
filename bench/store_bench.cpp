// Loading the messenger's store of messages, as the messenger does when it starts:
//   store_bench [MESSAGES] [ROUNDS]
// Writes a store of MESSAGES ordinary messages (100,000 by default; a sender, a computer and a
// line or two of text, every other one acknowledged) into a folder of its own, then opens it
// ROUNDS times (15 by default), each time in a fresh process of its own, so that every load
// starts with no index in memory, as a messenger that starts does (the file stays in the page
// cache, as it is after the first start of a session). Prints the median time of an open and
// the median memory the index takes: the peak resident memory of the process after the open
// less its resident memory before.
//   store_bench --load FILE   one load; prints "<ns> <KiB>"
#include "BenchStore.h"
#include "BenchSupport.h"
#include "msg_Store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A line of /proc/self/status, in KiB.
long StatusKiB(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return 0;
}

int Load(const char *path)
{
    // The peak so far is the resident memory now: nothing was bigger before the load.
    const long before = StatusKiB("VmRSS");
    const auto start = bench::Clock::now();
    TMessageStore store(QString::fromLocal8Bit(path));
    if (!store.Open()) {
        std::fprintf(stderr, "store_bench: %s\n", qPrintable(store.ErrorString()));
        return 1;
    }
    const auto took = bench::Clock::now() - start;
    if (store.Count() <= 0)
        return 1;
    std::printf("%lld %ld\n", static_cast<long long>(std::chrono::nanoseconds(took).count()),
                StatusKiB("VmHWM") - before);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return Load(argv[2]);
    QCoreApplication application(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Velumo/messages.log"));
    if (!bench::FillStore(path, messages))
        return 1;
    const QByteArray file = QFile::encodeName(path);
    std::vector<double> times;
    std::vector<long> memory;
    for (int round = 0; round < rounds; ++round) {
        int pipes[2];
        if (::pipe(pipes) != 0)
            return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipes[1], 1);
            ::execl("/proc/self/exe", argv[0], "--load", file.constData(), nullptr);
            ::_exit(127);
        }
        ::close(pipes[1]);
        char line[64] = {};
        const ssize_t got = ::read(pipes[0], line, sizeof line - 1);
        ::close(pipes[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        long long ns = 0;
        long kib = 0;
        if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            std::sscanf(line, "%lld %ld", &ns, &kib) != 2) {
            std::fprintf(stderr, "store_bench: a load failed\n");
            return 1;
        }
        times.push_back(double(ns) / 1e6);
        memory.push_back(kib);
    }
    std::printf("store load with %d messages (%lld bytes): %.2f ms, %ld KiB\n", messages,
                static_cast<long long>(QFileInfo(path).size()), bench::Median(times),
                bench::Median(memory));
    return 0;
}
