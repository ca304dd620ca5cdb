/*
 * Finds out whether a firewall shuts out the ports Samba needs and words the advice to open them.
 * ActiveFirewall asks ufw first and, when that is not active, has nftablesFirewall parse the
 * printed ruleset line by line; FirewallAdvice turns the result into lines for the administrator.
 * An empty result means that no such firewall was seen, which is also what a missing or failing
 * nft gives.
 */
#include "Firewall.h"

#include "Files.h"

#include <algorithm>

namespace {

// The words of an nft line with its quoted strings (comments) left out.
std::vector<std::string> nftWords(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    // The added blank ends the last word. Splitting at semicolons turns "policy drop;" into policy
    // and drop, so that drop is found as a word of its own.
    for (const char c : line + " ") {
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == ' ' || c == '\t' || c == ';') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

std::optional<Firewall> nftablesFirewall()
{
    const std::string nft = FindProgram("nft");
    std::string output;
    if (nft.empty() || RunProgram({nft, "list", "ruleset"}, &output) != 0)
        return {};
    std::string family, table, chain;
    bool input = false, closes = false;
    int depth = 0;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::vector<std::string> words = nftWords(output.substr(at, end - at));
        at = end + 1;
        if (words.empty())
            continue;
        if (depth == 0 && words[0] == "table" && words.size() >= 3) {
            // With its family, "table inet filter {" has four words; "table filter {" has three
            // and means ip.
            family = words.size() >= 4 ? words[1] : "ip";
            table = words.size() >= 4 ? words[2] : words[1];
            chain.clear();
        } else if (depth == 1 && words[0] == "chain" && words.size() >= 2) {
            chain = words[1];
            input = closes = false;
        } else if (depth == 2 && !chain.empty()) {
            for (size_t i = 0; i < words.size(); ++i) {
                if (words[i] == "hook" && i + 1 < words.size() && words[i + 1] == "input")
                    input = true;
                if (words[i] == "drop" || words[i] == "reject")
                    closes = true;
            }
        }
        // Braces are counted after the line is read, so a table line is seen at depth 0, a chain
        // line at 1 and its rules at 2; a set such as { 137, 138 } within one line adds nothing.
        for (const std::string &word : words) {
            for (const char c : word)
                depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        }
        if (depth == 1 && !chain.empty()) { // the chain's end
            if (input && closes && (family == "ip" || family == "inet")) {
                // nft's insert puts a rule at the head of the chain, before the one that drops or
                // rejects; add would put it after.
                const std::string rule = "nft insert rule " + family + " " + table + " " + chain;
                return Firewall{
                    "nftables: the chain " + chain + " of table " + family + " " + table +
                        " drops or rejects what it does not let in",
                    {rule + " udp dport 137-138 accept", rule + " tcp dport 139 accept"}};
            }
            chain.clear();
        }
        depth = std::max(depth, 0);
    }
    return {};
}

} // namespace

std::optional<Firewall> ActiveFirewall()
{
    // ufw keeps its own rules, in nftables too: its commands, not nft's.
    const std::string ufw = FindProgram("ufw");
    std::string output;
    // "Status: inactive" does not contain the text searched for, so an inactive ufw falls through
    // to nftables.
    if (!ufw.empty() && RunProgram({ufw, "status"}, &output) == 0 &&
        output.find("Status: active") != std::string::npos)
        return Firewall{"ufw", {"ufw allow 137:138/udp", "ufw allow 139/tcp"}};
    return nftablesFirewall();
}

std::vector<std::string> FirewallAdvice(const Firewall &firewall)
{
    std::vector<std::string> lines = {
        "A firewall is active here (" + firewall.what +
        "). Samba answers the names on UDP ports 137 and 138 and takes the messages on TCP "
        "port 139; unless the firewall lets them in already, open them, for example with:"};
    for (const std::string &command : firewall.commands)
        lines.push_back("    " + command);
    if (firewall.what != "ufw")
        lines.push_back("  and the same in /etc/nftables.conf, so that they stay after a restart.");
    return lines;
}
