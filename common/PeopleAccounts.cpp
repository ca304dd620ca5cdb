/*
 * Tells people's accounts from others by user id and login shell. ReadPeopleUids scans the file
 * once for each limit, and IsPersonAccount takes both limits as inside the range.
 */
#include "PeopleAccounts.h"

#include <fstream>
#include <sstream>

namespace {

// A number from login.defs, where a line is NAME VALUE and '#' starts a comment.
unsigned long loginDefsNumber(const std::string &path, const std::string &name,
                              unsigned long fallback)
{
    std::ifstream file(path);
    std::string line;
    unsigned long value = fallback;
    // The last usable line for a name wins; a file that cannot be opened leaves the fallback.
    while (std::getline(file, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string key, number;
        if (words >> key >> number && key == name) {
            try {
                size_t used = 0;
                const unsigned long parsed = std::stoul(number, &used, 0);
                // Refuses a number with something after it, such as 1000x; stoul throws for no
                // number or one too large.
                if (used == number.size())
                    value = parsed;
            } catch (const std::exception &) {
            }
        }
    }
    return value;
}

} // namespace

PeopleUids ReadPeopleUids(const std::string &loginDefs)
{
    const PeopleUids defaults;
    return {loginDefsNumber(loginDefs, "UID_MIN", defaults.first),
            loginDefsNumber(loginDefs, "UID_MAX", defaults.last)};
}

bool IsPersonAccount(uid_t uid, const std::string &shell, const PeopleUids &uids)
{
    // Without a slash, rfind gives npos, and npos + 1 is 0: the whole string is kept.
    const std::string program = shell.substr(shell.rfind('/') + 1);
    return uid >= uids.first && uid <= uids.last && program != "nologin" && program != "false";
}
