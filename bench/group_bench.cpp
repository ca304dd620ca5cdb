// Times net send '*' to a workgroup of eight receivers, two of which take no connections, from
// the start of the command to its exit, against sending to the six that take messages one after
// another by hand, net send NAME for each in turn:
//   group_bench LAB NET [RUNS]
// LAB is a running netlab.sh network (tests/netlab.sh up LAB group8). Prints the median of
// each, the median of the slowest single send of a run (a send to one of the two that take no
// connections, G7, which waits until smbclient gives up), and the ratios of the send to
// everyone against them.
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

namespace {

// Runs the shell command and returns the milliseconds until it has ended; one that is to
// succeed says so when it does not.
double timeOne(const std::string &command, bool toSucceed = true)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0 && toSucceed)
        std::fprintf(stderr, "group_bench: failed: %s\n", command.c_str());
    return bench::MsSince(start);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: group_bench LAB NET [RUNS]\n");
        return 2;
    }
    const fs::path lab = fs::absolute(argv[1]);
    const std::string net = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    std::string prefix;
    std::ifstream(lab / "prefix") >> prefix;
    // The sender's Samba configuration, and a home and spool of the lab's own for the message
    // that * leaves on this computer.
    const std::string environment = "NET_SEND_SMB_CONF=" + (lab / "snd" / "smb.conf").string() +
                                    " HOME=" + (lab / "home").string() +
                                    " XDG_DATA_HOME=" + (lab / "home" / "data").string() +
                                    " VELUMO_SPOOL=" + (lab / "inboxes").string() + " ";
    const std::string inSender = environment + "ip netns exec " + prefix + "-snd " + net + " send ";
    const std::string message = " 'The meeting moves to room 4.' >/dev/null 2>&1";
    const std::vector<std::string> reachable{"G1", "G2", "G3", "G4", "G5", "G6"};

    std::vector<double> everyone;
    std::vector<double> inTurn;
    std::vector<double> slowest;
    std::vector<double> unreachable;
    for (int run = 0; run < runs; ++run) {
        // net send '*' exits 0 when one has it; the two that take no connections are listed.
        everyone.push_back(timeOne(inSender + "'*'" + message));
        double total = 0;
        double longest = 0;
        for (const std::string &name : reachable) {
            const double ms = timeOne(inSender + name + message);
            total += ms;
            longest = std::max(longest, ms);
        }
        inTurn.push_back(total);
        slowest.push_back(longest);
        unreachable.push_back(timeOne(inSender + "G7" + message, false));
    }
    const double everyoneMs = Median(everyone);
    const double inTurnMs = Median(inTurn);
    const double slowestMs = Median(slowest);
    const double unreachableMs = Median(unreachable);
    std::printf("net send * (8, 2 taking no connections)\t%.1f ms\n", everyoneMs);
    std::printf("net send NAME to the 6, one after another\t%.1f ms\n", inTurnMs);
    std::printf("slowest single net send NAME of the 6\t%.1f ms\n", slowestMs);
    std::printf("net send G7, which takes no connections\t%.1f ms\n", unreachableMs);
    std::printf("ratio to the slowest single send (G7)\t%.2fx\n", everyoneMs / unreachableMs);
    std::printf("ratio to the 6 one after another\t%.2fx\n", everyoneMs / inTurnMs);
    return 0;
}
