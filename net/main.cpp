// net: the NET SEND command for Linux. Sends short messages over the WinPopup messaging of SMB,
// which Windows' Messenger service and Samba's message command receive; smbclient -M carries
// them. Exit code 0 means the message was delivered; anything else, with one line on stderr
// for each receiver that did not get it, that it was not.
//
// This file holds the command line and the steps of a send: the configuration and its code
// pages, the text cut into parts, then this computer, one receiver or many. The Samba
// configuration (SambaConfig) and tools (Tool), finding names (NameResolution, NetBios,
// Interfaces), smbclient and smbstatus (Smbclient, Smbstatus), the text (MessageText), delivery
// on this computer (LocalDelivery) and the fan-out to many receivers (FanOut) have files of
// their own.
#include "FanOut.h"
#include "Inbox.h"
#include "LocalDelivery.h"
#include "MessageText.h"
#include "NameResolution.h"
#include "NetCommand.h"
#include "SambaNames.h"
#include "Smbclient.h"
#include "Smbstatus.h"
#include "Tool.h"
#include "velumo_config.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Finding a receiver ends by this time from the start, so that some is left to deliver.
constexpr Milliseconds LookupTime{6000};
// The computers of a workgroup all answer its name; their answers are collected until they are
// over (NetbiosLookupEach), for this long at most.
constexpr Milliseconds GroupTime{1000};

const Clock::time_point Started = Clock::now();

// The name this program was called by: net in Velumo's private folder, velumo-net on PATH.
// The usage and the messages use it, so that what they say can be typed as it is, and never
// names Samba's net.
std::string g_program = "net";

// One line on standard error, after "net: " (the program's name): why the send failed, or what
// went wrong while it still succeeds (characters that go as '?', a receiver of many that did not
// get the message).
void report(const std::string &line)
{
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), line.c_str());
}

void sent(const std::string &receiver)
{
    std::printf("The message was sent to %s.\n", receiver.c_str());
}

// The message on its way: whole for this computer, in parts in the code page for the network.
struct Message
{
    std::string text; // UTF-8
    std::vector<std::string> parts;
    int replaced = 0; // characters that go as '?'
    int invalid = 0;  // bytes that were not characters of the sender's character set
};

// A send on its way: the configuration, the message, whom it is from, this computer and the time
// the send has.
struct Outgoing
{
    const Samba &samba;
    const Message &message;
    const std::string sender;
    const ThisComputer local;
    const Deadline deadline;
};

// The configuration file, as a line that asks to change it names it.
std::string configName(const Samba &samba)
{
    return samba.configFile.empty() ? std::string("/etc/samba/smb.conf") : samba.configFile;
}

// Whether messages can go in the code page the configuration names (dos charset); when they
// cannot, the line that says why is out.
bool codePageUsable(const Samba &samba, const DosCodePage &codePage)
{
    if (codePage.isValid())
        return true;
    if (codePage.error() == EINVAL)
        report("the code page " + samba.dosCharset +
               " (dos charset) is not known here; set a DOS code page such as CP850 in " +
               configName(samba));
    else if (codePage.error() == ENOTSUP)
        report(samba.dosCharset +
               " (dos charset) is not a DOS code page: messages go in one "
               "that keeps ASCII as it is and has no shift states; set one such as CP850 in " +
               configName(samba));
    else
        report("opening the code page " + samba.dosCharset + ": " +
               std::strerror(codePage.error()));
    return false;
}

// The message from the sender's bytes, in its character set (unix charset), and cut into the
// parts that go in the code page. Returns the exit code that keeps it from going, its line out,
// or Delivered.
ExitCode prepare(const std::string &bytes, const Samba &samba, const DosCodePage &codePage,
                 Message *message)
{
    if (!DecodeMessage(bytes, samba.unixCharset, &message->text, &message->invalid)) {
        report("the character set " + samba.unixCharset +
               " (unix charset) is not known here; set "
               "the one this computer's text is in, such as UTF-8, in " +
               configName(samba));
        return LocalFailure;
    }
    message->text = LineFeedsOnly(message->text);
    const std::vector<std::string> pieces = SplitMessage(message->text, codePage);
    if (pieces.size() > MessageMaxParts) {
        report("the message is too long: it would go as " + std::to_string(pieces.size()) +
               " messages, at most " + std::to_string(MessageMaxParts) + " are sent; shorten it");
        return TooLong;
    }
    for (const std::string &piece : pieces) {
        int here = 0;
        message->parts.push_back(codePage.encode(piece, &here));
        message->replaced += here;
    }
    return Delivered;
}

