// Measures how long programs take from their start to their first window on the X display, and
// their peak memory, alternating between them run after run:
//   startup_bench RUNS PROGRAM...
// For each program it prints the medians of: the time until its window is mapped, the time
// until the window's first contents are drawn (the first damage after the map), both in
// milliseconds, and the peak resident memory in KiB. Then, for each pair of programs, the
// median of their ratios run by run ("ratio LATER EARLIER mapped drawn peak", the programs
// numbered from 1 in the order given): runs side by side share whatever the machine is doing
// at the time, so the ratio holds where the plain times drift.

#include "BenchSupport.h"
#include "FirstFrame.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Sample
{
    double mappedMs;
    double drawnMs;
    long peakKiB;
};

bool runOnce(const char *program, Sample &sample)
{
    const std::optional<bench::FrameWatch> watch = bench::WatchFrames();
    if (!watch)
        return false;

    using bench::Clock;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, static_cast<char *>(nullptr));
        _exit(127);
    }
    const bench::FirstFrame frame =
        bench::WatchFirstFrame(*watch, start + std::chrono::seconds(10), [] {});
    const Clock::time_point mapped = frame.mapped;
    const Clock::time_point drawn = frame.drawn;

    // Let it settle with its window up, then end it and read its peak memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    sample.mappedMs = bench::Ms(mapped - start);
    sample.drawnMs = bench::Ms(drawn - start);
    sample.peakKiB = usage.ru_maxrss;
    return drawn != Clock::time_point{};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench RUNS PROGRAM...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const auto programs = size_t(argc - 2);
    std::vector<std::vector<double>> mapped(programs);
    std::vector<std::vector<double>> drawn(programs);
    std::vector<std::vector<long>> peaks(programs);
    for (int run = 0; run < runs; ++run) {
        for (size_t p = 0; p < programs; ++p) {
            // A run can miss its window's first drawing when that comes before the watch on
            // it is set up; such a run is made again.
            Sample sample{};
            int attempts = 0;
            while (!runOnce(argv[p + 2], sample) && ++attempts < 3) {
            }
            if (attempts == 3) {
                std::fprintf(stderr, "startup_bench: %s showed no window\n", argv[p + 2]);
                return 1;
            }
            mapped[p].push_back(sample.mappedMs);
            drawn[p].push_back(sample.drawnMs);
            peaks[p].push_back(sample.peakKiB);
        }
    }
    for (size_t p = 0; p < programs; ++p)
        std::printf("%s\t%.1f\t%.1f\t%ld\n", argv[p + 2], bench::Median(mapped[p]),
                    bench::Median(drawn[p]), bench::Median(peaks[p]));
    for (size_t p = 1; p < programs; ++p) {
        for (size_t q = 0; q < p; ++q) {
            std::vector<double> mappedRatio, drawnRatio, peakRatio;
            for (size_t run = 0; run < mapped[p].size(); ++run) {
                mappedRatio.push_back(mapped[p][run] / mapped[q][run]);
                drawnRatio.push_back(drawn[p][run] / drawn[q][run]);
                peakRatio.push_back(double(peaks[p][run]) / double(peaks[q][run]));
            }
            std::printf("ratio\t%zu\t%zu\t%.3f\t%.3f\t%.3f\n", p + 1, q + 1,
                        bench::Median(mappedRatio), bench::Median(drawnRatio),
                        bench::Median(peakRatio));
        }
    }
    return 0;
}
