#include "NetSend.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

NetCommand ParseNetCommand(const std::vector<std::string> &arguments)
{
    NetCommand command;
    if (arguments.empty())
        return command;
    const std::string subcommand = AsciiLower(arguments.front());
    if (arguments.front() == "--version") {
        command.kind = NetCommand::Version;
        return command;
    }
    if (arguments.front() == "--help" || arguments.front() == "-h") {
        command.kind = NetCommand::Help;
        return command;
    }
    if (subcommand == "help" || subcommand == "/?") {
        const std::string topic = arguments.size() > 1 ? AsciiLower(arguments[1]) : "";
        if (topic.empty() || topic == "send") {
            command.kind = NetCommand::Help;
        } else {
            command.kind = NetCommand::Unsupported;
            command.subcommand = arguments[1];
        }
        return command;
    }
    if (subcommand != "send") {
        command.kind = NetCommand::Unsupported;
        command.subcommand = arguments.front();
        return command;
    }
    if (arguments.size() < 3)
        return command; // Usage
    command.kind = NetCommand::Send;
    const std::string &receiver = arguments[1];
    const std::string lower = AsciiLower(receiver);
    if (receiver == "*") {
        command.target = NetCommand::Group;
    } else if (lower == "/users") {
        command.target = NetCommand::Users;
    } else if (lower == "/domain" || lower.rfind("/domain:", 0) == 0) {
        command.target = NetCommand::Domain;
        command.name = receiver.size() > 8 ? receiver.substr(8) : "";
    } else {
        command.name = receiver;
    }
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (i > 2)
            command.message += ' ';
        command.message += arguments[i];
    }
    return command;
}

std::string SendUsage()
{
    return "The syntax of this command is:\n"
           "\n"
           "net send {name | * | /DOMAIN[:name] | /USERS} message\n"
           "\n"
           "Sends a message to a computer, user or messaging name on the network, over the\n"
           "WinPopup messaging of SMB (Samba's smbclient -M). The receiver shows it when it\n"
           "runs the Messenger service (Windows) or has a message command (Samba).\n"
           "\n"
           "name            a NetBIOS computer or messaging name, a DNS host name or an IP\n"
           "                address\n"
           "*               every computer of this computer's workgroup\n"
           "/DOMAIN[:name]  every computer of this workgroup, or of the one named\n"
           "/USERS          every client connected to this computer's Samba server\n"
           "message         the text; a message too long for one is sent as several\n"
           "\n"
           "The Samba configuration is /etc/samba/smb.conf, or the file NET_SEND_SMB_CONF\n"
           "names; its dos charset (CP850 by default) is the code page messages go in.\n";
}

DosCodePage::DosCodePage(const std::string &name) : m_name(name)
{
    const iconv_t converter = iconv_open(name.c_str(), "UTF-8");
    if (converter != iconv_t(-1))
        m_converter = converter;
}

DosCodePage::~DosCodePage()
{
    if (m_converter)
        iconv_close(iconv_t(m_converter));
}

namespace {

// The length of the UTF-8 sequence a byte starts; 1 for a byte that starts none.
size_t sequenceLength(unsigned char lead)
{
    return lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

} // namespace

std::string DosCodePage::encode(std::string_view text, int *replaced) const
{
    if (replaced)
        *replaced = 0;
    std::string output;
    if (!m_converter)
        return output;
    const auto converter = iconv_t(m_converter);
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string input(text);
    char *in = input.data();
    size_t inLeft = input.size();
    std::string buffer(inLeft * 4 + 16, '\0');
    const auto flush = [&](size_t outLeft) {
        output.append(buffer.data(), buffer.size() - outLeft);
    };
    while (inLeft > 0) {
        char *out = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        flush(outLeft);
        if (result != size_t(-1))
            break;
        if (errno == E2BIG)
            continue;
        // A character the code page has no place for (or a broken one): a question mark, and
        // on with the next character.
        output += '?';
        if (replaced)
            ++*replaced;
        const size_t skip = std::min(sequenceLength(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
        iconv(converter, nullptr, nullptr, nullptr, nullptr);
    }
    // Close any shift state of the code page.
    char *out = buffer.data();
    size_t outLeft = buffer.size();
    iconv(converter, nullptr, nullptr, &out, &outLeft);
    flush(outLeft);
    return output;
}

std::vector<std::string> SplitMessage(const std::string &text, const DosCodePage &codePage,
                                      int limit)
{
    // The characters, as byte offsets into text, and what each costs in the message: its bytes
    // in the code page, two for a line feed.
    std::vector<size_t> starts;
    std::vector<int> costs;
    for (size_t at = 0; at < text.size();) {
        const size_t length =
            std::min(sequenceLength(static_cast<unsigned char>(text[at])), text.size() - at);
        starts.push_back(at);
        costs.push_back(
            text[at] == '\n'
                ? 2
                : std::max<int>(
                      1, int(codePage.encode(std::string_view(text).substr(at, length)).size())));
        at += length;
    }
    const size_t count = starts.size();
    starts.push_back(text.size());

    std::vector<std::string> parts;
    size_t start = 0;
    do {
        // The longest stretch from start that fits.
        size_t end = start;
        long total = 0;
        while (end < count && total + costs[end] <= limit)
            total += costs[end++];
        size_t cut = end;
        if (end < count) {
            // Break after the last line feed in the stretch; failing that, after the last blank.
            size_t lineFeed = 0;
            size_t blank = 0;
            for (size_t i = start; i < end; ++i) {
                const char c = text[starts[i]];
                if (c == '\n')
                    lineFeed = i + 1;
                else if (c == ' ' || c == '\t')
                    blank = i + 1;
            }
            cut = lineFeed ? lineFeed : blank ? blank : end;
            cut = std::max(cut, start + 1); // a character wider than the limit still goes
        }
        parts.push_back(text.substr(starts[start], starts[cut] - starts[start]));
        start = cut;
    } while (start < count);
    return parts;
}

std::string SenderName(std::string_view userName)
{
    std::string sender;
    for (const char c : userName) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            sender += c;
    }
    return sender.empty() ? "VELUMO" : sender;
}

std::string NetbiosName(std::string_view name)
{
    std::string result(name.substr(0, 15));
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return result;
}
