// What another local user can make a messenger do through its inbox in the spool, and how soon a
// real message gets through afterwards (needs root):
//   flood_bench INBOX RECEIVER ATTACKER MESSENGER ROUNDS FILES CHURN_SECONDS
// INBOX is RECEIVER's inbox in the spool; MESSENGER runs as RECEIVER in the environment given
// (HOME, XDG_RUNTIME_DIR, VELUMO_SPOOL, DISPLAY), its store in $HOME/.local/share/Velumo. Each
// round starts a messenger with an empty store, and then ATTACKER drops FILES files of 128 KiB,
// message files whose text is 0xFF bytes, as fast as it can (hidden, then renamed, as a
// delivering program does, without waiting for the disk); right after the last one, root drops
// a real message, as Samba's message command would. Measured: how long the flood took, how much
// the store grew, the time from the end of the flood until the real message is in the store
// (its file removed, which the messenger does once the store holds it durably), and the
// processor time the messenger used meanwhile. Then ATTACKER makes files come and go in the
// inbox for CHURN_SECONDS, with the processor time the messenger used for it, and the time from
// its end to the next real message in the store. Prints each round, then the medians.
#include "BenchSupport.h"
#include "Inbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "flood_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Account
{
    std::string name;
    std::string home;
    uid_t uid;
    gid_t gid;
};

Account User(const char *name)
{
    const passwd *entry = ::getpwnam(name);
    if (!entry)
        Fail(std::string("no user ") + name);
    return {entry->pw_name, entry->pw_dir, entry->pw_uid, entry->pw_gid};
}

// In a child: become the user for good.
void Become(const Account &user)
{
    if (::setgid(user.gid) != 0 || ::initgroups(user.name.c_str(), user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        _exit(126);
}

pid_t StartMessenger(const Account &receiver, const char *messenger)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        Become(receiver);
        ::execl(messenger, messenger, "--background", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

void Stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// The processor time the process has used, from the scheduler's own count.
double CpuSeconds(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/schedstat";
    FILE *file = std::fopen(path.c_str(), "r");
    unsigned long long ns = 0;
    if (!file || std::fscanf(file, "%llu", &ns) != 1)
        Fail("cannot read " + path);
    std::fclose(file);
    return double(ns) / 1e9;
}

long long SizeOf(const std::string &path)
{
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Drops a message as root, as Samba's message command does, and waits until the messenger has
// taken it: its file is removed once the store holds the message durably. When that was.
Clock::time_point DropAndWait(const std::string &inbox, const std::string &text)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, inbox.c_str(), IN_DELETE) < 0)
        Fail("cannot watch " + inbox);
    InboxMessage message;
    message.sender = "root";
    message.computer = "PC1";
    message.receiver = "BOB";
    message.address = "198.18.0.5";
    message.time = std::chrono::system_clock::now();
    message.text = text;
    std::string error;
    const std::string name = InboxDrop(inbox, message, &error) + ".msg";
    if (name == ".msg")
        Fail("InboxDrop: " + error);
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        if (Clock::now() > deadline)
            Fail("the messenger did not take " + name);
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            const ssize_t length = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len && name == event->name) {
                    ::close(watch);
                    return Clock::now();
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }
}

// In a child, as the attacker: files message files of 128 KiB of 0xFF bytes into the inbox.
void Flood(const std::string &inbox, int files)
{
    InboxMessage message;
    message.sender = "flood";
    message.computer = "X";
    message.receiver = "BOB";
    message.time = std::chrono::system_clock::now();
    const size_t header = InboxFormat(message).size();
    message.text.assign(InboxMaxFileSize - header, '\xff');
    const std::string content = InboxFormat(message);
    for (int i = 0; i < files; ++i) {
        const std::string hidden = inbox + "/.flood-" + std::to_string(i);
        const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
        if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
            _exit(1);
        ::close(fd);
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        char name[80];
        std::snprintf(name, sizeof name, "/%020lld-%032x.msg", static_cast<long long>(now.count()),
                      unsigned(i));
        if (::rename(hidden.c_str(), (inbox + name).c_str()) != 0)
            _exit(1);
    }
    _exit(0);
}

