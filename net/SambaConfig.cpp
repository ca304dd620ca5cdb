#include "SambaConfig.h"

#include "NetSend.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> result;
    size_t at = 0;
    while ((at = text.find_first_not_of(" \t,", at)) != std::string::npos) {
        const size_t end = text.find_first_of(" \t,", at);
        result.push_back(text.substr(at, end - at));
        at = end;
    }
    return result;
}

} // namespace

std::string HostNetbiosName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string name(host);
    return NetbiosName(name.substr(0, name.find('.')));
}

SambaConfig ReadSambaConfig(const std::string &given)
{
    SambaConfig samba;
    std::string path = given;
    if (path.empty()) {
        const char *variable = std::getenv("NET_SEND_SMB_CONF");
        path = variable && *variable ? variable : "/etc/samba/smb.conf";
    }
    struct stat info
    {
    };
    std::ifstream file(path);
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && file) {
        samba.configFile = path;
        bool global = true; // parameters before any section count as global
        std::string line;
        std::string logical;
        while (std::getline(file, line)) {
            // A backslash at the end of a line continues it on the next.
            line = trimmed(line);
            if (!line.empty() && line.back() == '\\') {
                logical += line.substr(0, line.size() - 1) + ' ';
                continue;
            }
            line = trimmed(logical + line);
            logical.clear();
            if (!line.empty() && line.front() == '[') {
                global = AsciiLower(trimmed(line.substr(1, line.find(']') - 1))) == "global";
                continue;
            }
            const size_t equals = line.find('=');
            if (!global || line.empty() || line.front() == '#' || line.front() == ';' ||
                equals == std::string::npos)
                continue;
            // Samba ignores case and blanks in parameter names.
            std::string key;
            for (const char c : AsciiLower(line.substr(0, equals))) {
                if (c != ' ' && c != '\t')
                    key += c;
            }
            const std::string value = trimmed(line.substr(equals + 1));
            if (key == "netbiosaliases") {
                samba.netbiosAliases = words(value);
                continue;
            }
            if (value.empty())
                continue;
            if (key == "doscharset")
                samba.dosCharset = value;
            else if (key == "unixcharset")
                samba.unixCharset = value;
            else if (key == "workgroup")
                samba.workgroup = value;
            else if (key == "netbiosname")
                samba.netbiosName = value;
            else if (key == "piddirectory")
                samba.pidDirectory = value;
            else if (key == "guestaccount")
                samba.guestAccount = value;
        }
    }
    samba.netbiosName =
        samba.netbiosName.empty() ? HostNetbiosName() : NetbiosName(samba.netbiosName);
    return samba;
}
