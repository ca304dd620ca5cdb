// velumo-deliver: Samba's message command. smbd runs it as its guest account for every message
// that arrives from the network:
//
//   message command = velumo-deliver [--spool DIR] [--config FILE] '%s' '%f' '%m' '%L' '%I'
//
// It takes the message out of the file smbd wrote (%s) and puts it into the inbox of the user it
// was sent to: the receiving user whose name was called (%L, a netbios alias), or every receiving
// user when the computer itself was called (its NetBIOS name, an alias that is no user's, or an
// address, which smbd gives for *SMBSERVER). A name that is or was a user's reaches that user or
// nobody, and so does a name this computer does not have: never everyone. smbd waits for the
// command before it answers the sender, and Samba 4.17 escapes a trailing '&', so the work is done
// by a child of its own and the command returns at once. Nobody reads its output: what becomes
// of a message that reaches nobody goes to the system log. It runs as the guest account, which
// has no place of its own to keep such a message: it is dropped.
//
// The sender's name and computer are whatever the sender said. The address the message came from
// (%I) is the one fact about it that the sender cannot choose: it is kept with the message, and a
// message that came from one of this computer's own addresses is marked unverified, since any
// user here can send one under any name. A configuration from before the address was passed
// gives four arguments, and such messages carry no address.
//
// smbd has decoded the text with this computer's dos charset, whichever the sender used (SMB
// messaging carries no code page). Samba's smbclient sends what its own code page lacks in UTF-8
// as it is, which arrives so as mojibake; such text is put back as it was written.
#include "FileIo.h"
#include "Inbox.h"
#include "LocalAddresses.h"
#include "PeopleAccounts.h"
#include "SambaConfig.h"
#include "SambaMessages.h"
#include "SambaNames.h"
#include "velumo_config.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// The usage: on standard output for --help, else on standard error.
void usage(std::FILE *to)
{
    std::fputs("usage: velumo-deliver [--spool DIR] [--config FILE] MESSAGE-FILE SENDER COMPUTER "
               "CALLED-NAME [ADDRESS]\n"
               "       velumo-deliver --help | --version\n"
               "Samba's message command: puts the message into the inbox of the user it was sent\n"
               "to, or of every receiving user when it was sent to this computer; ADDRESS is\n"
               "where it came from (velumo-receiving sets it up).\n",
               to);
}

