// velumo-receiving: makes this computer receive messages from the network for its users, or
// stops it. Samba takes the messages (WinPopup, over SMB1) and runs velumo-deliver for each one,
// which drops it into the inbox of the user it is for (Inbox.h explains the hand-off). The set-up
// makes the inboxes and puts what Samba needs into smb.conf; the undo takes it out again.
#include "Accounts.h"
#include "ConfEdit.h"
#include "Files.h"
#include "Inbox.h"
#include "SambaConfig.h"
#include "SambaNames.h"
#include "velumo_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sys/random.h>
#include <unistd.h>

namespace {

enum Exit {
    Done = 0,
    Usage = 1,
    FileRefused = 2,     // the Samba configuration file: another message command, testparm
    NotRoot = 3,         //
    UserRefused = 4,     // no such user, a shared primary group, something else at the inbox
    ComputerRefused = 5, // the spool folder, the message command's program, a path Samba changes
    Failed = 6,          // a change that could not be made
};

constexpr const char *DefaultConfig = "/etc/samba/smb.conf";
constexpr const char *DefaultSpool = "/var/spool/velumo";
constexpr const char *Program = "velumo-receiving";

const char *const HelpText = R"(Usage: velumo-receiving enable [OPTIONS] [USER...]
       velumo-receiving disable [OPTIONS]
       velumo-receiving status [OPTIONS]

Makes this computer receive the messages sent from the network (NET SEND, WinPopup) for its
users, through Samba. Run enable and disable as root.

  enable    Sets up the users named, else every person's account (user ids UID_MIN to
            UID_MAX of /etc/login.defs, a login shell that is not nologin or false), besides
            those set up already: an inbox for each in the spool, and in smb.conf the
            message command, SMB1 (Samba takes messages only over SMB1) and a NetBIOS alias
            per user, so that "net send USER" reaches them (nmbd announces these login
            names on the LAN). The lines it overrides stay, commented out. A copy of the
            file as it was goes to FILE.velumo-backup, once.
  disable   Takes out of smb.conf what enable put in and puts back the lines it set aside;
            removes the empty inboxes, and the spool when it is empty.
  status    Says whether receiving is set up, for whom, whether SMB1 is on, and whether
            smbd and nmbd are installed and run.

Samba is reloaded when FILE is /etc/samba/smb.conf and systemd runs the computer; otherwise
velumo-receiving says what to reload. enable also says what else receiving needs: the ports
to open (UDP 137 and 138, TCP 139) when a firewall is active (ufw, or nftables rules that drop
or reject input), and what to install or start when smbd or nmbd is missing or does not run.

Options:
  --config FILE   Samba's configuration file (default /etc/samba/smb.conf)
  --spool DIR     the folder of the inboxes (default $VELUMO_SPOOL, else /var/spool/velumo)
  --deliver PATH  the message command's program (default velumo-deliver beside this
                  program, else in Velumo's private program folder)
  --help          this text
  --version       the version

Exit codes:
  0  done (status: always)
  1  the command line is wrong
  2  refused because of the configuration file: another program's message command (in
     the file or one it includes), testparm finds fault with the result, the result would
     take no messages as Samba reads it, a file that cannot be read
  3  not run as root
  4  refused because of a user: no such user, a primary group shared with others, something
     other than a folder where the inbox goes
  5  refused because of the spool folder (not root's alone) or the message command's program
     (out of the guest account's reach, or a path Samba would change)
  6  a change could not be made (what was done is said)
)";

struct Options
{
    std::string command;
    std::string config = DefaultConfig;
    std::string spool; // empty: not given
    std::string deliver;
    std::vector<std::string> users;
};

void say(const std::string &line)
{
    std::cout << line << '\n';
}

void warn(const std::string &line)
{
    std::cerr << Program << ": warning: " << line << '\n';
}

int fail(int code, const std::string &line)
{
    std::cerr << Program << ": " << line << '\n';
    return code;
}

std::string joined(const std::vector<std::string> &words, const std::string &separator = ", ")
{
    std::string result;
    for (const std::string &word : words)
        result += (result.empty() ? "" : separator) + word;
    return result;
}

int usage(const std::string &problem)
{
    std::cerr << Program << ": " << problem << "\n"
              << "Usage: velumo-receiving enable|disable|status [--config FILE] [--spool DIR] "
                 "[--deliver PATH] [USER...]\n"
                 "velumo-receiving --help tells more.\n";
    return Usage;
}

// Reads the command line; a negative result means go on.
int parse(int argc, char **argv, Options &options)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << HelpText;
            return Done;
        }
        if (argument == "--version") {
            std::cout << "velumo-receiving (Velumo) " VELUMO_VERSION "\n";
            return Done;
        }
        std::string name = argument, value;
        bool hasValue = false;
        if (argument.starts_with("--") && argument.find('=') != std::string::npos) {
            name = argument.substr(0, argument.find('='));
            value = argument.substr(argument.find('=') + 1);
            hasValue = true;
        }
        if (name == "--config" || name == "--spool" || name == "--deliver") {
            if (!hasValue) {
                if (i + 1 == arguments.size())
                    return usage(name + " needs a value");
                value = arguments[++i];
            }
            if (value.empty())
                return usage(name + " needs a value");
            (name == "--config"  ? options.config
             : name == "--spool" ? options.spool
                                 : options.deliver) = value;
        } else if (argument.starts_with("-") && argument != "-") {
            return usage("unknown option " + argument);
        } else if (options.command.empty()) {
            options.command = argument;
        } else {
            options.users.push_back(argument);
        }
    }
    if (options.command.empty())
        return usage("say what to do: enable, disable or status");
    if (options.command != "enable" && options.command != "disable" && options.command != "status")
        return usage("unknown command " + options.command);
    if (options.command != "enable" && !options.users.empty())
        return usage(options.command + " takes no user names");
    return -1;
}

