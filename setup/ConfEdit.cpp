#include "ConfEdit.h"

#include "NetSend.h"

#include <algorithm>

namespace {

constexpr std::string_view Blanks = " \t\r\n\f\v";
constexpr std::string_view BlockBeginStart = "# Velumo: receiving messages";

bool sameName(std::string_view a, std::string_view b)
{
    return AsciiLower(a) == AsciiLower(b);
}

bool isBlockBegin(const ConfLine &line)
{
    return Trimmed(line.text).starts_with(BlockBeginStart);
}

bool isBlockEnd(const ConfLine &line)
{
    return Trimmed(line.text) == BlockEnd;
}

// Whether a physical line goes on in the next one.
bool continues(const std::string &text)
{
    const size_t last = text.find_last_not_of(Blanks);
    return last != std::string::npos && text[last] == '\\';
}

// What the file holds, logical line by logical line: section headers and parameters. Comments
// and blank lines are left out.
struct Item
{
    enum Kind { Header, Parameter } kind = Parameter;
    size_t first = 0;
    size_t last = 0;
    bool global = true; // a [global] header, or a parameter in [global]
    bool inBlock = false;
    std::string key;
    std::string value;
};

std::vector<Item> scan(const ConfText &conf)
{
    std::vector<Item> items;
    bool global = true; // lines before any section belong to [global]
    bool inBlock = false;
    const auto &lines = conf.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = Trimmed(lines[i].text);
        if (isBlockBegin(lines[i]))
            inBlock = true;
        else if (isBlockEnd(lines[i]))
            inBlock = false;
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        Item item;
        item.first = i;
        item.inBlock = inBlock;
        if (text.front() == '[') {
            item.kind = Item::Header;
            const size_t close = text.find(']');
            global = sameName(
                Trimmed(text.substr(1, close == std::string::npos ? std::string::npos : close - 1)),
                "global");
            item.global = global;
            item.last = i;
            items.push_back(item);
            continue;
        }
        std::string logical;
        while (continues(lines[i].text) && i + 1 < lines.size()) {
            const std::string &piece = lines[i].text;
            logical += piece.substr(0, piece.find_last_not_of(Blanks)) + ' ';
            ++i;
        }
        logical += lines[i].text;
        item.last = i;
        item.global = global;
        const size_t equals = logical.find('=');
        if (equals == std::string::npos)
            continue; // Samba ignores it too
        item.key = ParameterKey(logical.substr(0, equals));
        item.value = Trimmed(logical.substr(equals + 1));
        items.push_back(item);
    }
    return items;
}

bool isTrue(const std::string &value)
{
    const std::string word = AsciiLower(value);
    return word == "yes" || word == "true" || word == "on" || word == "1";
}

std::string indentOf(const std::string &text)
{
    return text.substr(0, text.find_first_not_of(" \t"));
}

} // namespace

std::string Trimmed(std::string_view text)
{
    const size_t begin = text.find_first_not_of(Blanks);
    if (begin == std::string_view::npos)
        return {};
    return std::string(text.substr(begin, text.find_last_not_of(Blanks) - begin + 1));
}

std::string ParameterKey(std::string_view name)
{
    std::string key;
    for (const char c : AsciiLower(name)) {
        if (Blanks.find(c) == std::string_view::npos)
            key += c;
    }
    return key;
}

ConfText ConfText::parse(std::string_view bytes)
{
    ConfText conf;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t newline = bytes.find('\n', at);
        if (newline == std::string_view::npos) {
            conf.lines.push_back({std::string(bytes.substr(at)), {}});
            break;
        }
        ConfLine line;
        line.text = std::string(bytes.substr(at, newline - at));
        line.eol = "\n";
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol = "\r\n";
        }
        conf.lines.push_back(std::move(line));
        at = newline + 1;
    }
    return conf;
}

std::string ConfText::bytes() const
{
    std::string result;
    for (const ConfLine &line : lines)
        result += line.text + line.eol;
    return result;
}

std::string ConfText::eol() const
{
    for (const ConfLine &line : lines) {
        if (!line.eol.empty())
            return line.eol;
    }
    return "\n";
}

std::vector<GlobalParameter> GlobalParameters(const ConfText &conf)
{
    std::vector<GlobalParameter> parameters;
    for (const Item &item : scan(conf)) {
        if (item.kind == Item::Parameter && item.global)
            parameters.push_back({item.key, item.value, item.first, item.last, item.inBlock});
    }
    return parameters;
}

std::optional<std::string> GlobalValue(const ConfText &conf, const std::string &key)
{
    std::optional<std::string> value;
    for (const GlobalParameter &parameter : GlobalParameters(conf)) {
        if (parameter.key == key)
            value = parameter.value;
    }
    return value;
}

