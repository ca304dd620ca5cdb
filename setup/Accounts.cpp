/*
 * Asks the C library's user and group databases and turns the answers into copied values or into
 * reasons worded for a person, where an empty string means no objection. The lookups return
 * storage that a later call may overwrite, and the listing of all accounts moves one process-wide
 * position, so the account lookups do not suit several threads at once.
 */
#include "Accounts.h"

#include "ConfEdit.h"
#include "PeopleAccounts.h"

#include <algorithm>
#include <grp.h>
#include <pwd.h>

namespace {

std::vector<Account> allAccounts()
{
    std::vector<Account> accounts;
    ::setpwent();
    // setpwent has put the position back to the first entry, so each call lists the whole database
    // anew.
    while (const passwd *entry = ::getpwent()) {
        accounts.push_back(
            {entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_shell ? entry->pw_shell : ""});
    }
    ::endpwent();
    return accounts;
}

} // namespace

std::optional<Account> FindAccount(const std::string &name)
{
    const passwd *entry = ::getpwnam(name.c_str());
    if (!entry)
        return std::nullopt;
    return Account{entry->pw_name, entry->pw_uid, entry->pw_gid,
                   entry->pw_shell ? entry->pw_shell : ""};
}

std::vector<Account> HumanAccounts(const std::string &loginDefs)
{
    const PeopleUids uids = ReadPeopleUids(loginDefs);
    std::vector<Account> humans;
    for (Account &account : allAccounts()) {
        // A name can come up twice when the database draws on several sources; the first entry
        // that is a person's stays.
        if (IsPersonAccount(account.uid, account.shell, uids) &&
            std::none_of(humans.begin(), humans.end(),
                         [&](const Account &seen) { return seen.name == account.name; }))
            humans.push_back(std::move(account));
    }
    std::sort(humans.begin(), humans.end(),
              [](const Account &a, const Account &b) { return a.name < b.name; });
    return humans;
}

std::string GroupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

std::string SharedGroupReason(const Account &account)
{
    const group *entry = ::getgrgid(account.gid);
    if (!entry)
        return "its primary group " + std::to_string(account.gid) + " is not in the group database";
    const std::string name = entry->gr_name;
    // gr_mem usually omits accounts that have the group only as their primary one, so finding
    // nobody here still leaves the scan of all accounts below.
    std::vector<std::string> members;
    for (char **member = entry->gr_mem; member && *member; ++member) {
        if (account.name != *member)
            members.push_back(*member);
    }
    if (!members.empty())
        return "its primary group " + name + " also has " + Joined(members) +
               (members.size() == 1 ? " as a member" : " as members");
    std::vector<std::string> others;
    for (const Account &other : allAccounts()) {
        if (other.gid == account.gid && other.name != account.name)
            others.push_back(other.name);
    }
    if (!others.empty())
        return "its primary group " + name + " is also the primary group of " + Joined(others);
    return {};
}

std::string NetbiosAliasProblem(const std::string &name)
{
    if (name.size() > 15)
        return "it is longer than the 15 characters a NetBIOS name holds";
    for (const char c : name) {
        // Bytes of a non-ASCII character fall in none of these ranges, so "café" is refused.
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!fits)
            return "a NetBIOS name here holds only letters, digits, '-', '_' and '.'";
    }
    return {};
}