// A path as it can stand in the message command: Samba's parser keeps quotes, but changes '%'
// (its variables) and escapes ; | $ & in the command line, so those cannot be written at all;
// and it makes two blanks in a row one.
bool commandWord(const std::string &path, std::string &word, std::string &problem)
{
    if (path.find("  ") != std::string::npos) {
        problem = path + " has two blanks in a row, which Samba would make one in the message "
                         "command; use a path without them";
        return false;
    }
    bool blank = false;
    for (const char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || std::strchr("/._-+,:@=~", c);
        if (c == ' ') {
            blank = true;
        } else if (!plain || c == '\0') {
            problem = path + " has a character (" +
                      (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7f ? std::string("not printable ASCII")
                                                               : std::string(1, c)) +
                      ") that Samba would change in the message command; use a path of letters, "
                      "digits, blanks and / . _ - + , : @ = ~";
            return false;
        }
    }
    word = blank ? "'" + path + "'" : path;
    return true;
}

// The words of a message command as enable writes it: blanks between, single quotes around.
std::vector<std::string> commandWords(const std::string &command)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char c : command) {
        if (c == '\'') {
            quoted = !quoted;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// The message command in Velumo's block, if there is one.
std::string blockCommand(const ConfText &conf)
{
    for (const std::string &line : VelumoBlockLines(conf)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos &&
            SambaComparable(line.substr(0, equals)) == "messagecommand")
            return Trimmed(line.substr(equals + 1));
    }
    return {};
}

// The spool the block's message command delivers to.
std::string blockSpool(const ConfText &conf)
{
    const std::vector<std::string> words = commandWords(blockCommand(conf));
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        if (words[i] == "--spool")
            return words[i + 1];
    }
    return DefaultSpool;
}

// velumo-deliver beside this program (a build tree), else in the private program folder of the
// installation this program belongs to.
std::string defaultDeliver()
{
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string folder =
        n > 0 ? ParentPath(std::string(self, size_t(n))) : std::string("/usr/sbin");
    const std::string beside = folder + "/velumo-deliver";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    const std::string installed = folder + "/" VELUMO_PRIVATE_FROM_SBIN "/velumo-deliver";
    char real[PATH_MAX] = {};
    return ::realpath(installed.c_str(), real) ? std::string(real) : installed;
}

bool readConfig(const std::string &path, std::string &bytes, struct stat &info, int &code)
{
    std::string error;
    if (ReadWholeFile(path, bytes, info, &error))
        return true;
    const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
    code = fail(FileRefused, "cannot read Samba's configuration: " + error +
                                 (missing ? " (is Samba installed? apt install samba)" : ""));
    return false;
}

bool systemdRuns()
{
    struct stat info
    {
    };
    return ::stat("/run/systemd/system", &info) == 0 && !FindProgram("systemctl").empty();
}

// One of Samba's daemons: smbd takes the messages, nmbd answers the NetBIOS names (the users'
// aliases among them) and the broadcasts that find this computer.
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
    Daemon daemon;
    daemon.name = name;
    daemon.installed = !FindProgram(name).empty();
    std::string text, error;
    struct stat info
    {
    };
    if (!ReadWholeFile(pidDirectory + "/" + name + ".pid", text, info, &error) || text.size() > 32)
        return daemon;
    char *end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    if (pid <= 0 || pid > INT_MAX || Trimmed(end).size() != 0)
        return daemon;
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
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@=%", c);
    });
    if (plain)
        return word;
    std::string quoted = "'";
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
    for (const std::string &name : names) {
        struct stat info
        {
        };
        if (config == DefaultConfig && ::stat(("/etc/init.d/" + name).c_str(), &info) == 0)
            commands.push_back("service " + name + " start");
        else
            commands.push_back(name + " -D" +
                               (config == DefaultConfig ? "" : " -s " + shellWord(config)));
    }
    return joined(commands, "; ");
}

