#include "Accounts.h"

#include <algorithm>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>

namespace {

std::vector<Account> allAccounts()
{
    std::vector<Account> accounts;
    ::setpwent();
    while (const passwd *entry = ::getpwent()) {
        accounts.push_back(
            {entry->pw_name, entry->pw_uid, entry->pw_gid, entry->pw_shell ? entry->pw_shell : ""});
    }
    ::endpwent();
    return accounts;
}

// A number from login.defs, where a line is NAME VALUE and '#' starts a comment.
unsigned long loginDefsNumber(const std::string &path, const std::string &name,
                              unsigned long fallback)
{
    std::ifstream file(path);
    std::string line;
    unsigned long value = fallback;
    while (std::getline(file, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string key, number;
        if (words >> key >> number && key == name) {
            try {
                size_t used = 0;
                const unsigned long parsed = std::stoul(number, &used, 0);
                if (used == number.size())
                    value = parsed;
            } catch (const std::exception &) {
            }
        }
    }
    return value;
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
    const unsigned long first = loginDefsNumber(loginDefs, "UID_MIN", 1000);
    const unsigned long last = loginDefsNumber(loginDefs, "UID_MAX", 60000);
    std::vector<Account> humans;
    for (Account &account : allAccounts()) {
        const std::string shell = account.shell.substr(account.shell.rfind('/') + 1);
        if (account.uid >= first && account.uid <= last && shell != "nologin" && shell != "false" &&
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
    const auto listed = [](const std::vector<std::string> &names) {
        std::string text;
        for (const std::string &each : names)
            text += (text.empty() ? "" : ", ") + each;
        return text;
    };
    std::vector<std::string> members;
    for (char **member = entry->gr_mem; member && *member; ++member) {
        if (account.name != *member)
            members.push_back(*member);
    }
    if (!members.empty())
        return "its primary group " + name + " also has " + listed(members) +
               (members.size() == 1 ? " as a member" : " as members");
    std::vector<std::string> others;
    for (const Account &other : allAccounts()) {
        if (other.gid == account.gid && other.name != account.name)
            others.push_back(other.name);
    }
    if (!others.empty())
        return "its primary group " + name + " is also the primary group of " + listed(others);
    return {};
}

std::string NetbiosAliasProblem(const std::string &name)
{
    if (name.size() > 15)
        return "it is longer than the 15 characters a NetBIOS name holds";
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!fits)
            return "a NetBIOS name here holds only letters, digits, '-', '_' and '.'";
    }
    return {};
}
