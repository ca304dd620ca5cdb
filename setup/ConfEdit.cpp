#include "ConfEdit.h"

#include "SambaNames.h"

#include <algorithm>

namespace {

constexpr std::string_view Blanks = " \t\r\n\f\v";

// The characters Samba's reader takes for blanks (C's isspace; '\n' ends the line before).
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}

bool sameName(std::string_view a, std::string_view b)
{
    return AsciiLower(a) == AsciiLower(b);
}

bool isBlockBegin(const ConfLine &line)
{
    return Trimmed(line.text) == BlockBegin;
}

bool isBlockEnd(const ConfLine &line)
{
    return Trimmed(line.text) == BlockEnd;
}

bool isSetAside(const ConfLine &line)
{
    return line.text.starts_with(WasPrefix);
}

bool endsInNewline(const ConfLine &line)
{
    return !line.eol.empty() && line.eol.back() == '\n';
}

// A physical line as Samba's reader gets it, up to its '\n'.
std::string rawText(const ConfLine &line)
{
    return !line.eol.empty() && line.eol.front() == '\r' ? line.text + '\r' : line.text;
}

// A name as Samba compares section and parameter names: small letters, no blanks.
// One blank off each end, as Samba takes it off names and values.
std::string trimOneBlank(std::string_view text)
{
    if (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// What the file holds, logical line by logical line: section headers, parameters, and the other
// lines that are not comments (which Samba passes over). Comments and blank lines are left out.
struct Item
{
    enum Kind { Header, Parameter, Other } kind = Other;
    size_t first = 0;
    size_t last = 0;
    bool global = true; // a [global] header, or a parameter in [global]
    bool inBlock = false;
    // A line put after the last one would go on this one: it ends the file in a backslash.
    bool openEnd = false;
    std::string key;
    std::string value;
};

struct Scan
{
    std::vector<Item> items;
    std::string problem; // why Samba would load nothing
};

// Reads the lines as Samba does (ConfEdit.h says how).
Scan scan(const ConfText &conf)
{
    Scan result;
    bool global = true; // lines before any section belong to [global]
    bool inBlock = false;
    const auto &lines = conf.lines;
    const auto markers = [&](size_t i) {
        if (isBlockBegin(lines[i]))
            inBlock = true;
        else if (isBlockEnd(lines[i]))
            inBlock = false;
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        markers(i);
        const std::string raw = rawText(lines[i]);
        size_t start = 0;
        while (start < raw.size() && isBlank(raw[start]))
            ++start;
        if (start == raw.size() || raw[start] == '#' || raw[start] == ';')
            continue;
        Item item;
        item.first = i;
        item.inBlock = inBlock;
        std::string text;
        for (size_t line = i;; ++line) {
            const std::string piece = line == i ? raw.substr(start) : rawText(lines[line]);
            for (const char c : piece) {
                if (!text.empty() && isBlank(text.back()) && isBlank(c))
                    continue;
                text += c;
            }
            const size_t size = text.size();
            const size_t cut = size >= 1 && text[size - 1] == '\\'                           ? 1
                               : size >= 2 && text[size - 2] == '\\' && isBlank(text.back()) ? 2
                                                                                             : 0;
            i = line;
            if (!endsInNewline(lines[line])) {
                item.openEnd = cut != 0; // the '\n' a line after it brings would go on
                break;
            }
            if (cut == 0)
                break;
            text.resize(size - cut);
            if (line + 1 == lines.size()) {
                item.openEnd = true;
                break;
            }
            markers(line + 1);
        }
        item.last = i;
        text.resize(std::min(text.size(), text.find('\0')));
        if (text.empty()) {
            result.items.push_back(item);
            continue;
        }
        if (text.front() == '[') {
            const size_t close = text.find(']');
            if (close == std::string::npos) {
                if (result.problem.empty())
                    result.problem = "line " + std::to_string(item.first + 1) +
                                     " starts a section header without its ']'";
                result.items.push_back(item);
                continue;
            }
            const std::string name = SambaComparable(text.substr(1, close - 1));
            global = name == "global" || name == "globals";
            item.kind = Item::Header;
            item.global = global;
            result.items.push_back(item);
            continue;
        }
        item.global = global;
        const size_t equals = text.find('=');
        if (equals == 0 && result.problem.empty())
            result.problem =
                "line " + std::to_string(item.first + 1) + " sets a parameter without a name";
        if (equals != std::string::npos && equals != 0) {
            item.kind = Item::Parameter;
            item.key = SambaComparable(trimOneBlank(std::string_view(text).substr(0, equals)));
            item.value = trimOneBlank(std::string_view(text).substr(equals + 1));
        }
        result.items.push_back(item);
    }
    return result;
}

// A boolean's value: Samba compares the words without case and blanks ("Y es" is yes).
bool isTrue(const std::string &value)
{
    const std::string word = SambaComparable(value);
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

std::string Joined(const std::vector<std::string> &words, const std::string &separator)
{
    std::string result;
    for (const std::string &word : words)
        result += (result.empty() ? "" : separator) + word;
    return result;
}

ConfText ConfText::parse(std::string_view bytes)
{
    ConfText conf;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t newline = bytes.find('\n', at);
        ConfLine line;
        if (newline == std::string_view::npos) {
            line.text = std::string(bytes.substr(at));
            at = bytes.size();
        } else {
            line.text = std::string(bytes.substr(at, newline - at));
            line.eol = "\n";
            at = newline + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.eol.insert(0, "\r");
        }
        conf.lines.push_back(std::move(line));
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
        if (endsInNewline(line))
            return line.eol;
    }
    return "\n";
}

std::vector<GlobalParameter> GlobalParameters(const ConfText &conf)
{
    std::vector<GlobalParameter> parameters;
    for (const Item &item : scan(conf).items) {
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

std::string ConfProblem(const ConfText &conf)
{
    return scan(conf).problem;
}

std::string SambaKey(std::string_view name)
{
    const std::string key = SambaComparable(name);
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
        const Scan scanned = scan(conf);
        if (!scanned.problem.empty()) {
            reading.problem = path + " " + scanned.problem;
            return;
        }
        for (const Item &item : scanned.items) {
            if (!reading.problem.empty())
                return;
            // The section goes on from the file that included this one, and on after it.
            if (item.kind == Item::Header) {
                global = item.global;
                continue;
            }
            if (item.kind != Item::Parameter)
                continue;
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
    return std::any_of(conf.lines.begin(), conf.lines.end(), isBlockBegin);
}

size_t SetAsideCount(const ConfText &conf)
{
    return size_t(std::count_if(conf.lines.begin(), conf.lines.end(), isSetAside));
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
            // A block that ends the file without a '\n' was put after a last line that had
            // none: that line gets back the ending it had, none or a CR.
            if (!endsInNewline(lines[end]) && end + 1 == lines.size() && !kept.empty())
                kept.back().eol = lines[end].eol;
            i = end;
            continue;
        }
        ConfLine line = lines[i];
        if (isSetAside(line))
            line.text.erase(0, WasPrefix.size());
        kept.push_back(std::move(line));
    }
    conf.lines = std::move(kept);
    return true;
}

bool IsSmb1Protocol(const std::string &value)
{
    // Without case and blanks, as Samba compares them ("nt 1" is NT1).
    static const char *const smb1[] = {"core", "coreplus", "core+", "lanman1", "lanman2", "nt1"};
    const std::string name = SambaComparable(value);
    return std::any_of(std::begin(smb1), std::end(smb1),
                       [&](const char *known) { return name == known; });
}

std::vector<std::string> ListWords(const std::string &value)
{
    static constexpr std::string_view separators = " \t,;\r\n";
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = value.find_first_not_of(separators, at)) != std::string::npos) {
        // Double quotes go around what holds separators, and are taken out.
        std::string word;
        bool quoted = false;
        for (; at < value.size() && (quoted || separators.find(value[at]) == std::string::npos);
             ++at) {
            if (value[at] == '"')
                quoted = !quoted;
            else
                word += value[at];
        }
        words.push_back(word);
    }
    return words;
}

namespace {

// A message command of another program's in [global]: Velumo's cannot go in beside it.
const Item *foreignCommand(const std::vector<Item> &items)
{
    for (const Item &item : items) {
        if (item.kind == Item::Parameter && item.global && item.key == "messagecommand" &&
            !item.value.empty())
            return &item;
    }
    return nullptr;
}

// Where the block goes: after the line after, indented like the parameter before it; without
// after, at the top, under a [global] header of its own.
struct BlockPlace
{
    std::optional<size_t> after;
    std::string indent = "\t";
};

// After the last parameter of the first [global] section, the lines before any section counting
// as one when they set anything; right after the header of a [global] section without
// parameters; at the top when there is no [global] at all. Never after a line that the block
// would go on: a parameter that ends the file in a backslash stays after the block. Taken from
// the file as it was, before anything is set aside.
BlockPlace blockPlace(const ConfText &conf, const std::vector<Item> &items)
{
    BlockPlace place;
    const auto lastParameterFrom = [&](size_t from) {
        for (size_t i = from; i < items.size() && items[i].kind != Item::Header; ++i) {
            if (items[i].kind != Item::Parameter)
                continue;
            place.indent = indentOf(conf.lines[items[i].first].text);
            if (!items[i].openEnd)
                place.after = items[i].last;
        }
    };
    const auto firstLine = std::find_if(items.begin(), items.end(),
                                        [](const Item &item) { return item.kind != Item::Other; });
    if (firstLine != items.end() && firstLine->kind == Item::Parameter)
        lastParameterFrom(0);
    if (!place.after) {
        const auto header = std::find_if(items.begin(), items.end(), [](const Item &item) {
            return item.kind == Item::Header && item.global;
        });
        if (header != items.end()) {
            place.after = header->last;
            lastParameterFrom(size_t(header - items.begin()) + 1);
        }
    }
    return place;
}

// The lines the block overrides, and the file's own aliases, which the block's line takes over.
struct Overridden
{
    std::vector<const Item *> aside;
    std::optional<std::string> fileAliases; // the last one counts
};

// The lines the block overrides: set aside, so that the block's values are the ones that count
// wherever the lines are, and so that they can be put back. What the file has already and the
// block keeps is said in result.
Overridden overriddenLines(const std::vector<Item> &items, EnableResult &result)
{
    Overridden overridden;
    std::vector<const Item *> &aside = overridden.aside;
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
            overridden.fileAliases = item.value;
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
    return overridden;
}

// The lines that get the prefix: those set aside, and the file's own lines that would be taken
// for Velumo's (a comment that starts with the prefix, or Velumo's first line). A comment gets
// the prefix too (disable takes one off); a piece of a parameter cannot, and then the file is
// refused: false, with the reason in problem.
bool linesToPrefix(const ConfText &conf, const std::vector<Item> &items,
                   const std::vector<const Item *> &aside, std::vector<bool> &prefixed,
                   std::string &problem)
{
    prefixed.assign(conf.lines.size(), false);
    for (const Item *item : aside)
        std::fill(prefixed.begin() + std::ptrdiff_t(item->first),
                  prefixed.begin() + std::ptrdiff_t(item->last) + 1, true);
    std::vector<bool> logical(conf.lines.size(), false);
    for (const Item &item : items)
        std::fill(logical.begin() + std::ptrdiff_t(item.first),
                  logical.begin() + std::ptrdiff_t(item.last) + 1, true);
    for (size_t i = 0; i < conf.lines.size(); ++i) {
        if (prefixed[i] || !(isSetAside(conf.lines[i]) || isBlockBegin(conf.lines[i])))
            continue;
        if (logical[i]) {
            problem = "line " + std::to_string(i + 1) +
                      " looks like a line of Velumo's own, but Samba reads it as part of the line "
                      "before, so velumo-receiving could not tell it from its own when it takes "
                      "them out again: " +
                      Trimmed(conf.lines[i].text);
            return false;
        }
        prefixed[i] = true;
    }
    return true;
}

// Sets the lines aside: each logical line as it was goes into setAside, then every line to be
// prefixed gets the prefix.
void setAsideLines(ConfText &conf, const std::vector<const Item *> &aside,
                   const std::vector<bool> &prefixed, std::vector<std::string> &setAside)
{
    for (const Item *item : aside) {
        std::string original;
        for (size_t i = item->first; i <= item->last; ++i)
            original += (i > item->first ? " " : "") + Trimmed(conf.lines[i].text);
        setAside.push_back(original);
    }
    for (size_t i = 0; i < conf.lines.size(); ++i) {
        if (prefixed[i])
            conf.lines[i].text.insert(0, WasPrefix);
    }
}

// The value of the block's netbios aliases line: the file's own, then the users' that it does
// not have yet. aliases gets the names the line holds.
std::string aliasesValue(const std::optional<std::string> &fileAliases,
                         const std::vector<std::string> &users, std::vector<std::string> &aliases)
{
    if (fileAliases)
        aliases = ListWords(*fileAliases);
    std::string value = fileAliases ? *fileAliases : std::string();
    // A quote the file's value leaves open would take the new names in.
    if (std::count(value.begin(), value.end(), '"') % 2 != 0)
        value += '"';
    for (const std::string &alias : users) {
        if (std::none_of(aliases.begin(), aliases.end(),
                         [&](const std::string &known) { return sameName(known, alias); })) {
            aliases.push_back(alias);
            value += (value.empty() ? "" : " ") + alias;
        }
    }
    // A backslash at its end would take the next line in; a comma after it ends the list.
    if (!value.empty() && value.back() == '\\')
        value += ',';
    return value;
}

// Velumo's block, from BlockBegin to BlockEnd, in the file's line ending: the message command,
// SMB1 unless the file has it on already, and the aliases.
std::vector<ConfLine> blockLines(const ConfText &conf, const BlockPlace &place,
                                 const EnableRequest &request, const std::string &aliases,
                                 EnableResult &result)
{
    const std::string eol = conf.eol();
    const std::string &indent = place.indent;
    std::vector<ConfLine> block;
    const std::string markerIndent = place.after ? indent : std::string();
    block.push_back({markerIndent + std::string(BlockBegin), eol});
    if (!place.after) {
        block.push_back({"[global]", eol});
        result.createdGlobal = true;
    }
    block.push_back({indent + "message command = " + request.messageCommand, eol});
    if (!result.smb1Kept)
        block.push_back({indent + "server min protocol = NT1", eol});
    if (!aliases.empty())
        block.push_back({indent + "netbios aliases = " + aliases, eol});
    block.push_back({markerIndent + std::string(BlockEnd), eol});
    return block;
}

void insertBlock(ConfText &conf, const BlockPlace &place, std::vector<ConfLine> block)
{
    const std::string eol = conf.eol();
    size_t at = 0;
    if (place.after) {
        at = *place.after + 1;
        // After a last line without a '\n': it gets one (after its CR, when it ends in one), and
        // the block's end takes the ending it had, for disable to give back.
        ConfLine &line = conf.lines[*place.after];
        if (!endsInNewline(line)) {
            block.back().eol = line.eol;
            line.eol = line.eol == "\r" ? "\r\n" : eol;
        }
    }
    conf.lines.insert(conf.lines.begin() + std::ptrdiff_t(at), block.begin(), block.end());
}

} // namespace

EnableResult AddVelumoBlock(ConfText &conf, const EnableRequest &request)
{
    EnableResult result;
    const Scan scanned = scan(conf);
    if (!scanned.problem.empty()) {
        result.problem = "Samba cannot read it: " + scanned.problem;
        return result;
    }
    const std::vector<Item> &items = scanned.items;
    if (const Item *command = foreignCommand(items)) {
        result.foreignCommand = GlobalParameter{command->key, command->value, command->first,
                                                command->last, command->inBlock};
        return result;
    }
    const BlockPlace place = blockPlace(conf, items);
    const Overridden overridden = overriddenLines(items, result);
    std::vector<bool> prefixed;
    if (!linesToPrefix(conf, items, overridden.aside, prefixed, result.problem))
        return result;
    setAsideLines(conf, overridden.aside, prefixed, result.setAside);
    const std::string aliases =
        aliasesValue(overridden.fileAliases, request.aliases, result.aliases);
    insertBlock(conf, place, blockLines(conf, place, request, aliases, result));
    return result;
}

EnableEdit EnableConf(std::string_view bytes, const EnableRequest &request)
{
    EnableEdit edit;
    ConfText conf = ConfText::parse(bytes);
    if (HasVelumoChanges(conf) && !RemoveVelumoChanges(conf, &edit.error))
        return edit;
    edit.result = AddVelumoBlock(conf, request);
    if (edit.result.problem.empty() && !edit.result.foreignCommand)
        edit.bytes = conf.bytes();
    return edit;
}

bool DisableConf(std::string_view bytes, std::string &result, std::string *error)
{
    ConfText conf = ConfText::parse(bytes);
    if (HasVelumoChanges(conf) && !RemoveVelumoChanges(conf, error))
        return false;
    result = conf.bytes();
    return true;
}
