#include "SambaConfig.h"

#include "SambaNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Includes nested deeper than this are not followed.
constexpr int MaxIncludeDepth = 16;
// A file larger than this is no Samba configuration: it is skipped as a missing one is.
constexpr size_t MaxFileSize = 4 * 1024 * 1024;
// What one reading takes in all, every file counted each time it is read: past either bound,
// further includes are skipped, so that files that include each other many times cannot hold
// up every program that reads the configuration.
constexpr size_t MaxTotalSize = 16 * 1024 * 1024;
constexpr int MaxFileReads = 1024;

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

// A configuration file, opened without blocking (a FIFO or a device never holds up the
// reader) and following links, as Samba does: only a regular file counts.
class ConfigFile
{
public:
    explicit ConfigFile(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY))
    {
        if (m_fd >= 0 && (::fstat(m_fd, &m_info) != 0 || !S_ISREG(m_info.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~ConfigFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ConfigFile(const ConfigFile &) = delete;
    ConfigFile &operator=(const ConfigFile &) = delete;

    bool isRegular() const { return m_fd >= 0; }
    std::pair<dev_t, ino_t> identity() const { return {m_info.st_dev, m_info.st_ino}; }

    // The whole file, when it holds at most limit bytes; nothing when it is larger or unreadable.
    bool read(size_t limit, std::string *text) const
    {
        if (m_fd < 0 || m_info.st_size < 0 || size_t(m_info.st_size) > limit)
            return false;
        text->clear();
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (text->size() + size_t(got) > limit) // it grew since fstat
                return false;
            text->append(buffer, size_t(got));
        }
    }

private:
    int m_fd;
    struct stat m_info = {};
};

std::string hostName()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

class Reader
{
public:
    Reader(SambaConfig &samba, const SambaConfigTrace &trace) : m_samba(samba), m_trace(trace) {}

    // Reads the file at path, already opened as file, and the files it includes.
    void read(const std::string &path, const ConfigFile &file)
    {
        // A file that is being read already, further up the chain of includes, is not read
        // again: its include of itself would go round forever, or many times over.
        const std::pair<dev_t, ino_t> identity = file.identity();
        if (m_chain.size() > size_t(MaxIncludeDepth) ||
            std::find(m_chain.begin(), m_chain.end(), identity) != m_chain.end() ||
            m_reads >= MaxFileReads)
            return;
        std::string text;
        if (!file.read(std::min(MaxFileSize, MaxTotalSize - m_total), &text))
            return;
        ++m_reads;
        m_total += text.size();
        m_chain.push_back(identity);
        m_paths.push_back(path);
        if (m_trace)
            m_trace(m_paths);
        parse(text);
        m_paths.pop_back();
        m_chain.pop_back();
    }

private:
    void parse(const std::string &text)
    {
        std::string logical;
        // Lines end at a line feed; a last line without one counts too.
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            std::string line = trimmed(text.substr(at, end - at));
            at = end + 1;
            // A backslash at the end of a line continues it on the next.
            if (!line.empty() && line.back() == '\\') {
                logical += line.substr(0, line.size() - 1) + ' ';
                continue;
            }
            line = trimmed(logical + line);
            logical.clear();
            if (!line.empty() && line.front() == '[') {
                // Samba takes [globals] for [global].
                const std::string section = SambaComparable(line.substr(1, line.find(']') - 1));
                m_global = section == "global" || section == "globals";
                continue;
            }
            const size_t equals = line.find('=');
            if (line.empty() || line.front() == '#' || line.front() == ';' ||
                equals == std::string::npos)
                continue;
            const std::string key = SambaComparable(line.substr(0, equals));
            const std::string value = trimmed(line.substr(equals + 1));
            // An include counts in any section: its text stands in its place.
            if (key == "include") {
                const std::string included = substituted(value);
                if (!included.empty()) {
                    const ConfigFile file(included);
                    read(included, file);
                }
                continue;
            }
            if (m_global)
                set(key, value);
        }
    }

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
    const SambaConfigTrace &m_trace;
    bool m_global = true;                         // parameters before any section count as global
    std::vector<std::pair<dev_t, ino_t>> m_chain; // the files being read, outermost first
    std::vector<std::string> m_paths;             // their paths
    size_t m_total = 0;
    int m_reads = 0;
};

} // namespace

std::string HostNetbiosName()
{
    const std::string name = hostName();
    return NetbiosName(name.substr(0, name.find('.')));
}

bool SambaBoolean(const std::string &value, bool fallback)
{
    const std::string lower = SambaComparable(value);
    if (lower == "yes" || lower == "true" || lower == "1" || lower == "on")
        return true;
    if (lower == "no" || lower == "false" || lower == "0" || lower == "off")
        return false;
    return fallback;
}

SambaConfig ReadSambaConfig(const std::string &given)
{
    return ReadSambaConfig(given, {});
}

SambaConfig ReadSambaConfig(const std::string &given, const SambaConfigTrace &trace)
{
    SambaConfig samba;
    std::string path = given;
    if (path.empty()) {
        const char *variable = std::getenv("NET_SEND_SMB_CONF");
        path = variable && *variable ? variable : "/etc/samba/smb.conf";
    }
    const ConfigFile file(path);
    if (file.isRegular()) {
        samba.configFile = path;
        Reader(samba, trace).read(path, file);
    }
    samba.netbiosName =
        samba.netbiosName.empty() ? HostNetbiosName() : NetbiosName(samba.netbiosName);
    return samba;
}