// One line on Samba's daemons, with what to install or start; empty when both run and
// onlyProblems is set.
std::string daemonLine(const std::string &config, bool onlyProblems)
{
    std::vector<std::string> states, missing, stopped;
    for (const Daemon &daemon : sambaDaemons(config)) {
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
    if (!stopped.empty())
        advice.push_back("start " + joined(stopped, " and ") + " with " +
                         startCommands(stopped, config));
    std::string line = "Samba: " + joined(states) + ".";
    if (!advice.empty()) {
        line += " Messages from the network need both: " + joined(advice, "; ") +
                (missing.empty() ? "" : " (then start smbd and nmbd if they do not run)") + ".";
    }
    return line;
}

// Tells Samba: only the system's own configuration, only through systemd, only the daemons
// that are installed.
void reload(const std::string &config)
{
    if (config != DefaultConfig) {
        say("Samba was not reloaded: " + config +
            " is a configuration of your own; restart the smbd and nmbd that read it.");
        return;
    }
    const std::string systemctl = FindProgram("systemctl");
    if (!systemdRuns()) {
        say("Samba was not reloaded (systemd does not run this computer): restart smbd and nmbd "
            "now, for example with service smbd restart; service nmbd restart.");
        return;
    }
    std::string output;
    bool smbd = true, nmbd = true;
    if (!FindProgram("smbd").empty()) {
        smbd = RunProgram({systemctl, "try-reload-or-restart", "smbd.service"}, &output) == 0;
        if (!smbd)
            warn("systemctl try-reload-or-restart smbd.service failed: " + Trimmed(output));
    }
    // nmbd registers the aliases only when it starts.
    if (!FindProgram("nmbd").empty()) {
        nmbd = RunProgram({systemctl, "try-restart", "nmbd.service"}, &output) == 0;
        if (!nmbd)
            warn("systemctl try-restart nmbd.service failed: " + Trimmed(output));
    }
    if (smbd && nmbd)
        say("Samba reloaded: smbd reloaded, nmbd restarted (when they run).");
}

// A firewall that keeps Samba's ports closed, as far as it can be seen: ufw when it is active,
// else an nftables chain on the input hook for IPv4 (NetBIOS has no IPv6) that drops or rejects
// what no rule before lets in.
struct Firewall
{
    std::string what;
    std::vector<std::string> commands; // that open the ports
};

// The words of an nft line with its quoted strings (comments) left out.
std::vector<std::string> nftWords(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (const char c : line + " ") {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == ' ' || c == '\t' || c == ';') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::optional<Firewall> nftablesFirewall()
{
    const std::string nft = FindProgram("nft");
    std::string output;
    if (nft.empty() || RunProgram({nft, "list", "ruleset"}, &output) != 0)
        return {};
    std::string family, table, chain;
    bool input = false, closes = false;
    int depth = 0;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::vector<std::string> words = nftWords(output.substr(at, end - at));
        at = end + 1;
        if (words.empty())
            continue;
        if (depth == 0 && words[0] == "table" && words.size() >= 3) {
            family = words.size() >= 4 ? words[1] : "ip";
            table = words.size() >= 4 ? words[2] : words[1];
            chain.clear();
        } else if (depth == 1 && words[0] == "chain" && words.size() >= 2) {
            chain = words[1];
            input = closes = false;
        } else if (depth == 2 && !chain.empty()) {
            for (size_t i = 0; i < words.size(); ++i) {
                if (words[i] == "hook" && i + 1 < words.size() && words[i + 1] == "input")
                    input = true;
                if (words[i] == "drop" || words[i] == "reject")
                    closes = true;
            }
        }
        for (const std::string &word : words) {
            for (const char c : word)
                depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        }
        if (depth == 1 && !chain.empty()) { // the chain's end
            if (input && closes && (family == "ip" || family == "inet")) {
                const std::string rule = "nft insert rule " + family + " " + table + " " + chain;
                return Firewall{
                    "nftables: the chain " + chain + " of table " + family + " " + table +
                        " drops or rejects what it does not let in",
                    {rule + " udp dport 137-138 accept", rule + " tcp dport 139 accept"}};
            }
            chain.clear();
        }
        depth = std::max(depth, 0);
    }
    return {};
}

std::optional<Firewall> activeFirewall()
{
    // ufw keeps its own rules, in nftables too: its commands, not nft's.
    const std::string ufw = FindProgram("ufw");
    std::string output;
    if (!ufw.empty() && RunProgram({ufw, "status"}, &output) == 0 &&
        output.find("Status: active") != std::string::npos)
        return Firewall{"ufw", {"ufw allow 137:138/udp", "ufw allow 139/tcp"}};
    return nftablesFirewall();
}

// The new configuration in a file beside the old one; commit then puts it in place.
int prepareConfig(const std::string &config, const std::string &bytes, const struct stat &info,
                  std::string &temp)
{
    std::string error;
    if (!WriteTempFile(config, bytes, info, temp, &error))
        return fail(Failed, "cannot write the new configuration: " + error);
    return Done;
}

// The backup, when there is none yet, then the new file renamed over the old one at once.
int commit(const std::string &config, const std::string &temp, const std::string &old,
           const struct stat &info, bool &backupWritten)
{
    std::string error;
    if (!WriteFileOnce(config + ".velumo-backup", old, info, backupWritten, &error)) {
        RemoveFile(temp);
        return fail(Failed,
                    "cannot write the backup, so " + config + " was left as it is: " + error);
    }
    if (!InstallFile(temp, config, &error))
        return fail(Failed, "cannot replace " + config + ": " + error);
    return Done;
}

// The spool as enable needs it: a folder of root's that only root writes to and others can go
// through. Empty when it is fine or can be made.
std::string spoolProblem(const std::string &spool, bool &exists)
{
    struct stat info
    {
    };
    exists = false;
    if (::lstat(spool.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return SystemError(spool);
        struct stat parent
        {
        };
        if (::stat(ParentPath(spool).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
            return "the folder " + ParentPath(spool) + " for the spool " + spool +
                   " does not exist";
    } else {
        exists = true;
        if (spool == "/")
            return "the spool cannot be the root folder";
        if (S_ISLNK(info.st_mode))
            return spool + " is a symbolic link; give the folder itself with --spool";
        if (!S_ISDIR(info.st_mode))
            return spool + " is not a folder";
        if (info.st_uid != 0)
            return spool + " belongs to user " + std::to_string(info.st_uid) +
                   ", not to root: the inboxes need a spool that only root can change";
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            return spool + " can be written by others than root: the inboxes need a spool that "
                           "only root can change";
    }
    const std::string reach = OthersCannotReach(ParentPath(spool), false);
    if (!reach.empty())
        return "Samba's guest account could not get to the inboxes in " + spool + ": " + reach;
    return {};
}

// Makes or mends the spool and returns it open, or -1; changed says whether it was made or mended.
int openSpool(const std::string &spool, bool exists, bool &changed, std::string &error)
{
    changed = !exists;
    if (!exists) {
        if (::mkdir(spool.c_str(), 0755) != 0 && errno != EEXIST) {
            error = SystemError(spool);
            return -1;
        }
    }
    const int fd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info
    {
    };
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = SystemError(spool);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if ((info.st_mode & 07777) != 0755)
        changed = true;
    if ((!exists && ::fchown(fd, 0, 0) != 0) ||
        ((info.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0)) {
        error = SystemError(spool);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder of root's alone in the spool, under a hidden name, where the inboxes are made before
// they are renamed into place: nobody else can get into it, so an inbox appears under its name
// whole (its owner, group and mode final) and empty, and one that cannot be put in place is
// taken away again with a plain rmdir. Made when first needed, removed at the end.
class InboxWorkshop
{
public:
    explicit InboxWorkshop(int spool) : m_spool(spool) {}
    InboxWorkshop(const InboxWorkshop &) = delete;
    InboxWorkshop &operator=(const InboxWorkshop &) = delete;

    ~InboxWorkshop()
    {
        if (m_fd < 0)
            return;
        ::close(m_fd);
        ::unlinkat(m_spool, m_name.c_str(), AT_REMOVEDIR);
    }

    // The folder, open; -1 with error when it cannot be made.
    int fd(std::string &error)
    {
        if (m_fd >= 0)
            return m_fd;
        unsigned char raw[8] = {};
        if (::getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
            error = SystemError("random bytes for a hidden name");
            return -1;
        }
        std::string name = ".inbox-new-";
        for (const unsigned char byte : raw) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 0x0f];
        }
        if (::mkdirat(m_spool, name.c_str(), 0700) != 0) {
            error = SystemError(name);
            return -1;
        }
        m_fd = ::openat(m_spool, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info
        {
        };
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || info.st_uid != 0 ||
            (info.st_mode & 07777) != 0700) {
            error = SystemError(name);
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            ::unlinkat(m_spool, name.c_str(), AT_REMOVEDIR);
            return -1;
        }
        m_name = name;
        return m_fd;
    }

private:
    int m_spool;
    int m_fd = -1;
    std::string m_name;
};

// Renames the folder into place unless something has the name already (false, with EEXIST or
// another reason in errno). A file system without RENAME_NOREPLACE gets a plain rename, which
// still replaces nothing but an empty folder.
bool renameIntoPlace(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::renameat(fromDir, from, toDir, to) == 0)
        return true;
    if (errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR)
        errno = EEXIST;
    return false;
}

// Makes a user's inbox whole in the workshop and renames it into place; "made", or an empty
// string with errno (EEXIST: something took the name meanwhile) and error.
std::string makeInbox(int spool, InboxWorkshop &workshop, const Account &account,
                      std::string &error)
{
    const int dir = workshop.fd(error);
    if (dir < 0)
        return {};
    const char *name = account.name.c_str();
    if (::mkdirat(dir, name, 0700) != 0) {
        error = SystemError(account.name);
        return {};
    }
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The owner first: a change of owner clears the set-group-id bit.
    const bool ready =
        fd >= 0 && ::fchown(fd, account.uid, account.gid) == 0 && ::fchmod(fd, 03733) == 0;
    if (ready && renameIntoPlace(dir, name, spool, name)) {
        ::close(fd);
        return "made";
    }
    const int saved = errno;
    error = saved == EEXIST ? account.name + " appeared meanwhile" : SystemError(account.name);
    if (fd >= 0)
        ::close(fd);
    ::unlinkat(dir, name, AT_REMOVEDIR);
    errno = saved;
    return {};
}

// Makes or mends a user's inbox: owner the user, group the user's, mode 3733. A new one appears
// whole (InboxWorkshop); one that is there is mended in place, messages and all. What was done,
// or an empty string and error.
std::string setUpInbox(int spool, InboxWorkshop &workshop, const Account &account,
                       std::string &error)
{
    // Twice at most: a name that appears while the inbox is being made is looked at as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(spool, account.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            const std::string made = makeInbox(spool, workshop, account, error);
            if (!made.empty() || errno != EEXIST)
                return made;
            continue;
        }
        struct stat info
        {
        };
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            error = SystemError(account.name) + " (not a folder)";
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        const bool right = info.st_uid == account.uid && info.st_gid == account.gid &&
                           (info.st_mode & 07777) == 03733;
        // The owner first: a change of owner clears the set-group-id bit.
        if (!right && (::fchown(fd, account.uid, account.gid) != 0 || ::fchmod(fd, 03733) != 0)) {
            error = SystemError(account.name);
            ::close(fd);
            return {};
        }
        ::close(fd);
        return right ? "already set up" : "mended (owner, group and mode)";
    }
    return {};
}

// What stands where an inbox goes: empty when nothing or a folder.
std::string inboxPlaceProblem(const std::string &spool, const std::string &user)
{
    struct stat info
    {
    };
    const std::string path = InboxUserDir(spool, user);
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : SystemError(path);
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link, not an inbox folder; remove it and run enable again";
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder; remove it and run enable again";
    return {};
}

// Samba's server min protocol when none is set.
constexpr const char *DefaultMinProtocol = "SMB2_02";

// Reads the files an smb.conf includes.
ConfLoad loadIncluded(const std::string &path, std::string &bytes, std::string &error)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        return ConfLoad::Missing;
    return ReadWholeFile(path, bytes, info, &error) ? ConfLoad::Read : ConfLoad::Failed;
}

// What Samba uses for messages, as testparm reads the whole configuration when it is installed,
// else as velumo-receiving follows it; and where each value is set, as far as velumo-receiving
// can follow the files and agrees with testparm.
struct InForce
{
    std::string command;  // the message command; empty: none
    std::string protocol; // server min protocol
    std::string aliases;
    std::optional<ConfSetting> commandSet, protocolSet; // where they are set, when known
    ConfReading reading;
    bool byTestparm = false;
    std::string testparmFault; // what testparm said when it found fault with the files
};

// The [global] parameters of testparm -s -v, which shows every one, defaults too.
std::map<std::string, std::string> testparmGlobals(const std::string &dump)
{
    std::map<std::string, std::string> globals;
    bool global = false;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        if (end == std::string::npos)
            end = dump.size();
        const std::string line = dump.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("[")) {
            global = line == "[global]";
            continue;
        }
        const size_t equals = line.find(" =");
        if (global && equals != std::string::npos)
            globals[SambaComparable(line.substr(0, equals))] = Trimmed(line.substr(equals + 2));
    }
    return globals;
}