std::string SambaKey(std::string_view name)
{
    const std::string key = ParameterKey(name);
    return key == "minprotocol" ? std::string("serverminprotocol") : key;
}

std::optional<ConfSetting> ConfReading::inForce(std::string_view key) const
{
    for (auto setting = global.rbegin(); setting != global.rend(); ++setting) {
        if (setting->key == key)
            return *setting;
    }
    return std::nullopt;
}

namespace {

// Samba gives up on an include deeper than this.
constexpr int MaxIncludeDepth = 100;

struct ConfigurationReader
{
    const ConfLoader &load;
    ConfReading reading;
    bool global = true; // lines before any section belong to [global]

    void read(const std::string &path, const std::string &via, const ConfText &conf, int depth)
    {
        for (const Item &item : scan(conf)) {
            if (!reading.problem.empty())
                return;
            // The section goes on from the file that included this one, and on after it.
            if (item.kind == Item::Header) {
                global = item.global;
                continue;
            }
            if (item.key == "include") {
                include(path, item, depth);
                continue;
            }
            if (global)
                reading.global.push_back(
                    {path, via, item.first, SambaKey(item.key), item.value, item.inBlock});
        }
    }

    void include(const std::string &from, const Item &item, int depth)
    {
        const std::string where = from + " line " + std::to_string(item.first + 1);
        if (item.value.find('%') != std::string::npos || AsciiLower(item.value) == "registry") {
            reading.notFollowed.push_back("include = " + item.value + " (" + where + ")");
            return;
        }
        if (item.value.empty())
            return; // no file: Samba passes over it
        if (depth >= MaxIncludeDepth) {
            reading.problem = "the includes go deeper than " + std::to_string(MaxIncludeDepth) +
                              " files (a loop?) at " + where;
            return;
        }
        // A relative path is taken from the root folder, where smbd runs.
        const std::string path = item.value.front() == '/' ? item.value : "/" + item.value;
        std::string bytes, error;
        switch (load(path, bytes, error)) {
        case ConfLoad::Missing:
            return;
        case ConfLoad::Failed:
            reading.problem = "cannot read " + path + ", included at " + where + ": " + error;
            return;
        case ConfLoad::Read:
            break;
        }
        read(path, where, ConfText::parse(bytes), depth + 1);
    }
};

} // namespace

ConfReading ReadConfiguration(const std::string &path, const ConfText &conf, const ConfLoader &load)
{
    ConfigurationReader reader{load, {}};
    reader.read(path, {}, conf, 0);
    return std::move(reader.reading);
}

bool HasVelumoChanges(const ConfText &conf)
{
    return std::any_of(conf.lines.begin(), conf.lines.end(), [](const ConfLine &line) {
        return isBlockBegin(line) || line.text.starts_with(WasPrefix);
    });
}

std::vector<std::string> VelumoBlockLines(const ConfText &conf)
{
    std::vector<std::string> result;
    bool inBlock = false;
    for (const ConfLine &line : conf.lines) {
        if (isBlockBegin(line))
            inBlock = true;
        else if (isBlockEnd(line))
            inBlock = false;
        else if (inBlock)
            result.push_back(Trimmed(line.text));
    }
    return result;
}

bool RemoveVelumoChanges(ConfText &conf, std::string *error)
{
    std::vector<ConfLine> kept;
    const auto &lines = conf.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (isBlockBegin(lines[i])) {
            size_t end = i + 1;
            while (end < lines.size() && !isBlockEnd(lines[end]))
                ++end;
            if (end == lines.size()) {
                if (error)
                    *error = "Velumo's block from line " + std::to_string(i + 1) +
                             " has no end line (" + std::string(BlockEnd) + ")";
                return false;
            }
            // A block that ends the file without a line ending was put after a last line that
            // had none: that line gets none back.
            if (lines[end].eol.empty() && end + 1 == lines.size() && !kept.empty())
                kept.back().eol.clear();
            i = end;
            continue;
        }
        ConfLine line = lines[i];
        if (line.text.starts_with(WasPrefix))
            line.text.erase(0, WasPrefix.size());
        kept.push_back(std::move(line));
    }
    conf.lines = std::move(kept);
    return true;
}

bool IsSmb1Protocol(const std::string &value)
{
    static const char *const smb1[] = {"CORE", "COREPLUS", "CORE+", "LANMAN1", "LANMAN2", "NT1"};
    return std::any_of(std::begin(smb1), std::end(smb1),
                       [&](const char *name) { return sameName(value, name); });
}