// Only what goes over the network is cut to the code page; this computer takes it whole.
// Returns the exit code that keeps it from going, its line out, or Delivered; a message that
// goes with a few characters as '?' goes with a warning.
ExitCode mayGoOverNetwork(const Outgoing &send)
{
    const Samba &samba = send.samba;
    const Message &message = send.message;
    if (samba.smbclient.empty()) {
        report("smbclient was not found; install the smbclient package");
        return ToolMissing;
    }
    const int visible = VisibleCharacters(message.text);
    if (MostlyReplaced(message.replaced, visible)) {
        report("the message cannot be written in " + samba.dosCharset + ": " +
               std::to_string(message.replaced) + " of its " + std::to_string(visible) +
               " characters would arrive as '?'; receivers take " + samba.dosCharset +
               " (dos charset), so write it in letters that code page has");
        return Unwritable;
    }
    if (message.replaced > 0) {
        std::string line = "warning: " + std::to_string(message.replaced) +
                           " character(s) cannot be written in " + samba.dosCharset +
                           " and go as '?'";
        if (message.invalid > 0)
            line += " (" + std::to_string(message.invalid) + " of them byte(s) that are not " +
                    samba.unixCharset + ")";
        report(line);
    }
    return Delivered;
}

// Into the inboxes of the target on this computer; label is the receiver as the line that says
// it was sent names it.
ExitCode deliverLocally(const Outgoing &send, const ThisComputer::Target &target,
                        const std::string &label)
{
    std::vector<std::string> failures;
    const int took = send.local.deliver(target, send.message.text, &failures);
    for (const std::string &line : failures)
        report(line);
    if (took > 0) {
        sent(label);
        return Delivered;
    }
    report("the message could not be handed to the messenger on this computer");
    return InboxFailure;
}

// To one receiver: this computer or one of its users, or a computer of the network found by name.
ExitCode sendToName(const Outgoing &send, const std::string &name)
{
    if (const std::optional<ThisComputer::Target> target = send.local.find(name))
        return deliverLocally(send, *target, name);
    // A person here who does not receive would only be looked for on the network in vain.
    if (const std::optional<std::string> person = send.local.personNotReceiving(name)) {
        if (InboxClosedByUser(InboxSpoolDir(), *person))
            report(*person + " is a user of this computer who has turned receiving messages off");
        else
            report(*person +
                   " is a user of this computer who does not receive messages (sudo "
                   "velumo-receiving enable " +
                   *person + ")");
        return InboxFailure;
    }
    if (const ExitCode code = mayGoOverNetwork(send); code != Delivered)
        return code;
    const NameService service{send.samba, ConfiguredBroadcasts(send.samba)};
    const Resolution found =
        ResolveName(name, service, std::min(send.deadline, Started + LookupTime));
    if (!found.receiver) {
        report("the name " + name + " was not found on the network; " +
               (found.why.empty() ? "check the name, and that the computer is on" : found.why));
        return NameNotFound;
    }
    // A name that turns out to be this computer's.
    if (send.local.hasAddress(found.receiver->address))
        return deliverLocally(send, send.local.everyone(), name);
    const Delivery delivery = SendThroughSmbclient(send.samba, *found.receiver, send.message.parts,
                                                   send.sender, send.deadline);
    if (delivery.code != Delivered) {
        report(delivery.reason);
        return delivery.code;
    }
    sent(name);
    return Delivered;
}

// A send to many receivers: delivered when at least one of them has it. This computer's own
// inboxes first; the others each as soon as they are known and their port 139 answers, so that
// those whose firewall drops it hold up no one.
class GroupSend
{
public:
    explicit GroupSend(const Outgoing &send)
        : m_send(send), m_fanOut(
                            [&send](Member &member, Deadline deadline) {
                                return DeliverToMember(send.samba, member, send.message.parts,
                                                       send.sender, deadline);
                            },
                            send.deadline, FanOut::Probe{})
    {
    }

    // This computer's receiving users, and the sender.
    void toThisComputer()
    {
        m_outcome.add(deliverLocally(m_send, m_send.local.everyone(),
                                     m_send.samba.netbiosName + " (this computer)"));
    }

    // A receiver on the network, on its way at once unless the message may not go over the
    // network.
    void start(Member member)
    {
        ++m_others;
        if (!m_network)
            m_network = mayGoOverNetwork(m_send);
        if (*m_network == Delivered)
            m_fanOut.start(std::move(member));
    }

    // How many receivers on the network there are.
    int others() const { return m_others; }