// In a child, as the attacker: files made and removed in the inbox as fast as it can.
void Churn(const std::string &inbox, int seconds)
{
    const std::string hidden = inbox + "/.churn";
    const std::string named = inbox + "/01797900000000000000-0123456789abcdef0123456789abcdef.msg";
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        for (const std::string &path : {hidden, named}) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
            if (fd < 0)
                _exit(1);
            (void)!::write(fd, "x", 1);
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    _exit(0);
}

// Waits until the inbox holds nothing: the messenger has taken all of it. When that was.
Clock::time_point WaitEmpty(const std::string &inbox)
{
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    for (;;) {
        DIR *dir = ::opendir(inbox.c_str());
        if (!dir)
            Fail("cannot read " + inbox);
        bool empty = true;
        while (const dirent *entry = ::readdir(dir))
            empty =
                empty && (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."));
        ::closedir(dir);
        if (empty)
            return Clock::now();
        if (Clock::now() > deadline)
            Fail("the messenger did not take everything in " + inbox);
        ::usleep(10000);
    }
}

template <typename Work> double RunAs(const Account &user, Work work)
{
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        Become(user);
        work();
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Fail("the attacker's program failed");
    return Ms(Clock::now() - start);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: flood_bench INBOX RECEIVER ATTACKER MESSENGER ROUNDS FILES "
                             "CHURN_SECONDS\n");
        return 2;
    }
    const std::string inbox = argv[1];
    const Account receiver = User(argv[2]);
    const Account attacker = User(argv[3]);
    const char *messenger = argv[4];
    const int rounds = std::atoi(argv[5]);
    const int files = std::atoi(argv[6]);
    const int churnSeconds = std::atoi(argv[7]);
    const std::string store = receiver.home + "/.local/share/Velumo/messages.log";

    std::vector<double> floods, latencies, wholes, growths, shares;
    std::printf("round\tflood ms\treal message after it ms\tall of it after it ms\tstore growth "
                "bytes\tmessenger CPU share\n");
    for (int round = 1; round <= rounds; ++round) {
        ::unlink(store.c_str());
        const pid_t pid = StartMessenger(receiver, messenger);
        DropAndWait(inbox, "ready?"); // the messenger watches its inbox
        const long long before = SizeOf(store);
        const double cpuBefore = CpuSeconds(pid);
        const auto start = Clock::now();
        floods.push_back(RunAs(attacker, [&] { Flood(inbox, files); }));
        const auto ended = Clock::now();
        latencies.push_back(Ms(DropAndWait(inbox, "the real one") - ended));
        const auto emptied = WaitEmpty(inbox);
        wholes.push_back(Ms(emptied - ended));
        growths.push_back(double(SizeOf(store) - before));
        shares.push_back((CpuSeconds(pid) - cpuBefore) / (Ms(emptied - start) / 1000));
        Stop(pid);
        std::printf("%d\t%.1f\t%.1f\t%.1f\t%.0f\t%.3f\n", round, floods.back(), latencies.back(),
                    wholes.back(), growths.back(), shares.back());
        std::fflush(stdout);
    }
    std::printf("median\t%.1f\t%.1f\t%.1f\t%.0f\t%.3f\n", Median(floods), Median(latencies),
                Median(wholes), Median(growths), Median(shares));

    ::unlink(store.c_str());
    const pid_t pid = StartMessenger(receiver, messenger);
    DropAndWait(inbox, "ready?");
    const double cpuBefore = CpuSeconds(pid);
    const double churned = RunAs(attacker, [&] { Churn(inbox, churnSeconds); });
    const double cpu = CpuSeconds(pid) - cpuBefore;
    const auto ended = Clock::now();
    const double after = Ms(DropAndWait(inbox, "the real one") - ended);
    Stop(pid);
    std::printf("churn\t%.1f\t%.3f\t%.1f\n", churned, cpu / (churned / 1000), after);
    return 0;
}