// A protocol's name as testparm shows it: capitals, no blanks, one name for the protocols that
// have two.
std::string protocolName(const std::string &value)
{
    std::string name = SambaComparable(value);
    for (char &c : name)
        c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name == "CORE+"     ? "COREPLUS"
           : name == "SMB2_10" ? "SMB2"
           : name == "SMB3_11" ? "SMB3"
                               : name;
}

// file: the configuration to read, whose main file holds bytes; shownAs: its name for the user.
InForce inForce(const std::string &file, const std::string &bytes, const std::string &shownAs)
{
    InForce samba;
    samba.reading = ReadConfiguration(shownAs, ConfText::parse(bytes), loadIncluded);
    samba.commandSet = samba.reading.inForce("messagecommand");
    samba.protocolSet = samba.reading.inForce("serverminprotocol");
    const std::optional<ConfSetting> aliasesSet = samba.reading.inForce("netbiosaliases");
    samba.command = samba.commandSet ? samba.commandSet->value : std::string();
    samba.protocol = samba.protocolSet ? samba.protocolSet->value : DefaultMinProtocol;
    samba.aliases = aliasesSet ? aliasesSet->value : std::string();

    const std::string testparm = FindProgram("testparm");
    if (testparm.empty())
        return samba;
    std::string out, err;
    if (RunProgramInRoot({testparm, "-s", "-v", "--suppress-prompt", "--section-name=global", file},
                         out, err) != 0) {
        samba.testparmFault = Trimmed(err);
        if (samba.testparmFault.empty())
            samba.testparmFault = "it ends with an error";
        return samba;
    }
    const std::map<std::string, std::string> globals = testparmGlobals(out);
    const auto value = [&](const char *key) {
        const auto found = globals.find(key);
        return found == globals.end() ? std::string() : found->second;
    };
    samba.byTestparm = true;
    if (value("messagecommand") != samba.command) {
        samba.command = value("messagecommand");
        samba.commandSet.reset();
    }
    if (const std::string protocol = value("serverminprotocol");
        protocolName(protocol) != protocolName(samba.protocol)) {
        samba.protocol = protocol.empty() ? std::string(DefaultMinProtocol) : protocol;
        samba.protocolSet.reset();
    }
    samba.aliases = value("netbiosaliases");
    return samba;
}

