// Which accounts of this computer are people's, as opposed to the system's: the accounts
// velumo-receiving enable sets up by default, and the users net tells about when they do not
// receive.
#pragma once

#include <string>
#include <sys/types.h>

// The user ids of people's accounts: UID_MIN to UID_MAX of login.defs.
struct PeopleUids
{
    unsigned long first = 1000;
    unsigned long last = 60000;
};

// The range login.defs gives, 1000 to 60000 where it does not say.
PeopleUids ReadPeopleUids(const std::string &loginDefs = "/etc/login.defs");

// A person's account: a user id in the range and a login shell that is not nologin or false.
bool IsPersonAccount(uid_t uid, const std::string &shell, const PeopleUids &uids);
