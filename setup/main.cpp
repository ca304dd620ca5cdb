// velumo-receiving: makes this computer receive messages from the network for its users, or
// stops it. Samba takes the messages (WinPopup, over SMB1) and runs velumo-deliver for each one,
// which drops it into the inbox of the user it is for (Inbox.h explains the hand-off). The set-up
// makes the inboxes and puts what Samba needs into smb.conf; the undo takes it out again.
//
// This file holds the command line, the steps of enable, disable and status, and what they say
// and exit with; the message command (MessageCommand), the accounts (Accounts), the values in
// force (InForce), the inboxes (Inboxes), Samba's daemons (SambaDaemons), the firewall
// (Firewall), the smb.conf editor (ConfEdit) and files and programs (Files) have files of their
// own.
#include "Accounts.h"
#include "ConfEdit.h"
#include "Files.h"
#include "Firewall.h"
#include "InForce.h"
#include "Inbox.h"
#include "Inboxes.h"
#include "MessageCommand.h"
#include "SambaConfig.h"
#include "SambaDaemons.h"
#include "SambaNames.h"
#include "velumo_config.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>
#include <set>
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

// Refuses a message command of another program, which what says where it is.
int foreignCommand(const std::string &what, const std::string &value)
{
    return fail(FileRefused,
                what + ", which Samba runs for every message:\n    message command = " + value +
                    "\nSamba runs only one. If Velumo is to take the messages instead, comment "
                    "that line out (a '#' at its start) and run enable again. Nothing was "
                    "changed.");
}

// What enable works with, filled in step by step.
struct Enabling
{
    explicit Enabling(const Options &options)
        : config(AbsolutePath(options.config)),
          spool(AbsolutePath(options.spool.empty() ? InboxSpoolDir() : options.spool)),
          deliver(AbsolutePath(options.deliver.empty() ? DefaultDeliver() : options.deliver)),
          named(options.users)
    {
    }

    const std::string config, spool, deliver;
    const std::vector<std::string> named; // the users on the command line
    std::string command;                  // the message command, as Samba will run it
    std::string bytes;                    // smb.conf as it is
    struct stat info = {};
    SambaConfig samba;
    bool spoolExists = false;
    std::vector<Account> users; // in the order of names
    std::vector<std::string> names, aliases, withoutAlias;
    EnableEdit edit;      // smb.conf as enable leaves it
    ConfReading reading;  // the configuration as it is, the included files too
    bool changed = false; // smb.conf changes
    std::string temp;     // the new smb.conf beside the old one, until it is committed
    bool backupWritten = false;
    InboxSetUp inboxes;
};

// The message command, as Samba will run it as its guest account.
int composeCommand(Enabling &enabling)
{
    std::string problem;
    if (!MessageCommandFor(enabling.deliver, enabling.spool, enabling.config, enabling.command,
                           problem))
        return fail(ComputerRefused, problem);
    return Done;
}

int readConfiguration(Enabling &enabling)
{
    int code = Done;
    if (!readConfig(enabling.config, enabling.bytes, enabling.info, code))
        return code;
    enabling.samba = ReadSambaConfig(enabling.config);
    return Done;
}

// The message command's program, and the spool.
int checkComputer(Enabling &enabling)
{
    if (const std::string problem = DeliverProblem(enabling.deliver, enabling.samba.guestAccount);
        !problem.empty())
        return fail(ComputerRefused, problem);
    if (const std::string problem = SpoolProblem(enabling.spool, enabling.spoolExists);
        !problem.empty())
        return fail(ComputerRefused, problem);
    return Done;
}

// Why the user cannot receive here; empty when the user can.
std::string userProblem(const std::string &name, const std::optional<Account> &account,
                        const std::string &spool)
{
    if (!account)
        return "there is no user " + name;
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos)
        return "the user name " + name + " cannot be an inbox's name";
    if (const std::string shared = SharedGroupReason(*account); !shared.empty())
        return "refused " + name + ": " + shared + ", so the messages in " + name +
               "'s inbox would be readable by that group's other members. Give " + name +
               " a group of its own as primary group and run enable again.";
    if (const std::string place = InboxPlaceProblem(spool, name); !place.empty())
        return "refused " + name + ": " + place;
    return {};
}