// Where a value in force is set, for the user: "set in FILE line N", with the include that reads
// FILE; or the includes that could not be followed; empty when it is not known.
std::string placeOf(const InForce &samba, const std::optional<ConfSetting> &set,
                    bool mainFileToo = true)
{
    if (set) {
        if (set->via.empty() && !mainFileToo)
            return {};
        return "set in " + set->file + " line " + std::to_string(set->first + 1) +
               (set->via.empty() ? std::string() : ", included at " + set->via);
    }
    if (!samba.reading.notFollowed.empty())
        return "set in a file that velumo-receiving does not follow: " +
               joined(samba.reading.notFollowed, "; ");
    return {};
}

std::string withPlace(const std::string &place)
{
    return place.empty() ? std::string() : ", " + place;
}

// Whether Samba takes SMB1, and so messages, with the server min protocol in force.
std::string smb1Line(const InForce &samba)
{
    const bool byDefault = !samba.protocolSet && protocolName(samba.protocol) == DefaultMinProtocol;
    return std::string(IsSmb1Protocol(samba.protocol) ? "on" : "off") +
           " (server min protocol = " + samba.protocol +
           withPlace(byDefault ? "Samba's default" : placeOf(samba, samba.protocolSet, false)) +
           ")";
}

// Why Samba would take no messages with the configuration; empty when it would.
std::vector<std::string> notTaking(const InForce &samba, const std::string &command)
{
    std::vector<std::string> reasons;
    if (samba.command != command) {
        reasons.push_back((samba.command.empty()
                               ? std::string("an empty message command, which switches "
                                             "Velumo's off,")
                               : "message command = " + samba.command) +
                          " is in force" + withPlace(placeOf(samba, samba.commandSet)));
    }
    if (!IsSmb1Protocol(samba.protocol)) {
        reasons.push_back("server min protocol = " + samba.protocol + " is in force" +
                          withPlace(placeOf(samba, samba.protocolSet)) +
                          ", and Samba takes messages only over SMB1");
    }
    return reasons;
}

// Refuses a message command of another program, which what says where it is.
int foreignCommand(const std::string &what, const std::string &value)
{
    return fail(FileRefused,
                what + ", which Samba runs for every message:\n    message command = " + value +
                    "\nSamba runs only one. If Velumo is to take the messages instead, comment "
                    "that line out (a '#' at its start) and run enable again. Nothing was "
                    "changed.");
}