// The message file: read without following a link or blocking, then removed, whatever it holds.
bool takeMessageFile(const std::string &path, std::string &content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool ok = false;
    if (fd >= 0) {
        struct stat info = {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
            size_t(info.st_size) <= InboxMaxFileSize) {
            content = ReadAtMost(fd, InboxMaxFileSize);
            ok = content.size() <= InboxMaxFileSize;
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
    return ok;
}

bool isUtf8(const std::string &charset)
{
    const std::string lower = AsciiLower(charset);
    return lower == "utf-8" || lower == "utf8";
}

// The text in UTF-8. smbd has turned it into the unix charset already: in UTF-8 it stays byte for
// byte as it came (whoever shows it decodes it), NUL bytes included; from another charset, a byte
// that charset does not take becomes U+FFFD.
std::string toUtf8(const std::string &text, const std::string &charset)
{
    if (isUtf8(charset))
        return text;
    const iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
    if (converter == iconv_t(-1))
        return text;
    std::string result;
    char buffer[4096];
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char *out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = ::iconv(converter, &in, &inLeft, &out, &outLeft);
        result.append(buffer, size_t(out - buffer));
        if (done == size_t(-1) && errno != E2BIG) {
            result += "\xef\xbf\xbd";
            ++in;
            --inLeft;
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(converter);
    return result;
}

// Whom a message goes to, by the name it was sent to.
struct Route
{
    std::vector<std::string> users; // the inboxes it goes into
    std::string receiver;           // the name it was sent to, as the messenger shows it
    std::string dropped;            // why it goes to nobody
};

// The user whose name, as NetBIOS compares names, this is (in capitals, at most 15 characters),
// or who had it: a person's account of this computer, or an inbox folder in the spool, whoever
// owns it now (an account may be deleted while its inbox and its alias stay). A system account
// (mail, backup) is no one's name here: an alias of the computer may well be called so. Empty
// when nobody has it.
std::string userOf(const std::string &called, const std::string &name, const std::string &spool)
{
    for (const std::string &folder : InboxList(spool)) {
        if (folder[0] != '.' && NetbiosName(folder) == name)
            return folder;
    }
    const PeopleUids people = ReadPeopleUids();
    for (const std::string &candidate : {called, AsciiLower(called)}) {
        const passwd *account = ::getpwnam(candidate.c_str());
        if (account && NetbiosName(account->pw_name) == name &&
            IsPersonAccount(account->pw_uid, account->pw_shell ? account->pw_shell : "", people))
            return account->pw_name;
    }
    return {};
}

// Why a user who is not a receiving user gets no message.
std::string whyNoInbox(const std::string &user, const std::string &spool)
{
    const std::string inbox = InboxUserDir(spool, user);
    struct stat info = {};
    if (::lstat(inbox.c_str(), &info) != 0)
        return errno == ENOENT
                   ? user + " has no inbox in " + spool + " (velumo-receiving enable " + user +
                         " makes one)"
                   : "its inbox " + inbox + " cannot be examined: " + std::strerror(errno);
    const passwd *account = ::getpwnam(user.c_str());
    if (!account)
        return user + " has no account on this computer any more (its inbox " + inbox +
               " is left over)";
    if (!S_ISDIR(info.st_mode))
        return "its inbox " + inbox + " is no folder";
    if (info.st_uid != account->pw_uid)
        return "its inbox " + inbox + " is not " + user + "'s";
    if ((info.st_mode & 07777) == InboxClosedMode)
        return user + " has turned receiving off (its inbox " + inbox + " is closed, mode 3700)";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    return "its inbox " + inbox + " is not open to messages (mode " + mode +
           "; velumo-receiving enable " + user + " opens it)";
}

Route route(const std::string &called, const SambaConfig &samba, const std::string &spool)
{
    const std::string name = NetbiosName(called);
    const std::vector<std::string> receiving = InboxReceivingUsers(spool);
    // The computer: when a sender calls *SMBSERVER, smbd gives an address as the called name.
    if (name == "*SMBSERVER" || !CanonicalAddress(called).empty() ||
        name == NetbiosName(samba.netbiosName))
        return {receiving, samba.netbiosName, {}};
    std::vector<std::string> users;
    for (const std::string &user : receiving) {
        if (NetbiosName(user) == name)
            users.push_back(user);
    }
    if (users.size() == 1)
        return {users, users.front(), {}};
    if (users.size() > 1) {
        std::string names;
        for (const std::string &user : users)
            names += (names.empty() ? "" : ", ") + user;
        return {{}, called, "the name is that of several users (" + names + ")"};
    }
    if (const std::string user = userOf(called, name, spool); !user.empty())
        return {{}, user, whyNoInbox(user, spool)};
    for (const std::string &alias : samba.netbiosAliases) {
        if (NetbiosName(alias) == name)
            return {receiving, name, {}};
    }
    return {{},
            called,
            "this computer has no such name (it is " + samba.netbiosName +
                ", its aliases and its receiving users)"};
}

} // namespace

int main(int argc, char *argv[])
{
    std::string spool = InboxSpoolDir();
    std::string config;
    std::vector<std::string> arguments;
    // The options come before the message file. What follows it is what the sender said (its
    // name, its computer's), which no name such as "--help" turns into an option.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (!options || argument.empty() || argument[0] != '-') {
            options = false;
            arguments.push_back(argument);
        } else if (argument == "--") {
            options = false;
        } else if ((argument == "--spool" || argument == "--config") && i + 1 < argc) {
            (argument == "--spool" ? spool : config) = argv[++i];
        } else if (argument == "--help" || argument == "-h") {
            usage(stdout);
            return 0;
        } else if (argument == "--version") {
            std::puts("velumo-deliver (Velumo) " VELUMO_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "velumo-deliver: unknown option %s\n", argument.c_str());
            usage(stderr);
            return 1;
        }
    }
    // Samba 4.17 passes a trailing '&' (meant to run a command in the background) as a word.
    if (arguments.size() > 4 && arguments.back() == "&")
        arguments.pop_back();
    if (arguments.size() != 4 && arguments.size() != 5) {
        usage(stderr);
        return 1;
    }

    // Taken now, so that messages a sender sends one after another keep their order, whichever
    // child writes first.
    InboxMessage message;
    message.time = std::chrono::system_clock::now();

    // smbd waits for this process: the parent leaves at once, the child does the work.
    std::signal(SIGHUP, SIG_IGN);
    const pid_t child = ::fork();
    if (child > 0)
        return 0;
    if (child == 0) {
        // Nothing of smbd's stays open in the child: it never holds up smbd's end of the
        // command, however long it takes.
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            ::dup2(null, fd);
        if (null > STDERR_FILENO)
            ::close(null);
    }

    ::openlog("velumo-deliver", LOG_PID, LOG_USER);
    std::string content;
    if (!takeMessageFile(arguments[0], content)) {
        ::syslog(LOG_WARNING, "the message file %s could not be read", arguments[0].c_str());
        return 1;
    }
    const SambaConfig samba = ReadSambaConfig(config.empty() ? "/etc/samba/smb.conf" : config);
    // An empty message comes as the one NUL byte that smbd writes for it.
    message.text =
        content == std::string(1, '\0') ? std::string() : toUtf8(content, samba.unixCharset);
    // Samba's own smbclient sends what its code page lacks in UTF-8 as it is, and smbd has read
    // that as this computer's code page: the text is put back as the sender wrote it.
    if (const CodePage dosCharset(samba.dosCharset); dosCharset.isValid()) {
        if (std::optional<std::string> meant = MisreadUtf8(message.text, dosCharset))
            message.text = std::move(*meant);
    }
    message.sender = arguments[1];
    message.computer = NetbiosName(arguments[2]);
    if (arguments.size() == 5) {
        message.address = CanonicalAddress(arguments[4]);
        if (message.address.empty())
            ::syslog(LOG_WARNING, "the address %s that a message came from is no address",
                     InboxField(arguments[4]).c_str());
        message.unverified = !message.address.empty() && LocalAddresses().contains(message.address);
    }

    // Names from the network, as they can stand in a line of the log.
    const std::string from = InboxField(message.sender) + " (" + InboxField(message.computer) + ")";
    const Route target = route(arguments[3], samba, spool);
    message.receiver = target.receiver;
    if (!target.dropped.empty()) {
        ::syslog(LOG_WARNING, "the message from %s to %s was dropped: %s", from.c_str(),
                 InboxField(target.receiver).c_str(), target.dropped.c_str());
        return 1;
    }
    if (target.users.empty()) {
        ::syslog(LOG_WARNING,
                 "the message from %s to %s was dropped: no user of this computer receives "
                 "messages (velumo-receiving enable)",
                 from.c_str(), InboxField(target.receiver).c_str());
        return 1;
    }
    int failed = 0;
    for (const std::string &user : target.users) {
        std::string error;
        if (InboxDrop(InboxUserDir(spool, user), message, &error).empty()) {
            ::syslog(LOG_WARNING,
                     "the message from %s to %s was dropped for %s: its inbox cannot be "
                     "written: %s",
                     from.c_str(), InboxField(target.receiver).c_str(), user.c_str(),
                     error.c_str());
            ++failed;
        }
    }
    return failed > 0 ? 1 : 0;
}
