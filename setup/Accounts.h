// The accounts velumo-receiving sets up: who they are, which are people's, and whether a user's
// primary group is the user's alone, which the inbox's privacy rests on.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Account
{
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string shell;
};

std::optional<Account> FindAccount(const std::string &name);

// The accounts of people (IsPersonAccount): user ids from UID_MIN to UID_MAX of /etc/login.defs
// (1000 and 60000 when it does not say), and a login shell that is not nologin or false. In the
// order of names.
std::vector<Account> HumanAccounts(const std::string &loginDefs = "/etc/login.defs");

// Why the user's primary group is not the user's alone (another account has it as primary
// group, or it lists other members), or an empty string when it is. Every message in the
// user's inbox is readable by that group.
std::string SharedGroupReason(const Account &account);

std::string GroupName(gid_t gid);

// Whether the name can be a NetBIOS name, which net send reaches: at most 15 characters,
// letters, digits, '-', '_' and '.'. Otherwise why not.
std::string NetbiosAliasProblem(const std::string &name);