int enable(const Options &options)
{
    if (::geteuid() != 0)
        return fail(NotRoot, "run it as root: sudo velumo-receiving enable");

    const std::string config = AbsolutePath(options.config);
    const std::string spool = AbsolutePath(options.spool.empty() ? InboxSpoolDir() : options.spool);
    const std::string deliver =
        AbsolutePath(options.deliver.empty() ? defaultDeliver() : options.deliver);

    // The message command, as Samba will run it as its guest account.
    std::string command, word, problem;
    if (!commandWord(deliver, word, problem))
        return fail(ComputerRefused, problem);
    command = word;
    if (spool != DefaultSpool) {
        if (!commandWord(spool, word, problem))
            return fail(ComputerRefused, problem);
        command += " --spool " + word;
    }
    if (config != DefaultConfig) {
        if (!commandWord(config, word, problem))
            return fail(ComputerRefused, problem);
        command += " --config " + word;
    }
    command += " '%s' '%f' '%m' '%L' '%I'";

    std::string bytes;
    struct stat info
    {
    };
    int code = Done;
    if (!readConfig(config, bytes, info, code))
        return code;
    const SambaConfig samba = ReadSambaConfig(config);

    struct stat deliverInfo
    {
    };
    if (::stat(deliver.c_str(), &deliverInfo) != 0)
        return fail(ComputerRefused, "the message command's program " + deliver +
                                         " is not there; build or install velumo-deliver, or "
                                         "give it with --deliver");
    const std::string reach = OthersCannotReach(deliver, true);
    if (!reach.empty())
        return fail(ComputerRefused,
                    "Samba runs the message command as its guest account (" + samba.guestAccount +
                        "), which could not run " + deliver + ": " + reach +
                        ". Install velumo-deliver where everybody can run it and give it with "
                        "--deliver.");

    bool spoolExists = false;
    problem = spoolProblem(spool, spoolExists);
    if (!problem.empty())
        return fail(ComputerRefused, problem);

    // The users: those named (each must be fine), else the people's accounts, and those set up
    // before (left out, with a warning, when they are not fine).
    std::vector<std::pair<std::string, bool>> wanted; // name, named
    for (const std::string &user : options.users)
        wanted.emplace_back(user, true);
    if (options.users.empty()) {
        for (const Account &account : HumanAccounts())
            wanted.emplace_back(account.name, false);
    }
    for (const std::string &user : InboxReceivingUsers(spool))
        wanted.emplace_back(user, false);

    std::vector<Account> users;
    std::vector<std::string> refusals;
    std::set<std::string> seen;
    for (const auto &[name, named] : wanted) {
        if (!seen.insert(name).second)
            continue;
        std::string reason;
        const std::optional<Account> account = FindAccount(name);
        if (!account)
            reason = "there is no user " + name;
        else if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos)
            reason = "the user name " + name + " cannot be an inbox's name";
        else if (const std::string shared = SharedGroupReason(*account); !shared.empty())
            reason = "refused " + name + ": " + shared + ", so the messages in " + name +
                     "'s inbox would be readable by that "
                     "group's other members. Give " +
                     name +
                     " a group of its own as primary "
                     "group and run enable again.";
        else if (const std::string place = inboxPlaceProblem(spool, name); !place.empty())
            reason = "refused " + name + ": " + place;
        if (reason.empty())
            users.push_back(*account);
        else if (named)
            refusals.push_back(reason);
        else
            warn(reason + " (left out)");
    }
    if (!refusals.empty()) {
        for (const std::string &reason : refusals)
            fail(UserRefused, reason);
        return fail(UserRefused, "nothing was changed");
    }
    if (users.empty())
        return fail(UserRefused, "no user to set up: name the users who are to receive messages");
    std::sort(users.begin(), users.end(),
              [](const Account &a, const Account &b) { return a.name < b.name; });

    std::vector<std::string> aliases, names, withoutAlias;
    for (const Account &account : users) {
        names.push_back(account.name);
        const std::string aliasProblem = NetbiosAliasProblem(account.name);
        if (!aliasProblem.empty()) {
            withoutAlias.push_back(account.name);
            warn("the user " + account.name + " gets no NetBIOS name (" + aliasProblem +
                 "): " + account.name +
                 " receives only the messages sent to this computer's name, " + samba.netbiosName);
        } else if (NetbiosName(account.name) == samba.netbiosName) {
            warn("the user " + account.name + " has the computer's name, " + samba.netbiosName +
                 ", which needs no alias: " + account.name + " receives the messages sent to it");
        } else {
            aliases.push_back(account.name);
        }
    }

    // smb.conf: Velumo's changes taken out, then put in anew, so that a second run writes the
    // same bytes and more users only change the aliases.
    const EnableEdit edit = EnableConf(bytes, {command, aliases});
    if (!edit.error.empty())
        return fail(FileRefused, edit.error + " in " + config + "; mend it by hand (or put " +
                                     config + ".velumo-backup back) and run enable again");
    const EnableResult &result = edit.result;
    if (!result.problem.empty())
        return fail(FileRefused, config + " cannot be changed: " + result.problem +
                                     ". Change that line and run enable again. Nothing was "
                                     "changed.");
    if (result.foreignCommand) {
        // Its line in the file as it is, Velumo's lines and all.
        size_t line = result.foreignCommand->first;
        for (const GlobalParameter &parameter : GlobalParameters(ConfText::parse(bytes))) {
            if (parameter.key == "messagecommand" && !parameter.inBlock &&
                parameter.value == result.foreignCommand->value) {
                line = parameter.first;
                break;
            }
        }
        return foreignCommand(config + " already has a message command (line " +
                                  std::to_string(line + 1) + ")",
                              result.foreignCommand->value);
    }
    // ... or in a file it includes, before Velumo's lines or after them.
    const ConfReading reading = ReadConfiguration(config, ConfText::parse(bytes), loadIncluded);
    for (const ConfSetting &setting : reading.global) {
        if (!setting.via.empty() && setting.key == "messagecommand" && !setting.value.empty())
            return foreignCommand(setting.file + " (line " + std::to_string(setting.first + 1) +
                                      ", included at " + setting.via + ") has a message command",
                                  setting.value);
    }
    const std::string &newBytes = edit.bytes;
    const bool changed = newBytes != bytes;
    std::string temp;
    bool backupWritten = false;
    if (changed) {
        code = prepareConfig(config, newBytes, info, temp);
        if (code != Done)
            return code;
    }
    // The configuration as Samba will read it, the included files too, must take messages.
    InForce taking = inForce(changed ? temp : config, newBytes, config);
    // Where a value in force is set, in the files as they are: the lines of the main file move.
    for (std::optional<ConfSetting> *set : {&taking.commandSet, &taking.protocolSet}) {
        if (!*set)
            continue;
        const auto now = std::find_if(
            reading.global.begin(), reading.global.end(), [&](const ConfSetting &setting) {
                return !setting.via.empty() && setting.file == (*set)->file &&
                       setting.first == (*set)->first;
            });
        if (now == reading.global.end())
            set->reset();
        else
            **set = *now;
    }
    std::string refusal;
    if (!taking.testparmFault.empty()) {
        refusal = "testparm finds fault with " + config + " as it would be, so it was left as " +
                  "it is:\n" + taking.testparmFault;
    } else if (!taking.reading.problem.empty() && !taking.byTestparm) {
        refusal = "Samba could not read " + config + " as it would be: " + taking.reading.problem +
                  ". Nothing was changed.";
    } else if (const std::vector<std::string> reasons = notTaking(taking, command);
               !reasons.empty()) {
        refusal = "Samba would take no messages with " + config +
                  " as enable would leave it:\n    " + joined(reasons, "\n    ") +
                  "\nChange that line (or take out the include that reads it) and run enable "
                  "again. Nothing was changed.";
    }
    if (!refusal.empty()) {
        if (!temp.empty())
            RemoveFile(temp);
        return fail(FileRefused, refusal);
    }
    if (!reading.notFollowed.empty()) {
        const std::string includes = joined(reading.notFollowed, "; ");
        warn("not checked, as the file depends on the client: " + includes +
             ". What such a file sets for a client counts for that client's messages.");
    }
    if (changed && !taking.byTestparm)
        warn("testparm is not installed: the new configuration was checked as "
             "velumo-receiving reads it, not by Samba's own testparm");

    // The inboxes, then the file.
    std::string error;
    bool spoolChanged = false;
    const int spoolFd = openSpool(spool, spoolExists, spoolChanged, error);
    if (spoolFd < 0) {
        if (!temp.empty())
            RemoveFile(temp);
        return fail(Failed, "cannot make the spool: " + error + "; nothing was changed");
    }
    std::vector<std::string> done;
    std::string inboxProblem;
    {
        InboxWorkshop workshop(spoolFd);
        for (const Account &account : users) {
            const std::string what = setUpInbox(spoolFd, workshop, account, error);
            if (what.empty()) {
                inboxProblem = "cannot set up the inbox " + InboxUserDir(spool, account.name) +
                               ": " + error + "; " + config + " was left as it is";
                break;
            }
            if (what != "already set up")
                done.push_back(account.name + " " + what);
        }
    }
    ::close(spoolFd);
    if (!inboxProblem.empty()) {
        if (!temp.empty())
            RemoveFile(temp);
        return fail(Failed, inboxProblem);
    }
    if (changed) {
        code = commit(config, temp, bytes, info, backupWritten);
        if (code != Done)
            return code;
    }

    if (!changed && !spoolChanged && done.empty()) {
        say("Receiving messages from the network is set up already in " + config + " for " +
            joined(names) + "; nothing was changed.");
        return Done;
    }
    say("Receiving messages from the network is set up in " + config + ".");
    say("  Users: " + joined(names) + ", with an inbox each in " + spool +
        (done.empty() ? "" : " (" + joined(done) + ")") + ".");
    std::vector<std::string> reachable = {samba.netbiosName + " (this computer's own)"};
    for (const std::string &alias : aliases)
        reachable.push_back(alias);
    say("  Names that net send reaches here: " + joined(reachable) + ".");
    if (!withoutAlias.empty())
        say("  Without a name of their own (only messages to " + samba.netbiosName +
            "): " + joined(withoutAlias) + ".");
    say("  Message command, run by Samba as " + samba.guestAccount + ": " + command);
    for (const std::string &line : result.setAside)
        say("  Set aside, disable puts it back: " + line);
    if (backupWritten)
        say("  The file as it was: " + config + ".velumo-backup");
    if (result.smb1Kept) {
        say("SMB1 was on already (server min protocol = " + *result.smb1Kept +
            "), as Samba needs it for messages.");
    } else {
        say("SMB1 is now on: Samba takes messages only over SMB1 (server min protocol = NT1), so "
            "this server's file shares now accept SMB1 clients too. SMB1 is an old protocol "
            "without encryption or pre-authentication integrity; SMB2 and SMB3 clients go on "
            "using SMB2 and SMB3.");
    }
    // Without names, enable took every person's account: their login names are now on the LAN.
    if (options.users.empty() && !aliases.empty())
        say("Every person's login name here is now a NetBIOS name of this computer (" +
            joined(aliases) +
            "): nmbd announces them on the local network, and any computer there can list "
            "them (nmblookup -A " +
            samba.netbiosName +
            "). To publish only some, name them: velumo-receiving enable alice bob. To take a "
            "user out again: velumo-receiving disable, then velumo-receiving enable with the "
            "names you want (an inbox that still holds unread messages keeps its user in).");
    if (result.netbiosWasOff)
        say("NetBIOS was off (disable netbios = yes, now set aside): make sure nmbd runs, for "
            "example with systemctl enable --now nmbd, so that the names are answered.");
    if (const std::optional<Firewall> firewall = activeFirewall()) {
        say("A firewall is active here (" + firewall->what +
            "). Samba answers the names on UDP ports 137 and 138 and takes the messages on TCP "
            "port 139; unless the firewall lets them in already, open them, for example with:");
        for (const std::string &line : firewall->commands)
            say("    " + line);
        if (firewall->what != "ufw")
            say("  and the same in /etc/nftables.conf, so that they stay after a restart.");
    }
    if (changed)
        reload(config);
    if (const std::string line = daemonLine(config, true); !line.empty())
        say(line);
    return Done;
}

