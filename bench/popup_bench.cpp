// Measures how long the messenger takes from its start to its first popup, with stores of
// different sizes, alternating between them run after run:
//   popup_bench RUNS MESSENGER HOME...
//   popup_bench --fill HOME MESSAGES   writes HOME's store: MESSAGES ordinary messages, all of
//                                      them acknowledged, and one new message after them
// Each run starts MESSENGER --background as a desktop session starts it, with HOME, a runtime
// folder (HOME/runtime) and a spool (HOME/spool) of that HOME, on the X display of DISPLAY, where
// nothing else shows windows. The new message that the last start left unacknowledged pops up at
// once: the time from the start of the process to the box being mapped and to its first contents
// being drawn (the first X damage after the map) is measured, and the resident memory of the
// messenger once the box is drawn. For each HOME it prints the medians ("HOME mapped drawn KiB"),
// then for each HOME after the first, against the first, the median of the ratios of the times
// run by run and the median of the differences of the memory run by run ("against HOME FIRST
// mapped drawn KiB"): runs side by side share whatever the machine is doing at the time.

#include "BenchStore.h"
#include "BenchSupport.h"
#include "FirstFrame.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;

struct Sample
{
    double mappedMs = 0;
    double drawnMs = 0;
    long residentKiB = 0;
};

// VmRSS of the process, in KiB; 0 when it cannot be read.
long ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

pid_t Start(const char *messenger, const std::string &home)
{
    const pid_t child = fork();
    if (child == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
        setenv("VELUMO_SPOOL", (home + "/spool").c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        execl(messenger, messenger, "--background", static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

bool RunOnce(const char *messenger, const std::string &home, Sample &sample)
{
    const std::optional<bench::FrameWatch> watch = bench::WatchFrames();
    if (!watch)
        return false;

    const auto start = Clock::now();
    const pid_t child = Start(messenger, home);
    const bench::FirstFrame frame = bench::WatchFirstFrame(
        *watch, start + std::chrono::seconds(20), [&] { sample.residentKiB = ResidentKiB(child); });
    const Clock::time_point mapped = frame.mapped;
    const Clock::time_point drawn = frame.drawn;
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    sample.mappedMs = bench::Ms(mapped - start);
    sample.drawnMs = bench::Ms(drawn - start);
    return drawn != Clock::time_point{};
}

int Fill(const std::string &home, int messages)
{
    for (const char *folder : {"/runtime", "/spool"}) {
        if (mkdir((home + folder).c_str(), 0700) != 0 && errno != EEXIST) {
            std::perror((home + folder).c_str());
            return 1;
        }
    }
    const QString path = QString::fromStdString(home + "/.local/share/Velumo/messages.log");
    if (!bench::FillStore(path, messages, bench::Acknowledged::All))
        return 1;
    // And one new message after them.
    TMessageStore store(path);
    if (!store.Open())
        return 1;
    InboxMessage message;
    message.sender = "ann";
    message.computer = "PC1";
    message.receiver = "BOB";
    message.time = std::chrono::system_clock::time_point(std::chrono::seconds(1797900000) +
                                                         std::chrono::seconds(messages));
    message.text = "Lunch at twelve?";
    return store.Add(bench::MessageId(messages), message) && store.Sync() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--fill") == 0) {
        QCoreApplication application(argc, argv);
        return Fill(argv[2], std::atoi(argv[3]));
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: popup_bench RUNS MESSENGER HOME...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const char *messenger = argv[2];
    const std::vector<std::string> homes(argv + 3, argv + argc);
    std::vector<std::vector<Sample>> samples(homes.size());
    for (int run = 0; run < runs; ++run) {
        for (size_t h = 0; h < homes.size(); ++h) {
            Sample sample;
            if (!RunOnce(messenger, homes[h], sample)) {
                std::fprintf(stderr, "popup_bench: no popup with %s\n", homes[h].c_str());
                return 1;
            }
            samples[h].push_back(sample);
        }
    }
    const auto median = [](const std::vector<Sample> &of, auto field) {
        std::vector<double> values;
        for (const Sample &sample : of)
            values.push_back(double(field(sample)));
        return bench::Median(values);
    };
    for (size_t h = 0; h < homes.size(); ++h) {
        std::printf("%s\t%.1f\t%.1f\t%.0f\n", homes[h].c_str(),
                    median(samples[h], [](const Sample &s) { return s.mappedMs; }),
                    median(samples[h], [](const Sample &s) { return s.drawnMs; }),
                    median(samples[h], [](const Sample &s) { return s.residentKiB; }));
    }
    for (size_t h = 1; h < homes.size(); ++h) {
        std::vector<double> mapped, drawn, memory;
        for (size_t run = 0; run < samples[h].size(); ++run) {
            const Sample &later = samples[h][run];
            const Sample &first = samples[0][run];
            mapped.push_back(later.mappedMs / first.mappedMs);
            drawn.push_back(later.drawnMs / first.drawnMs);
            memory.push_back(double(later.residentKiB - first.residentKiB));
        }
        std::printf("against\t%s\t%s\t%.3f\t%.3f\t%.0f\n", homes[h].c_str(), homes[0].c_str(),
                    bench::Median(mapped), bench::Median(drawn), bench::Median(memory));
    }
    return 0;
}
