// The pieces of net send that need no network: reading the command line, and the names a
// message goes to and comes from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The longest message net takes, in bytes: what an inbox file holds at most, its header
// included, and more than net sends over the network in its 16 parts.
inline constexpr size_t MaxMessageBytes = 128 * 1024;

// What the command line asks for.
struct NetCommand
{
    enum Kind {
        Usage,           // net, or net send without a receiver and a message: the usage, exit 1
        Help,            // net help [send], net --help: the usage, exit 0
        Version,         // net --version: the version, exit 0
        Unsupported,     // any other subcommand
        EmptyMessage,    // net send NAME with an empty or blank message: a usage error
        MessageTooLong,  // longer than MaxMessageBytes
        UnreadableInput, // net send NAME, and the standard input could not be read
        Send,
    };
    enum Target { Name, Group, Domain, Users };

    Kind kind = Usage;
    std::string subcommand; // for Unsupported
    Target target = Name;
    std::string name;    // the receiver (Name) or the domain or workgroup (Domain, may be empty)
    std::string message; // the words after the receiver, joined by one blank, or the input
    bool messageOnInput = false; // net send NAME: the message is the standard input
    int inputError = 0;          // errno, for UnreadableInput
};

// The command line alone: for net send NAME, the message is still to be read (messageOnInput).
NetCommand ParseNetCommand(const std::vector<std::string> &arguments);

// The command line, with the message of net send NAME read from input to its end, every byte as
// it is, as smbclient -M reads it; no more than MaxMessageBytes and one are read.
NetCommand ReadNetCommand(const std::vector<std::string> &arguments, int input);

// The usage of net send, as net help send prints it.
std::string SendUsage();

// The user name as a message's sender: ASCII letters and digits only, which every receiver
// shows as they are.
std::string SenderName(std::string_view userName);

// A name as a NetBIOS name: at most 15 characters, in capitals.
std::string NetbiosName(std::string_view name);

// The text with the ASCII letters in small letters.
std::string AsciiLower(std::string_view text);

// A name or word of the Samba configuration as Samba compares it: in small letters, without the
// blanks it holds (C's isspace), so that [Glo bal] is [global], Name Resolve Order is
// nameresolveorder and "Y es" is yes.
std::string SambaComparable(std::string_view text);
