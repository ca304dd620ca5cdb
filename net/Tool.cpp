/*
 * Runs a program with given input, collects its output until a deadline, and finds the Samba tools
 * on PATH. RunTool makes two pipes, spawns the tool on them, writes the input, then reads until
 * the output ends and waits for the exit; past the deadline it kills the tool. ReadSamba joins the
 * configuration with the paths from FindExecutable.
 */
#include "Tool.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends close on their own.
struct Pipe
{
    int fd[2] = {-1, -1};

    explicit Pipe(const std::string &program)
    {
        // Close-on-exec keeps the original ends out of the tool: holding the write end of its own
        // input, it would never see that input end. The copies dup2 makes on 0, 1 and 2 stay open.
        if (::pipe2(fd, O_CLOEXEC) != 0)
            ThrowLocalFault("making a pipe to " + program, errno);
    }
    ~Pipe()
    {
        closeEnd(0);
        closeEnd(1);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    void closeEnd(int end)
    {
        if (fd[end] >= 0)
            ::close(fd[end]);
        // -1 marks the end as closed, so the destructor does not close a number that may by then
        // belong to another file.
        fd[end] = -1;
    }
};

} // namespace

ToolRun RunTool(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &input, Deadline deadline)
{
    const std::string name = program.substr(program.find_last_of('/') + 1);
    Pipe in(name);
    Pipe out(name);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], STDERR_FILENO);
    // net ignores SIGPIPE for itself; the tool gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        ThrowLocalFault("starting " + program, spawned);
    // The tool has its own copies of these ends. With the write end of the output still open here,
    // read would never report the end of the output.
    in.closeEnd(0);
    out.closeEnd(1);

    // The input is a message: far less than a pipe holds.
    for (size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        // A tool that ended early gives EPIPE. That is no error here: its output and exit code are
        // still collected below.
        if (n <= 0)
            break;
        written += size_t(n);
    }
    in.closeEnd(1);

    ToolRun run;
    bool ended = false;
    char buffer[4096];
    while (!ended) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{out.fd[0], POLLIN, 0};
        // A wait that is interrupted or brings nothing goes round again with the time left worked
        // out anew; the cap of 60000 ms keeps the value within an int.
        if (::poll(&readable, 1, int(std::min<long long>(left.count(), 60000))) <= 0)
            continue;
        const ssize_t n = ::read(out.fd[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true; // the output ends with the program
        else
            run.output.append(buffer, size_t(n));
    }
    // A tool that closed its output may still run: it has until the deadline to end.
    int status = 0;
    pid_t waited = 0;
    while (ended && (waited = ::waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        ::usleep(2000);
    // waited is still 0 when the deadline stopped the reading or the tool outlived it. SIGKILL
    // cannot be caught, and the blocking waitpid after it leaves no zombie.
    if (waited <= 0) {
        run.timedOut = true;
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!run.timedOut) {
        if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            run.signal = WTERMSIG(status);
    }
    return run;
}

std::string FindExecutable(const std::string &name)
{
    const char *path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With <= an empty last entry counts as well. An empty entry means the current directory:
    // "/usr/bin:" tries "/usr/bin" and then ".".
    while (start <= directories.size()) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate =
            (end > start ? directories.substr(start, end - start) : ".") + '/' + name;
        struct stat info = {};
        // Directories carry execute permission too, so access alone would accept one of that name.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

Samba ReadSamba()
{
    Samba samba;
    static_cast<SambaConfig &>(samba) = ReadSambaConfig();
    samba.smbclient = FindExecutable("smbclient");
    samba.smbstatus = FindExecutable("smbstatus");
    return samba;
}
