// Times a message from the start of the sending command to the message file appearing at the
// receiver, net send against smbclient -M typed by hand, alternating run after run:
//   net_bench LAB NET [RUNS]
// LAB is a running netlab.sh network (tests/netlab.sh up LAB); the message goes from its sender
// to R1. Prints the median of each and their ratio.
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

namespace {

size_t spooled(const fs::path &spool)
{
    return size_t(std::distance(fs::directory_iterator(spool), fs::directory_iterator()));
}

// Runs the shell command and returns the milliseconds until one more message has arrived.
double timeOne(const std::string &command, const fs::path &spool)
{
    const size_t before = spooled(spool);
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "net_bench: failed: %s\n", command.c_str());
    while (spooled(spool) <= before && Clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return bench::MsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: net_bench LAB NET [RUNS]\n");
        return 2;
    }
    const fs::path lab = argv[1];
    const std::string net = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 20;
    std::string prefix;
    std::ifstream(lab / "prefix") >> prefix;
    const std::string config = (lab / "snd" / "smb.conf").string();
    const std::string inSender = "ip netns exec " + prefix + "-snd ";
    const fs::path spool = lab / "spool" / "r1";

    const std::string viaNet = "NET_SEND_SMB_CONF=" + config + " " + inSender + net +
                               " send R1 'Lunch is ready in the kitchen.' >/dev/null";
    const std::string byHand = "printf 'Lunch is ready in the kitchen.' | " + inSender +
                               "smbclient -s " + config + " -M R1 -U root -N >/dev/null 2>&1";
    std::vector<double> netTimes;
    std::vector<double> handTimes;
    for (int run = 0; run < runs; ++run) {
        netTimes.push_back(timeOne(viaNet, spool));
        handTimes.push_back(timeOne(byHand, spool));
    }
    const double netMs = Median(netTimes);
    const double handMs = Median(handTimes);
    std::printf("net send R1\t%.1f ms\nsmbclient -M R1\t%.1f ms\nratio\t%.2fx\n", netMs, handMs,
                netMs / handMs);
    return 0;
}
