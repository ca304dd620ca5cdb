// The Samba configuration reader on any files. The input is one or more files, split at lines
// of "%%" alone; "@0" to "@7" in them name the files, so that they include one another. The
// reader must return, must read no file twice on one chain of includes, and, for a file without
// includes, must report the values last set in [global] as the small model below reads Samba's
// rules: lines continued by a backslash, sections, comments, parameter names without case or
// blanks, and for each parameter its own way with empty and unknown values.
#include "SambaConfig.h"
#include "SambaNames.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t MaxFiles = 8;

std::string_view strip(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text)
{
    std::string result;
    for (const char c : text)
        result += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    return result;
}

std::vector<std::string> list(std::string_view value)
{
    std::vector<std::string> result;
    std::string word;
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!word.empty())
                result.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        result.push_back(word);
    return result;
}

// The parameters set in [global] (or before any section), in order, and whether any line of
// any section includes a file.
struct Model
{
    std::vector<std::pair<std::string, std::string>> global;
    bool includes = false;

    explicit Model(std::string_view file)
    {
        std::vector<std::string_view> lines;
        while (!file.empty()) {
            const size_t end = file.find('\n');
            lines.push_back(file.substr(0, end));
            file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
        }
        bool inGlobal = true;
        std::string pending;
        for (const std::string_view physical : lines) {
            const std::string_view line = strip(physical);
            if (!line.empty() && line.back() == '\\') {
                pending.append(line.substr(0, line.size() - 1));
                pending += ' ';
                continue;
            }
            const std::string joined = pending + std::string(line);
            pending.clear();
            const std::string_view whole = strip(joined);
            if (whole.empty() || whole[0] == '#' || whole[0] == ';')
                continue;
            if (whole[0] == '[') {
                const std::string_view inside = whole.substr(1);
                std::string section;
                for (const char c : lower(inside.substr(0, inside.find(']'))))
                    if (!std::isspace(static_cast<unsigned char>(c)))
                        section += c;
                inGlobal = section == "global" || section == "globals";
                continue;
            }
            const size_t equals = whole.find('=');
            if (equals == std::string_view::npos)
                continue;
            std::string name;
            for (const char c : lower(whole.substr(0, equals)))
                if (!std::isspace(static_cast<unsigned char>(c)))
                    name += c;
            if (name == "include")
                includes = true;
            else if (inGlobal)
                global.emplace_back(name, std::string(strip(whole.substr(equals + 1))));
        }
    }

    // The last value that is not empty, or fallback.
    std::string text(const std::string &name, const std::string &fallback) const
    {
        std::string value = fallback;
        for (const auto &[key, set] : global)
            if (key == name && !set.empty())
                value = set;
        return value;
    }

    // The words of the last value, an empty one included.
    std::vector<std::string> words(const std::string &name) const
    {
        std::vector<std::string> value;
        for (const auto &[key, set] : global)
            if (key == name)
                value = list(set);
        return value;
    }

    // The last value Samba takes for a boolean; an unknown one changes nothing.
    bool boolean(const std::string &name) const
    {
        bool value = false;
        for (const auto &[key, set] : global) {
            if (key != name)
                continue;
            std::string word;
            for (const char c : lower(set))
                if (!std::isspace(static_cast<unsigned char>(c)))
                    word += c;
            if (word == "yes" || word == "true" || word == "on" || word == "1")
                value = true;
            else if (word == "no" || word == "false" || word == "off" || word == "0")
                value = false;
        }
        return value;
    }

    // WINS servers: a word with one colon and no dot in front of it is tag:address.
    std::vector<std::string> winsServers() const
    {
        std::vector<std::string> servers;
        for (std::string word : words("winsserver")) {
            const size_t colon = word.find(':');
            if (std::count(word.begin(), word.end(), ':') == 1 &&
                word.substr(0, colon).find('.') == std::string::npos)
                word = word.substr(colon + 1);
            servers.push_back(word);
        }
        return servers;
    }
};

void check(bool rule, const char *what)
{
    if (!rule) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = [] {
        const std::string path = "/dev/shm/velumo-fuzz-smb-" + std::to_string(::getpid());
        ::mkdir(path.c_str(), 0700);
        return path;
    }();
    const auto pathOf = [](size_t i) { return dir + "/f" + std::to_string(i); };

    // The files, split at "%%" lines, with @N standing for the path of file N.
    std::vector<std::string> files(1);
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (size_t at = 0; at < input.size();) {
        if (input.compare(at, 3, "%%\n") == 0 && (at == 0 || input[at - 1] == '\n') &&
            files.size() < MaxFiles) {
            files.emplace_back();
            at += 3;
        } else if (input[at] == '@' && at + 1 < input.size() && input[at + 1] >= '0' &&
                   input[at + 1] < char('0' + MaxFiles)) {
            files.back() += pathOf(size_t(input[at + 1] - '0'));
            at += 2;
        } else {
            files.back() += input[at++];
        }
    }
    for (size_t i = 0; i < MaxFiles; ++i) {
        const std::string path = pathOf(i);
        ::unlink(path.c_str());
        if (i >= files.size())
            continue;
        FILE *file = std::fopen(path.c_str(), "wb");
        check(file && std::fwrite(files[i].data(), 1, files[i].size(), file) == files[i].size() &&
                  std::fclose(file) == 0,
              "the files could be written");
    }

    size_t reads = 0;
    const SambaConfig samba =
        ReadSambaConfig(pathOf(0), [&](const std::vector<std::string> &chain) {
            ++reads;
            check(!chain.empty() && chain.front() == pathOf(0), "a chain starts at the file given");
            for (size_t i = 0; i < chain.size(); ++i)
                check(std::find(chain.begin() + long(i) + 1, chain.end(), chain[i]) == chain.end(),
                      "no file is read twice on one chain of includes");
            check(chain.size() <= 17, "includes nest at most 16 deep");
        });
    check(reads >= 1 && reads <= 1024, "the file given is read, and at most 1,024 in all");

    const Model model(files[0]);
    if (model.includes)
        return 0;
    check(reads == 1, "a file without includes is read alone");
    check(samba.configFile == pathOf(0), "the file read is the one given");
    check(samba.workgroup == model.text("workgroup", "WORKGROUP"), "workgroup");
    check(samba.dosCharset == model.text("doscharset", "CP850"), "dos charset");
    check(samba.unixCharset == model.text("unixcharset", "UTF-8"), "unix charset");
    check(samba.pidDirectory == model.text("piddirectory", "/run/samba"), "pid directory");
    check(samba.guestAccount == model.text("guestaccount", "nobody"), "guest account");
    const std::string name = model.text("netbiosname", "");
    check(samba.netbiosName == (name.empty() ? HostNetbiosName() : NetbiosName(name)),
          "netbios name");
    std::vector<std::string> order = {"lmhosts", "wins", "host", "bcast"};
    if (const std::string set = model.text("nameresolveorder", ""); !set.empty()) {
        order = list(set);
        for (std::string &word : order)
            word = lower(word);
    }
    check(samba.nameResolveOrder == order, "name resolve order");
    check(samba.netbiosAliases == model.words("netbiosaliases"), "netbios aliases");
    check(samba.interfaces == model.words("interfaces"), "interfaces");
    check(samba.winsServers == model.winsServers(), "wins server");
    check(samba.winsSupport == model.boolean("winssupport"), "wins support");
    check(samba.bindInterfacesOnly == model.boolean("bindinterfacesonly"), "bind interfaces only");
    return 0;
}
