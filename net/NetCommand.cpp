/*
 * Turns the arguments of net into a NetCommand and, when they name only a receiver, fills in the
 * message from a file descriptor. ReadNetCommand runs ParseNetCommand first and reads only if that
 * gave Send with messageOnInput; other results pass through unchanged. Both apply the same size
 * limit and blank test, so a message is judged alike from either source. Problems are reported
 * through kind, with nothing printed here.
 */
#include "NetCommand.h"

#include "SambaNames.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {

// Blanks and line breaks alone would pop up as an empty message.
bool isBlank(const std::string &message)
{
    return message.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

} // namespace

// kind starts as Usage, so an early return without setting it asks for the usage. Subcommands and
// receiver keywords match in any case, but the options starting with a dash only as written: SEND
// works, --VERSION is Unsupported.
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
            // The topic is passed on as it was typed, not in small letters, so that a message can
            // quote it.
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
    if (arguments.size() < 2)
        return command; // Usage
    // Set before the message is checked. A later MessageTooLong or EmptyMessage replaces only
    // kind, and the target and name stay filled in.
    command.kind = NetCommand::Send;
    const std::string &receiver = arguments[1];
    const std::string lower = AsciiLower(receiver);
    if (receiver == "*") {
        command.target = NetCommand::Group;
    } else if (lower == "/users") {
        command.target = NetCommand::Users;
    } else if (lower == "/domain" || lower.rfind("/domain:", 0) == 0) {
        command.target = NetCommand::Domain;
        // "/domain:" has 8 characters, so "/DOMAIN:Sales" gives "Sales" with its case kept, while
        // "/DOMAIN" and "/DOMAIN:" both give an empty name.
        command.name = receiver.size() > 8 ? receiver.substr(8) : "";
    } else {
        command.name = receiver;
    }
    // Only a missing argument means standard input. An empty one, as in net send FAR "", makes
    // three arguments and ends as EmptyMessage instead of waiting for input.
    if (arguments.size() == 2) {
        command.messageOnInput = true;
        return command;
    }
    for (size_t i = 2; i < arguments.size(); ++i) {
        if (i > 2)
            command.message += ' ';
        command.message += arguments[i];
    }
    // Exactly 131072 bytes still pass. Size is tested first, so an overlong message of blanks
    // counts as too long.
    if (command.message.size() > MaxMessageBytes)
        command.kind = NetCommand::MessageTooLong;
    else if (isBlank(command.message))
        command.kind = NetCommand::EmptyMessage;
    return command;
}

NetCommand ReadNetCommand(const std::vector<std::string> &arguments, int input)
{
    NetCommand command = ParseNetCommand(arguments);
    if (command.kind != NetCommand::Send || !command.messageOnInput)
        return command;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        // A signal that interrupts the read is no failure, so the read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        // errno is saved before any other call could change it. What was read so far stays in
        // message, so callers must go by kind.
        if (got < 0) {
            command.kind = NetCommand::UnreadableInput;
            command.inputError = errno;
            return command;
        }
        if (got == 0)
            break;
        // Tested before appending, so message does not grow past the limit: with 131072 bytes
        // held, one more byte ends the reading.
        if (command.message.size() + size_t(got) > MaxMessageBytes) {
            // Not read to its end: whatever still comes is not waited for.
            command.kind = NetCommand::MessageTooLong;
            return command;
        }
        command.message.append(buffer, size_t(got));
    }
    // Can be judged only at the end of the input, since a blank start may be followed by text.
    // Input that ends at once is empty and counts as blank.
    if (isBlank(command.message))
        command.kind = NetCommand::EmptyMessage;
    return command;
}

std::string SendUsage(const std::string &program)
{
    // Built once because the usage shows it twice, with a message and with a file. The limit in
    // the text below is written out as 131072 and has to change along with MaxMessageBytes.
    const std::string syntax = program + " send {name | * | /DOMAIN[:name] | /USERS}";
    return "The syntax of this command is:\n"
           "\n" +
           syntax + " message\n" + syntax +
           " < file\n"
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
           "Without a message after the receiver, the message is read from standard input\n"
           "to its end, every byte as it is (line breaks included), as smbclient -M reads it;\n"
           "it stays off the command line, where every user of this computer could read it.\n"
           "A message of more than 131072 bytes is refused as too long.\n"
           "\n"
           "The Samba configuration is /etc/samba/smb.conf, or the file NET_SEND_SMB_CONF\n"
           "names; its dos charset (CP850 by default) is the code page messages go in.\n";
}

// Works byte by byte, so a UTF-8 letter outside ASCII disappears whole: "José_7" becomes "Jos7". A
// name with nothing left gets the fixed sender, so the result is not empty.
std::string SenderName(std::string_view userName)
{
    std::string sender;
    for (const char c : userName) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            sender += c;
    }
    return sender.empty() ? "VELUMO" : sender;
}
