// The pieces of net send that need no network: reading the command line, turning the text into
// the receiver's code page, and cutting a long message into messages that each fit. Text is
// UTF-8 throughout.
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

// Text in a DOS code page, such as CP850, which the receiving end expects. A character the code
// page cannot hold becomes '?'.
class DosCodePage
{
public:
    explicit DosCodePage(const std::string &name);
    ~DosCodePage();
    DosCodePage(const DosCodePage &) = delete;
    DosCodePage &operator=(const DosCodePage &) = delete;

    bool isValid() const { return m_converter != nullptr; }
    const std::string &name() const { return m_name; }
    // The text in the code page; replaced counts the characters sent as '?'.
    std::string encode(std::string_view text, int *replaced = nullptr) const;

private:
    std::string m_name;
    void *m_converter = nullptr;
};

// The most a single message may take, in the code page, each line feed counting twice (it goes
// as carriage return and line feed).
inline constexpr int MessageLimit = 1598;

// Cuts text into consecutive pieces that each fit within the limit: after a line feed where one
// is near enough, else after a blank, else between two characters. The pieces joined give the
// text back. A text that fits is one piece.
std::vector<std::string> SplitMessage(const std::string &text, const DosCodePage &codePage,
                                      int limit = MessageLimit);

// The user name as a message's sender: ASCII letters and digits only, which every receiver
// shows as they are.
std::string SenderName(std::string_view userName);

// A name as a NetBIOS name: at most 15 characters, in capitals.
std::string NetbiosName(std::string_view name);

// The text with the ASCII letters in small letters.
std::string AsciiLower(std::string_view text);