int disable(const Options &options)
{
    if (::geteuid() != 0)
        return fail(NotRoot, "run it as root: sudo velumo-receiving disable");
    const std::string config = AbsolutePath(options.config);
    std::string bytes;
    struct stat info
    {
    };
    int code = Done;
    if (!readConfig(config, bytes, info, code))
        return code;
    const ConfText conf = ConfText::parse(bytes);
    const size_t setAside = SetAsideCount(conf);
    if (!HasVelumoChanges(conf)) {
        say("Receiving messages from the network is not set up in " + config +
            "; nothing was changed.");
        if (setAside)
            say("  " + std::to_string(setAside) +
                (setAside == 1 ? " line starts" : " lines start") + " with \"" +
                std::string(WasPrefix) +
                "\", but Velumo's block is not there: they were left as they are.");
        return Done;
    }
    const std::string spool =
        AbsolutePath(options.spool.empty() ? blockSpool(conf) : options.spool);
    std::string error, newBytes;
    if (!DisableConf(bytes, newBytes, &error))
        return fail(FileRefused, error + " in " + config + "; mend it by hand (or put " + config +
                                     ".velumo-backup back)");
    std::string temp;
    bool backupWritten = false;
    code = prepareConfig(config, newBytes, info, temp);
    if (code == Done)
        code = commit(config, temp, bytes, info, backupWritten);
    if (code != Done)
        return code;
    say("Receiving messages from the network is off: Velumo's lines are out of " + config +
        (setAside ? ", and the lines they had set aside are back." : "."));
    say("SMB1: " + smb1Line(inForce(config, newBytes, config)));

    // The inboxes that are empty go, and the spool with them when nothing is left in it.
    struct stat spoolInfo
    {
    };
    const int spoolFd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (spoolFd < 0 || ::fstat(spoolFd, &spoolInfo) != 0 || spoolInfo.st_uid != 0) {
        if (spoolFd >= 0) {
            ::close(spoolFd);
            warn(spool + " is not root's; its inboxes were left as they are");
        }
    } else {
        std::vector<std::string> removed;
        for (const std::string &name : InboxList(spool)) {
            struct stat entry
            {
            };
            // Only what looks like an inbox: a folder of the user it is named after, open for
            // others to write to, with the sticky bit.
            const std::optional<Account> account = FindAccount(name);
            if (!account || ::fstatat(spoolFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(entry.st_mode) || entry.st_uid != account->uid ||
                (entry.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
                continue;
            if (::unlinkat(spoolFd, name.c_str(), AT_REMOVEDIR) == 0) {
                removed.push_back(name);
            } else if (errno == ENOTEMPTY || errno == EEXIST) {
                const size_t count = InboxList(InboxUserDir(spool, name)).size();
                say("Kept the inbox " + InboxUserDir(spool, name) + ": it still holds " +
                    std::to_string(count) + (count == 1 ? " file" : " files") +
                    " (messages not yet read).");
            } else {
                warn(SystemError(InboxUserDir(spool, name)));
            }
        }
        ::close(spoolFd);
        if (!removed.empty())
            say("Removed the empty inboxes of " + joined(removed) + ".");
        if (::rmdir(spool.c_str()) == 0)
            say("Removed the spool " + spool + ".");
        else if (errno == ENOTEMPTY || errno == EEXIST)
            say("Kept the spool " + spool + ": it is not empty.");
    }
    reload(config);
    return Done;
}

int status(const Options &options)
{
    const std::string config = AbsolutePath(options.config);
    std::string bytes, error;
    struct stat info
    {
    };
    if (!ReadWholeFile(config, bytes, info, &error)) {
        say("Receiving messages from the network: not set up (" + error + ").");
        return Done;
    }
    const ConfText conf = ConfText::parse(bytes);
    const std::string ours = blockCommand(conf);
    // What Samba uses, the files the configuration includes too.
    const InForce samba = inForce(config, bytes, config);
    if (!ours.empty()) {
        say("Receiving messages from the network: set up in " + config + ".");
        say("  Message command: " + ours);
        // An earlier version's command passes on no address: a message that a user of this
        // computer sends through Samba under another name cannot be told from a real one.
        if (ours.find("'%I'") == std::string::npos)
            say("  Written by an earlier version, it does not pass on the address each message "
                "comes from: run velumo-receiving enable again to update it.");
        if (samba.command != ours)
            say("  But a later line sets another" +
                (samba.command.empty() ? std::string(", empty, which switches it off")
                                       : ": message command = " + samba.command) +
                withPlace(placeOf(samba, samba.commandSet)));
    } else {
        say("Receiving messages from the network: not set up in " + config + ".");
        if (!samba.command.empty())
            say("  Its message command belongs to another program: " + samba.command +
                withPlace(placeOf(samba, samba.commandSet, false)));
    }
    if (!samba.testparmFault.empty())
        say("  testparm finds fault with it: " + samba.testparmFault);
    else if (!samba.reading.problem.empty() && !samba.byTestparm)
        say("  Samba could not read it: " + samba.reading.problem);
    const std::string spool = AbsolutePath(!options.spool.empty() ? options.spool
                                           : !ours.empty()        ? blockSpool(conf)
                                                                  : InboxSpoolDir());
    const std::vector<std::string> users = InboxReceivingUsers(spool);
    say("  Users with an inbox in " + spool + ": " + (users.empty() ? "none" : joined(users)) +
        ".");
    if (!ListWords(samba.aliases).empty())
        say("  NetBIOS aliases: " + joined(ListWords(samba.aliases), " ") + ".");
    say("SMB1: " + smb1Line(samba) + ".");
    say(daemonLine(config, false));
    return Done;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    const int parsed = parse(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    std::cout.setf(std::ios::unitbuf);
    if (options.command == "enable")
        return enable(options);
    if (options.command == "disable")
        return disable(options);
    return status(options);
}
