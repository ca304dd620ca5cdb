/*
 * Finds out whether smbd and nmbd are installed and running, words the advice for starting them,
 * and asks systemd to pass on a changed configuration. The state comes from the program search,
 * the pid files and /proc, and is read afresh for each line of advice. Systemd units and init
 * scripts are used only for the system's own configuration; with another one the programs are
 * named with its path instead.
 */
#include "SambaDaemons.h"

#include "ConfEdit.h"
#include "Files.h"
#include "MessageCommand.h"
#include "SambaConfig.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The folder is there only when systemd is the running init, not when it is merely installed. As
// systemctl must be found too, a true result means it can be called.
bool systemdRuns()
{
    struct stat info = {};
    return ::stat("/run/systemd/system", &info) == 0 && !FindProgram("systemctl").empty();
}

struct Daemon
{
    std::string name;
    bool installed = false;
    pid_t pid = 0; // running, as the pid file in the configuration's pid directory says
};

// Whether the daemon is installed, and whether the one of the configuration runs: the process
// its pid file names is there and is that daemon.
Daemon daemonState(const std::string &name, const std::string &pidDirectory)
{
    // Each early return below leaves pid at 0, which counts as not running.
    Daemon daemon;
    daemon.name = name;
    daemon.installed = !FindProgram(name).empty();
    std::string text, error;
    struct stat info = {};
    if (!ReadWholeFile(pidDirectory + "/" + name + ".pid", text, info, &error) || text.size() > 32)
        return daemon;
    char *end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    // Text without digits gives 0 and is refused, as is a number too big for a pid. A newline
    // after the number is fine, but 12x is not.
    if (pid <= 0 || pid > INT_MAX || Trimmed(end).size() != 0)
        return daemon;
    // A pid file can outlive its daemon and the number can pass to another process, so the
    // process's name must match as well.
    std::string comm;
    if (ReadWholeFile("/proc/" + std::to_string(pid) + "/comm", comm, info, &error) &&
        Trimmed(comm) == name)
        daemon.pid = pid_t(pid);
    return daemon;
}

std::vector<Daemon> sambaDaemons(const std::string &config)
{
    const std::string pidDirectory = ReadSambaConfig(config).pidDirectory;
    return {daemonState("smbd", pidDirectory), daemonState("nmbd", pidDirectory)};
}

// A path as a shell word, for the commands the administrator is told to type.
std::string shellWord(const std::string &word)
{
    // An empty word needs quotes, or the shell would drop it.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@=%", c);
    });
    if (plain)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote closes them, stands escaped and
    // opens them again: it's becomes 'it'\''s'.
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The commands that start the daemons for the configuration: the systemd units of the system's
// own, else its init scripts, else the programs themselves.
std::string startCommands(const std::vector<std::string> &names, const std::string &config)
{
    std::vector<std::string> commands;
    if (config == DefaultConfig && systemdRuns()) {
        std::string units;
        for (const std::string &name : names)
            units += " " + name + ".service";
        return "systemctl enable --now" + units;
    }
    // Chosen for each daemon by itself. With a configuration at /srv/smb.conf, both stopped give:
    // smbd -D -s /srv/smb.conf; nmbd -D -s /srv/smb.conf.
    for (const std::string &name : names) {
        struct stat info = {};
        if (config == DefaultConfig && ::stat(("/etc/init.d/" + name).c_str(), &info) == 0)
            commands.push_back("service " + name + " start");
        else
            commands.push_back(name + " -D" +
                               (config == DefaultConfig ? "" : " -s " + shellWord(config)));
    }
    return Joined(commands, "; ");
}

} // namespace

std::string DaemonLine(const std::string &config, bool onlyProblems)
{
    std::vector<std::string> states, missing, stopped;
    for (const Daemon &daemon : sambaDaemons(config)) {
        // The pid is tested first, so a daemon that runs is never reported as missing, even when
        // its program was not found.
        if (daemon.pid) {
            states.push_back(daemon.name + " runs (pid " + std::to_string(daemon.pid) + ")");
        } else if (daemon.installed) {
            states.push_back(daemon.name + " is installed but does not run");
            stopped.push_back(daemon.name);
        } else {
            states.push_back(daemon.name + " is not installed");
            missing.push_back(daemon.name);
        }
    }
    if (onlyProblems && missing.empty() && stopped.empty())
        return {};
    std::vector<std::string> advice;
    if (!missing.empty())
        advice.push_back("install Samba with apt install samba");
    // Only daemons that are installed get a start command; for a missing one the hint added below
    // tells to start it after the install.
    if (!stopped.empty())
        advice.push_back("start " + Joined(stopped, " and ") + " with " +
                         startCommands(stopped, config));
    std::string line = "Samba: " + Joined(states) + ".";
    if (!advice.empty()) {
        line += " Messages from the network need both: " + Joined(advice, "; ") +
                (missing.empty() ? "" : " (then start smbd and nmbd if they do not run)") + ".";
    }
    return line;
}

SambaReload ReloadSamba(const std::string &config)
{
    SambaReload reload;
    // Tested before systemd, so a configuration of the administrator's own gives OwnConfig on
    // every computer.
    if (config != DefaultConfig) {
        reload.outcome = SambaReload::OwnConfig;
        return reload;
    }
    const std::string systemctl = FindProgram("systemctl");
    if (!systemdRuns()) {
        reload.outcome = SambaReload::NoSystemd;
        return reload;
    }
    std::string output;
    // The try- forms leave a unit alone that does not run, so this starts nothing. A failure is
    // noted and nmbd is still asked.
    if (!FindProgram("smbd").empty() &&
        RunProgram({systemctl, "try-reload-or-restart", "smbd.service"}, &output) != 0)
        reload.failures.push_back("systemctl try-reload-or-restart smbd.service failed: " +
                                  Trimmed(output));
    // nmbd registers the aliases only when it starts.
    if (!FindProgram("nmbd").empty() &&
        RunProgram({systemctl, "try-restart", "nmbd.service"}, &output) != 0)
        reload.failures.push_back("systemctl try-restart nmbd.service failed: " + Trimmed(output));
    // The outcome is still Asked here, so failures alone tells how it went; it is empty too when
    // neither daemon is installed.
    return reload;
}
