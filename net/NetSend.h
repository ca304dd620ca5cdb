// The pieces of net send that need no network: reading the command line, and the names a
// message goes to and comes from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the command line asks for.
struct NetCommand
{
    enum Kind {
        Usage,       // net, or net send without a receiver and a message: the usage, exit 1
        Help,        // net help [send], net --help: the usage, exit 0
        Version,     // net --version: the version, exit 0
        Unsupported, // any other subcommand
        EmptyMessage, // net send NAME with an empty or blank message: a usage error
        Send,
    };
    enum Target { Name, Group, Domain, Users };

    Kind kind = Usage;
    std::string subcommand; // for Unsupported
    Target target = Name;
    std::string name;    // the receiver (Name) or the domain or workgroup (Domain, may be empty)
    std::string message; // the words after the receiver, joined by one blank
};

NetCommand ParseNetCommand(const std::vector<std::string> &arguments);

// The usage of net send, as net help send prints it.
std::string SendUsage();

// The user name as a message's sender: ASCII letters and digits only, which every receiver
// shows as they are.
std::string SenderName(std::string_view userName);

// A name as a NetBIOS name: at most 15 characters, in capitals.
std::string NetbiosName(std::string_view name);

// The text with the ASCII letters in small letters.
std::string AsciiLower(std::string_view text);
