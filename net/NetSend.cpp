/*
 * Pure text functions: they sort the arguments of net into a NetCommand and bring names into the
 * forms that messages and comparisons use. ParseNetCommand relies on AsciiLower to recognize
 * keywords in any case, while the names and words it stores keep the user's spelling. Nothing here
 * reads input, touches the network or keeps state between calls, so the results depend on the
 * arguments alone.
 */
#include "NetSend.h"

#include <algorithm>

// Changes only the bytes A to Z, whatever the locale, so the length stays the same and UTF-8
// sequences come through intact.
std::string AsciiLower(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

// The checks run from the general options to the details of send, and each return leaves the
// fields it did not reach at their defaults. An empty argument list therefore comes back as Usage.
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
        // The size test keeps arguments[1] from being read when help stands alone. That case and
        // an explicit "send" both lead to Help.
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
    // Needs the subcommand, a receiver and at least one word of message, which also makes the
    // access to arguments[1] below valid.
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
        // The colon is part of the test, so "/domains" is not taken for a domain but falls through
        // to a plain receiver name. For "/domain:LAB" the name is what follows the first 8
        // characters, "LAB".
        command.target = NetCommand::Domain;
        command.name = receiver.size() > 8 ? receiver.substr(8) : "";
    } else {
        // target keeps its default, Name.
        command.name = receiver;
    }
    // Puts one blank between arguments, so the words hi and there become "hi there". Blanks inside
    // a quoted argument stay as they are.
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (i > 2)
            command.message += ' ';
        command.message += arguments[i];
    }
    // Blanks and line breaks alone would pop up as an empty message.
    if (command.message.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
        command.kind = NetCommand::EmptyMessage;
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

// The ranges are spelled out so that the locale has no say in what counts as a letter. "anna.b-2"
// becomes "annab2", and a name made up of other characters alone falls back to the fixed sender.
std::string SenderName(std::string_view userName)
{
    std::string sender;
    for (const char c : userName) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            sender += c;
    }
    return sender.empty() ? "VELUMO" : sender;
}

// The cut counts bytes: "workstation-number-5" becomes "WORKSTATION-NUM", so longer names that
// agree in their first 15 bytes, case aside, come out equal. Shorter names are not padded, and no
// type byte is added.
std::string NetbiosName(std::string_view name)
{
    std::string result(name.substr(0, 15));
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return result;
}
