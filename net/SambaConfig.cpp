/*
 * Turns an smb.conf into a SambaConfig, keeping only global parameters. ReadSambaConfig picks the
 * path and gives one Reader the result to fill; Reader::read goes through the file line by line,
 * calls itself for includes and passes global parameters to set, which writes into the shared
 * SambaConfig at once. An include path therefore sees the names set above it. The NetBIOS name
 * gets its final form only after the whole read.
 */
#include "SambaConfig.h"

#include "NetSend.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper than this, an include is taken for a loop.
constexpr int MaxIncludeDepth = 16;

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Splits at blanks and commas, a run of them counting as one: "wins, bcast" gives two words. After
// the last word end is npos, so substr takes the rest and the next search ends the loop.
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

bool isRegularFile(const std::string &path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string hostName()
{
    // Zero-filled, with the last byte held back from gethostname, so the string is terminated even
    // when a long name is cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class Reader
{
public:
    explicit Reader(SambaConfig &samba) : m_samba(samba) {}

    void read(const std::string &path, int depth)
    {
        std::ifstream file(path);
        // A directory may open as a stream on Linux, so the file type is checked too. An include
        // that is missing is skipped silently.
        if (!isRegularFile(path) || !file)
            return;
        std::string line;
        std::string logical;
        while (std::getline(file, line)) {
            // A backslash at the end of a line continues it on the next.
            line = trimmed(line);
            // A blank takes the backslash's place, so words on either side stay apart. Comments
            // and sections are recognised only on the joined line: a comment ending in a backslash
            // takes the next line with it.
            if (!line.empty() && line.back() == '\\') {
                logical += line.substr(0, line.size() - 1) + ' ';
                continue;
            }
            line = trimmed(logical + line);
            logical.clear();
            if (!line.empty() && line.front() == '[') {
                // Without a closing bracket find gives npos and the rest of the line is the name,
                // so "[ Global ]" and "[global" both count.
                m_global = AsciiLower(trimmed(line.substr(1, line.find(']') - 1))) == "global";
                continue;
            }
            const size_t equals = line.find('=');
            if (line.empty() || line.front() == '#' || line.front() == ';' ||
                equals == std::string::npos)
                continue;
            // Samba ignores case and blanks in parameter names.
            std::string key;
            for (const char c : AsciiLower(line.substr(0, equals))) {
                if (c != ' ' && c != '\t')
                    key += c;
            }
            const std::string value = trimmed(line.substr(equals + 1));
            // An include counts in any section: its text stands in its place.
            if (key == "include") {
                const std::string included = substituted(value);
                // The given file has depth 0 and the deepest include read has depth 16, so a file
                // with one include, of itself, is read 17 times and then left.
                if (!included.empty() && depth < MaxIncludeDepth)
                    read(included, depth + 1);
                continue;
            }
            if (m_global)
                set(key, value);
        }
    }

private:
    // Lists come before the empty check: "interfaces =" empties a list set earlier, while an empty
    // "workgroup =" keeps the former value. Keys arrive in lower case without blanks, so a new one
    // must be spelled that way here.
    void set(const std::string &key, const std::string &value)
    {
        if (key == "netbiosaliases")
            m_samba.netbiosAliases = words(value);
        else if (key == "winsserver")
            m_samba.winsServers = winsServers(value);
        else if (key == "interfaces")
            m_samba.interfaces = words(value);
        else if (key == "winssupport")
            m_samba.winsSupport = SambaBoolean(value, m_samba.winsSupport);
        else if (key == "bindinterfacesonly")
            m_samba.bindInterfacesOnly = SambaBoolean(value, m_samba.bindInterfacesOnly);
        else if (value.empty())
            return;
        else if (key == "nameresolveorder")
            m_samba.nameResolveOrder = lowered(words(value));
        else if (key == "doscharset")
            m_samba.dosCharset = value;
        else if (key == "unixcharset")
            m_samba.unixCharset = value;
        else if (key == "workgroup")
            m_samba.workgroup = value;
        else if (key == "netbiosname")
            m_samba.netbiosName = value;
        else if (key == "piddirectory")
            m_samba.pidDirectory = value;
        else if (key == "guestaccount")
            m_samba.guestAccount = value;
    }

    static std::vector<std::string> lowered(std::vector<std::string> list)
    {
        for (std::string &word : list)
            word = AsciiLower(word);
        return list;
    }

    // "wins server = 198.18.4.2 tag:198.18.4.3": the addresses, without their tags.
    static std::vector<std::string> winsServers(const std::string &value)
    {
        std::vector<std::string> servers;
        for (const std::string &word : words(value)) {
            const size_t colon = word.rfind(':');
            // A tag comes before the last colon; an IPv6 address has several of its own.
            const bool tagged =
                colon != std::string::npos && word.find(':') == colon && word.find('.') > colon;
            servers.push_back(tagged ? word.substr(colon + 1) : word);
        }
        return servers;
    }

    // The include's path with the substitutions a client does not decide; empty for one that
    // needs a client (%m, %I, ...), which this computer's programs are not.
    std::string substituted(const std::string &path) const
    {
        std::string result;
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] != '%') {
                result += path[i];
                continue;
            }
            if (++i >= path.size())
                return {};
            switch (path[i]) {
            case '%':
                result += '%';
                break;
            case 'h':
                result += hostName();
                break;
            case 'L':
                // The name as set so far, still raw, since ReadSambaConfig converts it only after
                // the read; a "netbios name" below the include line does not count here.
                result += m_samba.netbiosName.empty() ? HostNetbiosName()
                                                      : NetbiosName(m_samba.netbiosName);
                break;
            case 'U':
            case 'u': {
                const passwd *user = ::getpwuid(::getuid());
                if (!user)
                    return {};
                result += user->pw_name;
                break;
            }
            default:
                return {};
            }
        }
        return result;
    }

    SambaConfig &m_samba;
    // Included files share this: a section opened in an include stays open for the lines after the
    // include.
    bool m_global = true; // parameters before any section count as global
};

} // namespace

std::string HostNetbiosName()
{
    const std::string name = hostName();
    return NetbiosName(name.substr(0, name.find('.')));
}

// Text that is none of these words, an empty one included, gives the fallback. Reader::set passes
// the present value, so a misspelt setting changes nothing.
bool SambaBoolean(const std::string &value, bool fallback)
{
    const std::string lower = AsciiLower(value);
    if (lower == "yes" || lower == "true" || lower == "1" || lower == "on")
        return true;
    if (lower == "no" || lower == "false" || lower == "0" || lower == "off")
        return false;
    return fallback;
}

SambaConfig ReadSambaConfig(const std::string &given)
{
    SambaConfig samba;
    std::string path = given;
    if (path.empty()) {
        const char *variable = std::getenv("NET_SEND_SMB_CONF");
        path = variable && *variable ? variable : "/etc/samba/smb.conf";
    }
    // configFile is set only for a regular file that opens, because Samba::configArguments hands
    // it on to the tools.
    if (isRegularFile(path) && std::ifstream(path)) {
        samba.configFile = path;
        Reader(samba).read(path, 0);
    }
    samba.netbiosName =
        samba.netbiosName.empty() ? HostNetbiosName() : NetbiosName(samba.netbiosName);
    return samba;
}
