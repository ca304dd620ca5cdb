// net's command line: what it asks for, the message read from standard input, the usage, and
// the sender's name a message goes with.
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

// The usage of net send, as net help send prints it, under the name the program was called by
// (net in Velumo's private folder, velumo-net on PATH).
std::string SendUsage(const std::string &program);

// The user name as a message's sender: ASCII letters and digits only, which every receiver
// shows as they are.
std::string SenderName(std::string_view userName);
