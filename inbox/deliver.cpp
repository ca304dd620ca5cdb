// velumo-deliver: Samba's message command. smbd runs it as its guest account for every message
// that arrives from the network:
//
//   message command = velumo-deliver [--spool DIR] [--config FILE] '%s' '%f' '%m' '%L'
//
// It takes the message out of the file smbd wrote (%s) and puts it into the inbox of each
// user it is for: the user whose name was called (%L, a netbios alias), or every receiving user
// when the computer itself was called. smbd waits for the command before it answers the sender,
// and Samba 4.17 escapes a trailing '&', so the work is done by a child of its own and the
// command returns at once. Nobody reads its output: problems go to the system log.
#include "FileIo.h"
#include "Inbox.h"
#include "NetSend.h"
#include "SambaConfig.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

void usage()
{
    std::fputs("usage: velumo-deliver [--spool DIR] [--config FILE] MESSAGE-FILE SENDER COMPUTER "
               "CALLED-NAME\n"
               "Samba's message command: puts the message into the inboxes of this computer's\n"
               "receiving users (velumo-receiving sets it up).\n",
               stderr);
}

// The message file: read without following a link or blocking, then removed, whatever it holds.
bool takeMessageFile(const std::string &path, std::string &content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool ok = false;
    if (fd >= 0) {
        struct stat info
        {
        };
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

// The text in UTF-8. smbd has turned it into the unix charset already; a byte that charset does
// not take becomes U+FFFD.
std::string toUtf8(const std::string &text, const std::string &charset)
{
    if (isUtf8(charset))
        return InboxValidUtf8(text);
    const iconv_t converter = ::iconv_open("UTF-8", charset.c_str());
    if (converter == iconv_t(-1))
        return InboxValidUtf8(text);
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

// Whether smbd's %L is a name a sender can have called: smbd gives an address instead when the
// sender called *SMBSERVER.
bool isCalledName(const std::string &name)
{
    return !name.empty() && name.size() <= 15 &&
           name.find_first_not_of("0123456789.") != std::string::npos &&
           name.find('*') == std::string::npos;
}

} // namespace

int main(int argc, char *argv[])
{
    std::string spool = InboxSpoolDir();
    std::string config;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--spool" || argument == "--config") && i + 1 < argc)
            (argument == "--spool" ? spool : config) = argv[++i];
        else if (argument == "--help") {
            usage();
            return 0;
        } else
            arguments.push_back(argument);
    }
    if (arguments.size() != 4) {
        usage();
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
    message.text = toUtf8(content, samba.unixCharset);
    message.sender = arguments[1];
    message.computer = NetbiosName(arguments[2]);

    // A user's name was called: that user alone. Otherwise the computer: every receiving user.
    const std::string called = AsciiLower(arguments[3]);
    const std::vector<std::string> users = InboxReceivingUsers(spool);
    std::vector<std::string> targets;
    for (const std::string &user : users) {
        if (AsciiLower(user) == called) {
            targets = {user};
            message.receiver = user;
        }
    }
    if (targets.empty()) {
        targets = users;
        message.receiver = isCalledName(called) ? NetbiosName(called) : samba.netbiosName;
    }
    if (targets.empty())
        ::syslog(LOG_WARNING,
                 "a message from %s (%s) arrived, but no user of this computer "
                 "receives messages (velumo-receiving enable)",
                 message.sender.c_str(), message.computer.c_str());
    int failed = 0;
    for (const std::string &user : targets) {
        std::string error;
        if (InboxDrop(InboxUserDir(spool, user), message, &error).empty()) {
            ::syslog(LOG_WARNING, "the message from %s (%s) could not be delivered to %s: %s",
                     message.sender.c_str(), message.computer.c_str(), user.c_str(), error.c_str());
            ++failed;
        }
    }
    return failed > 0 || targets.empty() ? 1 : 0;
}