std::vector<std::string> ListWords(const std::string &value)
{
    static constexpr std::string_view separators = " \t,;\r\n";
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = value.find_first_not_of(separators, at)) != std::string::npos) {
        const size_t end = value.find_first_of(separators, at);
        words.push_back(value.substr(at, end - at));
        at = end;
    }
    return words;
}

EnableResult AddVelumoBlock(ConfText &conf, const EnableRequest &request)
{
    EnableResult result;
    const std::vector<Item> items = scan(conf);

    for (const Item &item : items) {
        if (item.kind == Item::Parameter && item.global && item.key == "messagecommand" &&
            !item.value.empty()) {
            result.foreignCommand =
                GlobalParameter{item.key, item.value, item.first, item.last, item.inBlock};
            return result;
        }
    }

    // Where the block goes, indented like the parameter before it (as the file was, before
    // anything is set aside): after the last parameter of the first [global] section, the lines
    // before any section counting as one when they set anything; right after the header of a
    // [global] section without parameters; at the top, under a [global] header of its own, when
    // there is no [global] at all.
    std::optional<size_t> after;
    std::string indent = "\t";
    const auto lastParameterFrom = [&](size_t from) {
        for (size_t i = from; i < items.size() && items[i].kind == Item::Parameter; ++i) {
            after = items[i].last;
            indent = indentOf(conf.lines[items[i].first].text);
        }
    };
    lastParameterFrom(0);
    if (!after) {
        const auto header = std::find_if(items.begin(), items.end(), [](const Item &item) {
            return item.kind == Item::Header && item.global;
        });
        if (header != items.end()) {
            after = header->last;
            lastParameterFrom(size_t(header - items.begin()) + 1);
        }
    }

    // The lines the block overrides: set aside, so that the block's values are the ones that
    // count wherever the lines are, and so that they can be put back.
    std::optional<std::string> fileAliases;
    std::vector<const Item *> aside;
    for (const Item &item : items) {
        if (item.kind != Item::Parameter || !item.global)
            continue;
        const std::string &key = item.key;
        if (key == "messagecommand") {
            aside.push_back(&item); // empty: it would switch the block's off
        } else if (key == "serverminprotocol" || key == "minprotocol") {
            if (IsSmb1Protocol(item.value))
                result.smb1Kept = item.value;
            else
                aside.push_back(&item);
        } else if (key == "netbiosaliases") {
            fileAliases = item.value; // the last one counts
            aside.push_back(&item);
        } else if (key == "disablenetbios") {
            if (isTrue(item.value)) {
                aside.push_back(&item);
                result.netbiosWasOff = true;
            }
        } else if (key == "smbports") {
            const std::vector<std::string> ports = ListWords(item.value);
            if (std::find(ports.begin(), ports.end(), "139") == ports.end())
                aside.push_back(&item);
        }
    }
    for (const Item *item : aside) {
        std::string original;
        for (size_t i = item->first; i <= item->last; ++i) {
            original += (i > item->first ? " " : "") + Trimmed(conf.lines[i].text);
            conf.lines[i].text.insert(0, WasPrefix);
        }
        result.setAside.push_back(original);
    }

    if (fileAliases)
        result.aliases = ListWords(*fileAliases);
    for (const std::string &alias : request.aliases) {
        if (std::none_of(result.aliases.begin(), result.aliases.end(),
                         [&](const std::string &known) { return sameName(known, alias); }))
            result.aliases.push_back(alias);
    }

    const std::string eol = conf.eol();
    std::vector<ConfLine> block;
    const std::string markerIndent = after ? indent : std::string();
    block.push_back({markerIndent + std::string(BlockBegin), eol});
    if (!after) {
        block.push_back({"[global]", eol});
        result.createdGlobal = true;
    }
    block.push_back({indent + "message command = " + request.messageCommand, eol});
    if (!result.smb1Kept)
        block.push_back({indent + "server min protocol = NT1", eol});
    if (!result.aliases.empty()) {
        std::string line = indent + "netbios aliases =";
        for (const std::string &alias : result.aliases)
            line += ' ' + alias;
        block.push_back({line, eol});
    }
    block.push_back({markerIndent + std::string(BlockEnd), eol});

    size_t at = 0;
    if (after) {
        at = *after + 1;
        // After a last line without a line ending: it gets one, the block's end goes without.
        if (conf.lines[*after].eol.empty()) {
            conf.lines[*after].eol = eol;
            block.back().eol.clear();
        }
    }
    conf.lines.insert(conf.lines.begin() + std::ptrdiff_t(at), block.begin(), block.end());
    return result;
}
