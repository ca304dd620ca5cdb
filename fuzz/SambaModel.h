// A small model of how Samba (4.17) reads one smb.conf file, written apart from velumo-receiving's
// editor to judge it: the bytes read one at a time, as Samba's own reader does, into the
// parameters of each section. tst_receiving_setup checks it against the real testparm on the
// tricky cases. Includes are not followed (their values are kept as values), and what Samba makes
// of a value (booleans, enumerations, unknown names) is left out: two files that this model reads
// the same are read the same by Samba.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace samba_model {

// C's isspace in the C locale.
inline bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Small letters and no blanks: how Samba compares section and parameter names.
inline std::string Comparable(std::string_view name)
{
    std::string result;
    for (const char c : name) {
        if (IsSpace(static_cast<unsigned char>(c)))
            continue;
        result += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return result;
}

struct File
{
    bool loads = true; // false: Samba's reader gives up, and loads nothing
    // The sections by Comparable name ("global" for [global] and [globals], and for the lines
    // before any section), each with its parameters by Comparable name: the last value counts.
    std::map<std::string, std::map<std::string, std::string>> sections;
};

namespace detail {

class Bytes
{
public:
    explicit Bytes(std::string_view bytes) : m_bytes(bytes) {}
    int next() { return m_at < m_bytes.size() ? static_cast<unsigned char>(m_bytes[m_at++]) : -1; }

private:
    std::string_view m_bytes;
    size_t m_at = 0;
};

// The next line that is neither blank nor a comment, continuations joined and each run of blanks
// made one; false at the end.
inline bool NextLine(Bytes &in, std::string &line)
{
    for (;;) {
        int c = in.next();
        while (c != -1 && c != '\n' && IsSpace(c))
            c = in.next();
        if (c == -1)
            return false;
        if (c == '\n')
            continue;
        if (c == '#' || c == ';') {
            while (c != -1 && c != '\n')
                c = in.next();
            if (c == -1)
                return false;
            continue;
        }
        line.clear();
        for (; c != -1; c = in.next()) {
            if (c == '\n') {
                const size_t n = line.size();
                if (n >= 1 && line[n - 1] == '\\') {
                    line.resize(n - 1);
                    continue;
                }
                if (n >= 2 && line[n - 2] == '\\' &&
                    IsSpace(static_cast<unsigned char>(line[n - 1]))) {
                    line.resize(n - 2);
                    continue;
                }
                break;
            }
            if (!line.empty() && IsSpace(static_cast<unsigned char>(line.back())) && IsSpace(c))
                continue;
            line += char(c);
        }
        return true;
    }
}

inline std::string WithoutOneSpace(std::string text)
{
    if (!text.empty() && IsSpace(static_cast<unsigned char>(text.front())))
        text.erase(0, 1);
    if (!text.empty() && IsSpace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

} // namespace detail

// The other names Samba knows a parameter by, as far as velumo-receiving sets them.
inline std::string ParameterName(std::string_view name)
{
    const std::string key = Comparable(name);
    return key == "minprotocol" ? std::string("serverminprotocol") : key;
}

inline File Read(std::string_view bytes)
{
    File file;
    detail::Bytes in(bytes);
    std::string line, section = "global";
    file.sections[section];
    while (detail::NextLine(in, line)) {
        const std::string text = line.substr(0, line.find('\0'));
        if (text.empty())
            continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            if (close == std::string::npos) {
                file.loads = false;
                return file;
            }
            section = Comparable(text.substr(1, close - 1));
            if (section == "globals")
                section = "global";
            file.sections[section];
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        if (equals == 0) {
            file.loads = false;
            return file;
        }
        file.sections[section][ParameterName(detail::WithoutOneSpace(text.substr(0, equals)))] =
            detail::WithoutOneSpace(text.substr(equals + 1));
    }
    return file;
}

// A boolean parameter's value as Samba takes it: its word compared without case and blanks.
inline bool IsYes(std::string_view value)
{
    const std::string word = Comparable(value);
    return word == "yes" || word == "true" || word == "on" || word == "1";
}

// Whether a protocol's name (compared the same way) is SMB1 or older.
inline bool IsSmb1(std::string_view value)
{
    const std::string name = Comparable(value);
    for (const char *smb1 : {"core", "coreplus", "core+", "lanman1", "lanman2", "nt1"}) {
        if (name == smb1)
            return true;
    }
    return false;
}

// A list parameter's elements as Samba splits it: blanks, commas and semicolons between, double
// quotes around what holds them.
inline std::vector<std::string> ListElements(std::string_view value)
{
    std::vector<std::string> elements;
    size_t at = 0;
    const auto separator = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';';
    };
    for (;;) {
        while (at < value.size() && separator(value[at]))
            ++at;
        if (at == value.size())
            return elements;
        std::string element;
        bool quoted = false;
        for (; at < value.size() && (quoted || !separator(value[at])); ++at) {
            if (value[at] == '"')
                quoted = !quoted;
            else
                element += value[at];
        }
        elements.push_back(element);
    }
}

} // namespace samba_model