    // Waits for every receiver on the network, with a line for each; the send's exit code.
    ExitCode finish()
    {
        if (m_network && *m_network != Delivered)
            m_outcome.add(*m_network); // what kept every receiver on the network from it
        for (const Member &member : m_fanOut.finish()) {
            m_outcome.add(member.delivery.code);
            if (member.delivery.code == Delivered)
                sent(member.receiver.describe());
            else
                report("not delivered: " + member.delivery.reason);
        }
        return m_outcome.code();
    }

private:
    const Outgoing &m_send;
    FanOut m_fanOut;
    std::optional<ExitCode> m_network; // whether the message may go over the network, once asked
    int m_others = 0;
    GroupOutcome m_outcome;
};

// /USERS: the clients connected to this computer's Samba server.
ExitCode sendToUsers(const Outgoing &send)
{
    const std::optional<std::vector<Receiver>> clients =
        ConnectedClients(send.samba, Within(send.deadline, LookupTime));
    if (!clients) {
        report("no Samba server runs on this computer, so no users are connected to it; "
               "/USERS sends to the clients of this computer's Samba server");
        return NameNotFound;
    }
    if (clients->empty()) {
        report("no users are connected to this computer's Samba server");
        return NameNotFound;
    }
    GroupSend group(send);
    for (const Receiver &client : *clients)
        group.start({client, false, {}});
    return group.finish();
}

// * and /DOMAIN[:name]: the computers of a workgroup, this one's own when none is named; this
// computer's users too when it is this computer's workgroup.
ExitCode sendToWorkgroup(const Outgoing &send, const std::string &name)
{
    const std::string workgroup = name.empty() ? send.samba.workgroup : name;
    const bool here = AsciiLower(workgroup) == AsciiLower(send.samba.workgroup);
    GroupSend group(send);
    if (here)
        group.toThisComputer();
    NetbiosLookupEach(workgroup, WorkstationType, ConfiguredBroadcasts(send.samba),
                      Within(send.deadline, GroupTime), [&](Ipv4 address) {
                          const std::string dotted = Ipv4Text(address);
                          if (!send.local.hasAddress(dotted))
                              group.start({{dotted, {}, dotted, address}, false, {}});
                      });
    if (group.others() == 0 && !here) {
        report("no computer of workgroup " + workgroup +
               " answered; check the name, and that its computers are on");
        return NameNotFound;
    }
    return group.finish();
}

// The configuration and its code pages, the message in parts, then the receivers.
int send(const NetCommand &command)
{
    const Samba samba = ReadSamba();
    const DosCodePage codePage(samba.dosCharset);
    if (!codePageUsable(samba, codePage))
        return LocalFailure;
    Message message;
    if (const ExitCode code = prepare(command.message, samba, codePage, &message);
        code != Delivered)
        return code;
    const passwd *user = ::getpwuid(::getuid());
    const Outgoing outgoing{samba, message, SenderName(user ? user->pw_name : ""),
                            ThisComputer(samba), Started + DeliveryTime};
    if (command.target == NetCommand::Name)
        return sendToName(outgoing, command.name);
    if (command.target == NetCommand::Users)
        return sendToUsers(outgoing);
    return sendToWorkgroup(outgoing, command.name); // * and /DOMAIN[:name]
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that ends early must not end net
    if (argc > 0 && argv[0]) {
        const std::string called = argv[0];
        const std::string name = called.substr(called.find_last_of('/') + 1);
        if (!name.empty())
            g_program = name;
    }
    const std::vector<std::string> arguments =
        argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
    const NetCommand command = ReadNetCommand(arguments, STDIN_FILENO);
    switch (command.kind) {
    case NetCommand::Help:
        std::fputs(SendUsage(g_program).c_str(), stdout);
        return Delivered;
    case NetCommand::Version:
        std::printf("%s (Velumo) %s\n", g_program.c_str(), VELUMO_VERSION);
        return Delivered;
    case NetCommand::Usage:
        std::fputs(SendUsage(g_program).c_str(), stdout);
        return BadUsage;
    case NetCommand::EmptyMessage:
        report("the message is empty; write the text to send after the name");
        return BadUsage;
    case NetCommand::MessageTooLong:
        report("the message is too long: more than " + std::to_string(MaxMessageBytes) +
               " bytes; shorten it");
        return TooLong;
    case NetCommand::UnreadableInput:
        report(std::string("reading the message from standard input: ") +
               std::strerror(command.inputError));
        return LocalFailure;
    case NetCommand::Unsupported:
        report("'" + command.subcommand + "' is not supported: " + g_program +
               " only sends messages (" + g_program + " send, " + g_program + " help send)");
        return NotSupported;
    case NetCommand::Send:
        break;
    }
    try {
        return send(command);
    } catch (const LocalFault &fault) {
        report(fault.what());
        return LocalFailure;
    }
}
