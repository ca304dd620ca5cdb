#include "LocalDelivery.h"

#include "Inbox.h"
#include "PeopleAccounts.h"
#include "SambaNames.h"

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sender's private inbox, made when the messenger has not made it yet.
std::string privateInbox()
{
    const std::string folder = InboxPrivateDir();
    if (folder.empty())
        return {};
    // Velumo's folder and the inbox are private; the folders above them as any of the user's.
    const std::string velumo = folder.substr(0, folder.rfind('/'));
    for (size_t at = folder.find('/', 1); at < velumo.size(); at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(velumo.c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    return folder;
}

} // namespace

ThisComputer::ThisComputer(const SambaConfig &samba)
    : m_samba(samba), m_spool(InboxSpoolDir()), m_users(InboxReceivingUsers(m_spool))
{
    const passwd *user = ::getpwuid(::getuid());
    m_self = user ? user->pw_name : std::to_string(::getuid());
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    m_hostName = AsciiLower(host);
}

ThisComputer::Target ThisComputer::everyone() const
{
    Target target{{}, true, m_samba.netbiosName};
    for (const std::string &user : m_users) {
        if (user != m_self)
            target.users.push_back(user);
    }
    return target;
}

std::optional<ThisComputer::Target> ThisComputer::find(const std::string &name) const
{
    const std::string lower = AsciiLower(name);
    if (lower == AsciiLower(m_self))
        return Target{{}, true, m_self};
    for (const std::string &user : m_users) {
        if (AsciiLower(user) == lower)
            return Target{{user}, false, user};
    }
    bool computer = lower == AsciiLower(m_samba.netbiosName) || lower == m_hostName ||
                    lower == m_hostName.substr(0, m_hostName.find('.')) || lower == "localhost" ||
                    lower == "localhost.localdomain" || m_addresses.contains(name);
    // The set-up makes every receiving user's name an alias of the computer. A user whose inbox
    // is there but takes no messages (closed by its user, locked) is still that user, as
    // velumo-deliver has it, and not the computer: the message must not go to everyone.
    bool inbox = false;
    for (const std::string &folder : InboxList(m_spool))
        inbox = inbox || (folder[0] != '.' && AsciiLower(folder) == lower);
    for (const std::string &alias : m_samba.netbiosAliases)
        computer = computer || (!inbox && lower == AsciiLower(alias));
    if (!computer)
        return std::nullopt;
    return everyone();
}

std::optional<std::string> ThisComputer::personNotReceiving(const std::string &name) const
{
    if (name.empty() || find(name))
        return std::nullopt;
    // Only the accounts of this computer's own files: an account from a directory that many
    // computers share (LDAP, say) may well receive on another computer of the network, where the
    // lookup finds it. User names are small letters as a rule; a name typed in capitals means
    // the same user.
    FILE *file = std::fopen("/etc/passwd", "re");
    if (!file)
        return std::nullopt;
    const PeopleUids people = ReadPeopleUids();
    std::optional<std::string> person;
    while (const passwd *entry = ::fgetpwent(file)) {
        const std::string user = entry->pw_name ? entry->pw_name : "";
        if ((user == name || user == AsciiLower(name)) &&
            IsPersonAccount(entry->pw_uid, entry->pw_shell ? entry->pw_shell : "", people)) {
            person = user;
            break;
        }
    }
    std::fclose(file);
    return person;
}

int ThisComputer::deliver(const Target &target, const std::string &text,
                          std::vector<std::string> *failures) const
{
    InboxMessage message;
    message.sender = m_self;
    message.computer = m_samba.netbiosName;
    message.receiver = target.receiver;
    message.time = std::chrono::system_clock::now();
    message.text = text;
    int delivered = 0;
    std::vector<std::pair<std::string, std::string>> inboxes; // whose, folder
    if (target.self)
        inboxes.emplace_back(m_self, privateInbox());
    for (const std::string &user : target.users)
        inboxes.emplace_back(user, InboxUserDir(m_spool, user));
    for (const auto &[user, folder] : inboxes) {
        std::string error;
        if (!folder.empty() && !InboxDrop(folder, message, &error).empty()) {
            ++delivered;
            continue;
        }
        failures->push_back(
            "not delivered to " + user + " on this computer: " +
            (folder.empty() ? std::string("there is no home folder for the messenger") : error));
    }
    return delivered;
}
