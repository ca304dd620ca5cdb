// A stand-in for net in the tests: records its arguments and its standard input, waits, and exits
// with a chosen code.
//   FAKE_NET_LOG_DIR   each run writes <pid>.args there (the arguments, each ended by a NUL byte)
//                      as soon as it starts, <pid>.stdin (its standard input, read to its end
//                      after the gate, as a net that is slow to start reads it) and <pid>.done
//                      when it ends
//   FAKE_NET_GATE      a folder: after writing <pid>.args, the run waits until <gate>/<pid>.go
//                      or <gate>/open exists (or the folder is gone), so a test decides when
//                      each run ends, one at a time or all together
//   FAKE_NET_DELAY_MS  how long to wait before ending (default 0), after the gate if both are set
//   FAKE_NET_EXIT      the exit code (default 0)
//   FAKE_NET_STDERR    what to write on standard error before ending (default nothing)
//   FAKE_NET_NO_INPUT  when set, the standard input is not read at all (a net that fails early)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void writeFile(const std::string &path, const std::string &content)
{
    const std::string temporary = path + ".tmp";
    if (FILE *file = std::fopen(temporary.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        std::rename(temporary.c_str(), path.c_str());
    }
}

long number(const char *name, long fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

bool exists(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Blocks until the test lets this run go on: its own <pid>.go, the general "open", or the gate
// folder removed (the test is gone, so nobody would ever release the run).
void waitAtGate(const std::string &gate)
{
    const std::string mine = gate + "/" + std::to_string(getpid()) + ".go";
    const std::string open = gate + "/open";
    while (exists(gate) && !exists(mine) && !exists(open))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace

int main(int argc, char **argv)
{
    const char *dir = std::getenv("FAKE_NET_LOG_DIR");
    const std::string stem = dir ? std::string(dir) + "/" + std::to_string(getpid()) : "";
    if (dir) {
        std::string arguments;
        for (int i = 1; i < argc; ++i) {
            arguments += argv[i];
            arguments += '\0';
        }
        writeFile(stem + ".args", arguments);
    }
    if (const char *gate = std::getenv("FAKE_NET_GATE"); gate && *gate)
        waitAtGate(gate);
    if (!std::getenv("FAKE_NET_NO_INPUT")) {
        std::string input;
        char buffer[65536];
        for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0;) {
            if (got > 0)
                input.append(buffer, size_t(got));
            else if (errno != EINTR)
                break;
        }
        if (dir)
            writeFile(stem + ".stdin", input);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(number("FAKE_NET_DELAY_MS", 0)));
    if (const char *said = std::getenv("FAKE_NET_STDERR"))
        std::fputs(said, stderr);
    if (dir)
        writeFile(stem + ".done", "");
    return int(number("FAKE_NET_EXIT", 0));
}