// The users: those named (each must be fine), else the people's accounts, and those set up
// before (left out, with a warning, when they are not fine).
int chooseUsers(Enabling &enabling)
{
    std::vector<std::pair<std::string, bool>> wanted; // name, named
    for (const std::string &user : enabling.named)
        wanted.emplace_back(user, true);
    if (enabling.named.empty()) {
        for (const Account &account : HumanAccounts())
            wanted.emplace_back(account.name, false);
    }
    for (const std::string &user : InboxReceivingUsers(enabling.spool))
        wanted.emplace_back(user, false);

    std::vector<std::string> refusals;
    std::set<std::string> seen;
    for (const auto &[name, named] : wanted) {
        if (!seen.insert(name).second)
            continue;
        const std::optional<Account> account = FindAccount(name);
        const std::string reason = userProblem(name, account, enabling.spool);
        if (reason.empty())
            enabling.users.push_back(*account);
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
    if (enabling.users.empty())
        return fail(UserRefused, "no user to set up: name the users who are to receive messages");
    std::sort(enabling.users.begin(), enabling.users.end(),
              [](const Account &a, const Account &b) { return a.name < b.name; });
    return Done;
}

// A NetBIOS alias for each user whose name can be one and is not the computer's.
int nameUsers(Enabling &enabling)
{
    const std::string &computer = enabling.samba.netbiosName;
    for (const Account &account : enabling.users) {
        enabling.names.push_back(account.name);
        const std::string aliasProblem = NetbiosAliasProblem(account.name);
        if (!aliasProblem.empty()) {
            enabling.withoutAlias.push_back(account.name);
            warn("the user " + account.name + " gets no NetBIOS name (" + aliasProblem +
                 "): " + account.name +
                 " receives only the messages sent to this computer's name, " + computer);
        } else if (NetbiosName(account.name) == computer) {
            warn("the user " + account.name + " has the computer's name, " + computer +
                 ", which needs no alias: " + account.name + " receives the messages sent to it");
        } else {
            enabling.aliases.push_back(account.name);
        }
    }
    return Done;
}

// smb.conf: Velumo's changes taken out, then put in anew, so that a second run writes the same
// bytes and more users only change the aliases. Refused when the file has another program's
// message command.
int editConfiguration(Enabling &enabling)
{
    const std::string &config = enabling.config;
    enabling.edit = EnableConf(enabling.bytes, {enabling.command, enabling.aliases});
    const EnableEdit &edit = enabling.edit;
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
        for (const GlobalParameter &parameter : GlobalParameters(ConfText::parse(enabling.bytes))) {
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
    enabling.changed = edit.bytes != enabling.bytes;
    return Done;
}

// Another program's message command in a file that smb.conf includes, before Velumo's lines or
// after them.
int checkIncludes(Enabling &enabling)
{
    enabling.reading =
        ReadConfiguration(enabling.config, ConfText::parse(enabling.bytes), LoadIncluded);
    for (const ConfSetting &setting : enabling.reading.global) {
        if (!setting.via.empty() && setting.key == "messagecommand" && !setting.value.empty())
            return foreignCommand(setting.file + " (line " + std::to_string(setting.first + 1) +
                                      ", included at " + setting.via + ") has a message command",
                                  setting.value);
    }
    return Done;
}

int writeNewConfiguration(Enabling &enabling)
{
    if (!enabling.changed)
        return Done;
    return prepareConfig(enabling.config, enabling.edit.bytes, enabling.info, enabling.temp);
}

// Gives up after the new smb.conf was written beside the old one: it goes again.
int giveUp(Enabling &enabling, int code, const std::string &line)
{
    if (!enabling.temp.empty())
        RemoveFile(enabling.temp);
    return fail(code, line);
}

// The configuration as Samba will read it, the included files too, must take messages; what
// could not be checked is said.
int checkTaking(Enabling &enabling)
{
    const std::string &config = enabling.config;
    InForce taking =
        ReadInForce(enabling.changed ? enabling.temp : config, enabling.edit.bytes, config);
    PlaceAsFilesAre(taking, enabling.reading);
    std::string refusal;
    if (!taking.testparmFault.empty()) {
        refusal = "testparm finds fault with " + config + " as it would be, so it was left as " +
                  "it is:\n" + taking.testparmFault;
    } else if (!taking.reading.problem.empty() && !taking.byTestparm) {
        refusal = "Samba could not read " + config + " as it would be: " + taking.reading.problem +
                  ". Nothing was changed.";
    } else if (const std::vector<std::string> reasons = NotTaking(taking, enabling.command);
               !reasons.empty()) {
        refusal = "Samba would take no messages with " + config +
                  " as enable would leave it:\n    " + Joined(reasons, "\n    ") +
                  "\nChange that line (or take out the include that reads it) and run enable "
                  "again. Nothing was changed.";
    }
    if (!refusal.empty())
        return giveUp(enabling, FileRefused, refusal);
    if (!enabling.reading.notFollowed.empty()) {
        const std::string includes = Joined(enabling.reading.notFollowed, "; ");
        warn("not checked, as the file depends on the client: " + includes +
             ". What such a file sets for a client counts for that client's messages.");
    }
    if (enabling.changed && !taking.byTestparm)
        warn("testparm is not installed: the new configuration was checked as "
             "velumo-receiving reads it, not by Samba's own testparm");
    return Done;
}

// The inboxes, before the file.
int setUpInboxes(Enabling &enabling)
{
    enabling.inboxes = SetUpInboxes(enabling.spool, enabling.spoolExists, enabling.users);
    const InboxSetUp &inboxes = enabling.inboxes;
    if (!inboxes.spoolError.empty())
        return giveUp(enabling, Failed,
                      "cannot make the spool: " + inboxes.spoolError + "; nothing was changed");
    if (!inboxes.failed.empty())
        return giveUp(enabling, Failed,
                      "cannot set up the inbox " + InboxUserDir(enabling.spool, inboxes.failed) +
                          ": " + inboxes.error + "; " + enabling.config + " was left as it is");
    return Done;
}

int commitConfiguration(Enabling &enabling)
{
    if (!enabling.changed)
        return Done;
    return commit(enabling.config, enabling.temp, enabling.bytes, enabling.info,
                  enabling.backupWritten);
}

// Tells Samba of the changed configuration, or says what to restart.
void reload(const std::string &config)
{
    const SambaReload reload = ReloadSamba(config);
    if (reload.outcome == SambaReload::OwnConfig) {
        say("Samba was not reloaded: " + config +
            " is a configuration of your own; restart the smbd and nmbd that read it.");
        return;
    }
    if (reload.outcome == SambaReload::NoSystemd) {
        say("Samba was not reloaded (systemd does not run this computer): restart smbd and nmbd "
            "now, for example with service smbd restart; service nmbd restart.");
        return;
    }
    for (const std::string &failure : reload.failures)
        warn(failure);
    if (reload.failures.empty())
        say("Samba reloaded: smbd reloaded, nmbd restarted (when they run).");
}

// Who receives now, under which names, through which command, and what changed in the file.
void sayWhatIsSetUp(const Enabling &enabling)
{
    const EnableResult &result = enabling.edit.result;
    const std::vector<std::string> &done = enabling.inboxes.done;
    const std::string &computer = enabling.samba.netbiosName;
    say("Receiving messages from the network is set up in " + enabling.config + ".");
    say("  Users: " + Joined(enabling.names) + ", with an inbox each in " + enabling.spool +
        (done.empty() ? "" : " (" + Joined(done) + ")") + ".");
    std::vector<std::string> reachable = {computer + " (this computer's own)"};
    for (const std::string &alias : enabling.aliases)
        reachable.push_back(alias);
    say("  Names that net send reaches here: " + Joined(reachable) + ".");
    if (!enabling.withoutAlias.empty())
        say("  Without a name of their own (only messages to " + computer +
            "): " + Joined(enabling.withoutAlias) + ".");
    say("  Message command, run by Samba as " + enabling.samba.guestAccount + ": " +
        enabling.command);
    for (const std::string &line : result.setAside)
        say("  Set aside, disable puts it back: " + line);
    if (enabling.backupWritten)
        say("  The file as it was: " + enabling.config + ".velumo-backup");
}

void saySmb1(const EnableResult &result)
{
    if (result.smb1Kept) {
        say("SMB1 was on already (server min protocol = " + *result.smb1Kept +
            "), as Samba needs it for messages.");
    } else {
        say("SMB1 is now on: Samba takes messages only over SMB1 (server min protocol = NT1), so "
            "this server's file shares now accept SMB1 clients too. SMB1 is an old protocol "
            "without encryption or pre-authentication integrity; SMB2 and SMB3 clients go on "
            "using SMB2 and SMB3.");
    }
}

// What the names mean on the LAN: without names, enable took every person's account, whose
// login names are now announced there; and they are answered only when NetBIOS is on.
void sayNames(const Enabling &enabling)
{
    if (enabling.named.empty() && !enabling.aliases.empty())
        say("Every person's login name here is now a NetBIOS name of this computer (" +
            Joined(enabling.aliases) +
            "): nmbd announces them on the local network, and any computer there can list "
            "them (nmblookup -A " +
            enabling.samba.netbiosName +
            "). To publish only some, name them: velumo-receiving enable alice bob. To take a "
            "user out again: velumo-receiving disable, then velumo-receiving enable with the "
            "names you want (an inbox that still holds unread messages keeps its user in).");
    if (enabling.edit.result.netbiosWasOff)
        say("NetBIOS was off (disable netbios = yes, now set aside): make sure nmbd runs, for "
            "example with systemctl enable --now nmbd, so that the names are answered.");
}

// What else receiving needs: open ports, Samba told of the file, the daemons running.
void sayWhatElse(const Enabling &enabling)
{
    if (const std::optional<Firewall> firewall = ActiveFirewall()) {
        for (const std::string &line : FirewallAdvice(*firewall))
            say(line);
    }
    if (enabling.changed)
        reload(enabling.config);
    if (const std::string line = DaemonLine(enabling.config, true); !line.empty())
        say(line);
}

int enable(const Options &options)
{
    if (::geteuid() != 0)
        return fail(NotRoot, "run it as root: sudo velumo-receiving enable");
    // Each step goes on, or says why not and gives the exit code. The inboxes are the first
    // change made, smb.conf the last.
    Enabling enabling(options);
    for (int (*step)(Enabling &) :
         {composeCommand, readConfiguration, checkComputer, chooseUsers, nameUsers,
          editConfiguration, checkIncludes, writeNewConfiguration, checkTaking, setUpInboxes,
          commitConfiguration}) {
        if (const int code = step(enabling); code != Done)
            return code;
    }
    if (!enabling.changed && !enabling.inboxes.spoolChanged && enabling.inboxes.done.empty()) {
        say("Receiving messages from the network is set up already in " + enabling.config +
            " for " + Joined(enabling.names) + "; nothing was changed.");
        return Done;
    }
    sayWhatIsSetUp(enabling);
    saySmb1(enabling.edit.result);
    sayNames(enabling);
    sayWhatElse(enabling);
    return Done;
}

// The file without Velumo's block: what disable says and does then.
void sayNotSetUp(const std::string &config, size_t setAside)
{
    say("Receiving messages from the network is not set up in " + config +
        "; nothing was changed.");
    if (setAside)
        say("  " + std::to_string(setAside) + (setAside == 1 ? " line starts" : " lines start") +
            " with \"" + std::string(WasPrefix) +
            "\", but Velumo's block is not there: they were left as they are.");
}

// Takes Velumo's lines out of smb.conf and puts back the lines they set aside.
int takeOutOfConfiguration(const std::string &config, const std::string &bytes,
                           const struct stat &info, std::string &newBytes)
{
    std::string error;
    if (!DisableConf(bytes, newBytes, &error))
        return fail(FileRefused, error + " in " + config + "; mend it by hand (or put " + config +
                                     ".velumo-backup back)");
    std::string temp;
    bool backupWritten = false;
    int code = prepareConfig(config, newBytes, info, temp);
    if (code == Done)
        code = commit(config, temp, bytes, info, backupWritten);
    return code;
}

// The inboxes that are empty go, and the spool with them when nothing is left in it.
void removeEmptyInboxes(const std::string &spool)
{
    const SpoolCleanUp cleanUp = RemoveEmptyInboxes(spool);
    if (cleanUp.spool == SpoolCleanUp::NoSpool)
        return;
    if (cleanUp.spool == SpoolCleanUp::NotRoots) {
        warn(spool + " is not root's; its inboxes were left as they are");
        return;
    }
    for (const SpoolCleanUp::Kept &inbox : cleanUp.kept) {
        if (!inbox.error.empty())
            warn(inbox.error);
        else
            say("Kept the inbox " + inbox.path + ": it still holds " + std::to_string(inbox.files) +
                (inbox.files == 1 ? " file" : " files") + " (messages not yet read).");
    }
    if (!cleanUp.removed.empty())
        say("Removed the empty inboxes of " + Joined(cleanUp.removed) + ".");
    if (cleanUp.spoolRemoved)
        say("Removed the spool " + spool + ".");
    else if (cleanUp.spoolNotEmpty)
        say("Kept the spool " + spool + ": it is not empty.");
}

int disable(const Options &options)
{
    if (::geteuid() != 0)
        return fail(NotRoot, "run it as root: sudo velumo-receiving disable");
    const std::string config = AbsolutePath(options.config);
    std::string bytes;
    struct stat info = {};
    int code = Done;
    if (!readConfig(config, bytes, info, code))
        return code;
    const ConfText conf = ConfText::parse(bytes);
    const size_t setAside = SetAsideCount(conf);
    if (!HasVelumoChanges(conf)) {
        sayNotSetUp(config, setAside);
        return Done;
    }
    const std::string spool =
        AbsolutePath(options.spool.empty() ? BlockSpool(conf) : options.spool);
    std::string newBytes;
    if (code = takeOutOfConfiguration(config, bytes, info, newBytes); code != Done)
        return code;
    say("Receiving messages from the network is off: Velumo's lines are out of " + config +
        (setAside ? ", and the lines they had set aside are back." : "."));
    say("SMB1: " + Smb1Line(ReadInForce(config, newBytes, config)));
    removeEmptyInboxes(spool);
    reload(config);
    return Done;
}
int status(const Options &options)
{
    const std::string config = AbsolutePath(options.config);
    std::string bytes, error;
    struct stat info = {};
    if (!ReadWholeFile(config, bytes, info, &error)) {
        say("Receiving messages from the network: not set up (" + error + ").");
        return Done;
    }
    const ConfText conf = ConfText::parse(bytes);
    const std::string ours = BlockCommand(conf);
    // What Samba uses, the files the configuration includes too.
    const InForce samba = ReadInForce(config, bytes, config);
    if (!ours.empty()) {
        say("Receiving messages from the network: set up in " + config + ".");
        say("  Message command: " + ours);
        if (!PassesOnAddress(ours))
            say("  Written by an earlier version, it does not pass on the address each message "
                "comes from: run velumo-receiving enable again to update it.");
        if (samba.command != ours)
            say("  But a later line sets another" +
                (samba.command.empty() ? std::string(", empty, which switches it off")
                                       : ": message command = " + samba.command) +
                WithPlace(PlaceOf(samba, samba.commandSet)));
    } else {
        say("Receiving messages from the network: not set up in " + config + ".");
        if (!samba.command.empty())
            say("  Its message command belongs to another program: " + samba.command +
                WithPlace(PlaceOf(samba, samba.commandSet, false)));
    }
    if (!samba.testparmFault.empty())
        say("  testparm finds fault with it: " + samba.testparmFault);
    else if (!samba.reading.problem.empty() && !samba.byTestparm)
        say("  Samba could not read it: " + samba.reading.problem);
    const std::string spool = AbsolutePath(!options.spool.empty() ? options.spool
                                           : !ours.empty()        ? BlockSpool(conf)
                                                                  : InboxSpoolDir());
    const std::vector<std::string> users = InboxReceivingUsers(spool);
    say("  Users with an inbox in " + spool + ": " + (users.empty() ? "none" : Joined(users)) +
        ".");
    if (!ListWords(samba.aliases).empty())
        say("  NetBIOS aliases: " + Joined(ListWords(samba.aliases), " ") + ".");
    say("SMB1: " + Smb1Line(samba) + ".");
    say(DaemonLine(config, false));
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
