// Times net send '*' to a workgroup of receivers in namespaces, the last of which may take no
// connections to port 139:
//   group_bench LAB NET [RUNS]
// LAB is a running netlab.sh network (tests/netlab.sh up LAB group N [DROPPING]). Each run sends
// to everyone once, from the start of the command to its exit and to the last message arriving
// at a receiver that takes connections (the time its message command names the message's file);
// then the floor of the same messages on this one computer: Samba's smbclient -M to each of those
// receivers by hand, 32 at a time as net delivers, until the last has ended; then net send NAME
// to each of them in turn, for the slowest single send. Prints the median of each over the runs,
// and the send to everyone against the slowest single send and against the floor. Every
// receiver that takes connections must have each message once, and the others none; else the
// benchmark fails.
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Clock;
using bench::Median;

namespace {

using WallClock = std::chrono::system_clock;

// Runs the shell command and returns the milliseconds until it has ended; one that is to
// succeed says so when it does not.
double timeOne(const std::string &command, bool toSucceed = true)
{
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0 && toSucceed)
        std::fprintf(stderr, "group_bench: failed: %s\n", command.c_str());
    return bench::MsSince(start);
}

std::vector<std::string> lines(const fs::path &file)
{
    std::vector<std::string> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            result.push_back(line);
    }
    return result;
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The times the messages in the host's spool arrived (their files are named
// <nanoseconds of the wall clock>-<sender>-<name>), emptying it.
std::vector<long long> takeArrivals(const fs::path &spool)
{
    std::vector<long long> times;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(spool, error)) {
        times.push_back(std::atoll(entry.path().filename().c_str()));
        fs::remove(entry.path(), error);
    }
    return times;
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
    std::set<std::string> dropping;
    for (const std::string &host : lines(lab / "firewalled"))
        dropping.insert(host);
    std::vector<std::string> reachable;
    std::vector<std::string> all;
    std::string byHand; // NAME ADDRESS of each receiver that takes connections, a line each
    for (const std::string &line : lines(lab / "receivers")) {
        const std::string host = line.substr(0, line.find(' '));
        all.push_back(host);
        if (!dropping.count(host)) {
            reachable.push_back(host);
            byHand += upper(host) + line.substr(line.find(' ')) + "\n";
        }
    }
    {
        std::ofstream(lab / "by-hand") << byHand;
    }
    if (reachable.empty()) {
        std::fprintf(stderr, "group_bench: no receiver takes connections\n");
        return 2;
    }
    // The sender's Samba configuration, and a home and spool of the lab's own for the message
    // that * leaves on this computer.
    const std::string environment = "NET_SEND_SMB_CONF=" + (lab / "snd" / "smb.conf").string() +
                                    " HOME=" + (lab / "home").string() +
                                    " XDG_DATA_HOME=" + (lab / "home" / "data").string() +
                                    " VELUMO_SPOOL=" + (lab / "inboxes").string() + " ";
    const std::string inSender = environment + "ip netns exec " + prefix + "-snd " + net + " send ";
    const std::string message = " 'The meeting moves to room 4.' >/dev/null 2>&1";
    // smbclient -M NAME -I ADDRESS for each line of by-hand, 32 at a time.
    const std::string floor = "ip netns exec " + prefix + "-snd xargs -P 32 -L 1 -a " +
                              (lab / "by-hand").string() +
                              " sh -c 'echo The meeting moves to room 4. | exec smbclient -s " +
                              (lab / "snd" / "smb.conf").string() +
                              " -M \"$0\" -I \"$1\" -p 139 -U root -N -t 5 >/dev/null 2>&1'";
    for (const std::string &host : all)
        takeArrivals(lab / "spool" / host);

    std::vector<double> everyone;
    std::vector<double> lastArrival;
    std::vector<double> byHandMs;
    std::vector<double> slowest;
    for (int run = 0; run < runs; ++run) {
        // net send '*' exits 0 when one has it; those that take no connections are listed.
        const long long started = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      WallClock::now().time_since_epoch())
                                      .count();
        everyone.push_back(timeOne(inSender + "'*'" + message));
        long long last = started;
        for (const std::string &host : all) {
            const std::vector<long long> times = takeArrivals(lab / "spool" / host);
            const size_t expected = dropping.count(host) ? 0 : 1;
            if (times.size() != expected) {
                std::fprintf(stderr, "group_bench: %s has %zu message(s) of *, not %zu\n",
                             host.c_str(), times.size(), expected);
                return 1;
            }
            for (const long long time : times)
                last = std::max(last, time);
        }
        lastArrival.push_back(double(last - started) / 1e6);
        byHandMs.push_back(timeOne(floor));
        for (const std::string &host : reachable) {
            if (takeArrivals(lab / "spool" / host).size() != 1) {
                std::fprintf(stderr, "group_bench: %s did not get smbclient's message\n",
                             host.c_str());
                return 1;
            }
        }
        double longest = 0;
        for (const std::string &host : reachable) {
            longest = std::max(longest, timeOne(inSender + upper(host) + message));
            if (takeArrivals(lab / "spool" / host).size() != 1) {
                std::fprintf(stderr, "group_bench: %s did not get its message\n", host.c_str());
                return 1;
            }
        }
        slowest.push_back(longest);
    }
    const double everyoneMs = Median(everyone);
    const double slowestMs = Median(slowest);
    std::printf("receivers\t%zu\n", all.size());
    std::printf("taking no connections\t%zu\n", dropping.size());
    std::printf("net send * from start to exit\t%.1f ms\n", everyoneMs);
    std::printf("net send * from start to the last arrival\t%.1f ms\n", Median(lastArrival));
    std::printf("smbclient -M to each, 32 at a time\t%.1f ms\n", Median(byHandMs));
    std::printf("slowest single net send NAME\t%.1f ms\n", slowestMs);
    std::printf("ratio of * to the slowest single send\t%.2fx\n", everyoneMs / slowestMs);
    std::printf("ratio of * to smbclient -M to each\t%.2fx\n", everyoneMs / Median(byHandMs));
    return 0;
}
