// Messages to this computer, or to one of its users, go straight into the inboxes of its
// receiving users (Inbox.h), without Samba: to a user's inbox in the spool, and to the sender's
// own private inbox for a message to themselves.
#pragma once

#include "LocalAddresses.h"
#include "SambaConfig.h"

#include <optional>
#include <string>
#include <vector>

class ThisComputer
{
public:
    // Where a message goes: the receiving users' inboxes, and the sender's own.
    struct Target
    {
        std::vector<std::string> users;
        bool self = false;
        std::string receiver; // as the messenger shows it
    };

    explicit ThisComputer(const SambaConfig &samba);

    // Whether the address is one of this computer's.
    bool hasAddress(const std::string &address) const { return m_addresses.contains(address); }

    // Every receiving user, and the sender.
    Target everyone() const;

    // The target when name is this computer or one of its receiving users (or the sender).
    std::optional<Target> find(const std::string &name) const;

    // When name is the account of a person on this computer (PeopleAccounts.h, in its own
    // /etc/passwd) who does not receive and is not the sender, that account's name. A system
    // account's name (backup, www-data) is none: it may well name a computer on the network.
    std::optional<std::string> personNotReceiving(const std::string &name) const;

    // Drops the message (UTF-8) into the target's inboxes. Returns how many took it; failures
    // gets a line for each that did not.
    int deliver(const Target &target, const std::string &text,
                std::vector<std::string> *failures) const;

private:
    const SambaConfig &m_samba;
    std::string m_spool;
    std::vector<std::string> m_users;
    std::string m_self;
    std::string m_hostName;
    LocalAddresses m_addresses;
};
