// net: the NET SEND command for Linux. Sends short messages over the WinPopup messaging of SMB,
// which Windows' Messenger service and Samba's message command receive; smbclient -M carries
// them. Exit code 0 means the message was delivered; anything else, with one line on stderr
// for each receiver that did not get it, that it was not.
//
// This file holds the command line and the fan-out to the receivers; the Samba configuration
// (SambaConfig), running a tool (Tool), finding names (NameResolution, NetBios, Interfaces),
// reading smbclient's outcome (Smbclient), the text (MessageText) and delivery on this computer
// (LocalDelivery) have files of their own.
#include "Interfaces.h"
#include "LocalDelivery.h"
#include "MessageText.h"
#include "NameResolution.h"
#include "NetCommand.h"
#include "SambaConfig.h"
#include "SambaNames.h"
#include "Smbclient.h"
#include "Tool.h"
#include "velumo_config.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A message may go as this many messages at most; beyond, it is too long to send.
constexpr size_t MaxParts = 16;
// From net's start, every receiver has its message, or an answer why not, within this time.
constexpr Milliseconds DeliveryTime{10000};
// Finding a receiver ends by this time from the start, so that some is left to deliver.
constexpr Milliseconds LookupTime{6000};
// The computers of a workgroup all answer its name; they are collected for this long.
constexpr Milliseconds GroupTime{1000};
constexpr Milliseconds NodeStatusTime{1500};

const Clock::time_point Started = Clock::now();

Deadline within(Deadline deadline, Milliseconds bound)
{
    return std::min(deadline, Clock::now() + bound);
}

// One line on standard error, after "net: ": why the send failed, or what went wrong while it
// still succeeds (characters that go as '?', a receiver of many that did not get the message).
void report(const std::string &line)
{
    std::fprintf(stderr, "net: %s\n", line.c_str());
}

void sent(const std::string &receiver)
{
    std::printf("The message was sent to %s.\n", receiver.c_str());
}

// The Samba configuration, and the Samba tools that net runs.
struct Samba : SambaConfig
{
    std::string smbclient;
    std::string smbstatus;

    std::vector<std::string> configArguments() const
    {
        return configFile.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"-s", configFile};
    }
};

Samba readSamba()
{
    Samba samba;
    static_cast<SambaConfig &>(samba) = ReadSambaConfig();
    samba.smbclient = FindExecutable("smbclient");
    samba.smbstatus = FindExecutable("smbstatus");
    return samba;
}

Delivery sendOne(const Samba &samba, const Receiver &receiver, const std::string &bytes,
                 const std::string &sender, Deadline deadline)
{
    std::vector<std::string> arguments = samba.configArguments();
    for (const std::string &argument :
         {std::string("-M"), receiver.calledName, std::string("-I"), receiver.address,
          std::string("-p"), std::string("139"), std::string("-U"), sender, std::string("-N"),
          std::string("-n"), samba.netbiosName, std::string("-t"), std::string("5"),
          // The text is in the code page already: smbclient passes it on as it is.
          "--option=unix charset=" + samba.dosCharset, "--option=dos charset=" + samba.dosCharset})
        arguments.push_back(argument);
    return SmbclientDelivery(RunTool(samba.smbclient, arguments, bytes, deadline),
                             receiver.describe());
}

// Sends every part, in order; stops at the first that fails. The first part shares the deadline
// of finding the receiver; every further one has the time of a delivery of its own.
Delivery deliver(const Samba &samba, const Receiver &receiver,
                 const std::vector<std::string> &parts, const std::string &sender,
                 Deadline deadline)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            deadline = Clock::now() + DeliveryTime;
        Delivery delivery = sendOne(samba, receiver, parts[i], sender, deadline);
        if (delivery.code != Delivered) {
            if (parts.size() > 1)
                delivery.reason = "part " + std::to_string(i + 1) + " of " +
                                  std::to_string(parts.size()) +
                                  " was not delivered: " + delivery.reason;
            return delivery;
        }
    }
    return {};
}

// A computer that a group send goes to: its address, and its messaging name once known.
struct Member
{
    Receiver receiver;
    bool named = false; // its messaging name is known; else it is asked for first
    Delivery delivery;
};

// Delivers to the members as they become known, each in a thread of its own, up to MaxWorkers
// at a time (each runs smbclient), all within the deadline. A member whose name is not known yet
// is asked for it first: one message per computer, to its first messaging name. A member still
// waiting for a thread when the deadline passes is not tried.
class FanOut
{
public:
    static constexpr size_t MaxWorkers = 32;

    FanOut(const Samba &samba, const std::vector<std::string> &parts, const std::string &sender,
           Deadline deadline)
        : m_samba(samba), m_parts(parts), m_sender(sender), m_deadline(deadline)
    {
    }

    ~FanOut() { finish(); }
    FanOut(const FanOut &) = delete;
    FanOut &operator=(const FanOut &) = delete;

    void start(Member member)
    {
        std::unique_lock lock(m_mutex);
        m_members.push_back(std::move(member));
        m_waiting.push_back(&m_members.back());
        if (m_idle > 0 || m_threads.size() >= MaxWorkers) {
            m_wake.notify_one();
            return;
        }
        try {
            m_threads.emplace_back(&FanOut::work, this);
        } catch (const std::system_error &error) {
            if (!m_threads.empty())
                return; // the threads there are take it
            m_waiting.pop_back();
            m_members.pop_back();
            throw LocalFault(std::string("starting a thread for each receiver: ") + error.what());
        }
    }

    // Waits for every delivery; the members, in the order they were started.
    const std::deque<Member> &finish()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_wake.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
        m_threads.clear();
        return m_members;
    }

private:
    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (m_waiting.empty() && !m_closed) {
                ++m_idle;
                m_wake.wait(lock);
                --m_idle;
            }
            if (m_waiting.empty())
                return;
            Member &member = *m_waiting.front();
            m_waiting.pop_front();
            lock.unlock();
            deliverTo(member);
            lock.lock();
        }
    }

    void deliverTo(Member &member) const
    {
        if (Clock::now() >= m_deadline) {
            member.delivery = {NotReachable, member.receiver.describe() +
                                                 " was not tried: the time for the send ran out"};
            return;
        }
        try {
            if (!member.named) {
                const std::vector<std::string> names =
                    MessagingNames(*member.receiver.ipv4, within(m_deadline, NodeStatusTime));
                if (names.empty() && member.receiver.calledName.empty()) {
                    member.delivery = {Refused, member.receiver.describe() +
                                                    " takes no messages: it has no messaging "
                                                    "name (no Messenger service)"};
                    return;
                }
                if (!names.empty()) {
                    member.receiver.label = names.front();
                    member.receiver.calledName = NetbiosName(names.front());
                }
            }
            member.delivery = deliver(m_samba, member.receiver, m_parts, m_sender, m_deadline);
        } catch (const LocalFault &fault) {
            member.delivery = {LocalFailure, fault.what()};
        }
    }

    const Samba &m_samba;
    const std::vector<std::string> &m_parts;
    const std::string &m_sender;
    const Deadline m_deadline;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Member> m_members; // stays where it is while threads work on it
    std::deque<Member *> m_waiting;
    std::vector<std::thread> m_threads;
    size_t m_idle = 0;
    bool m_closed = false;
};

bool sambaServerRuns(const Samba &samba)
{
    std::ifstream file(samba.pidDirectory + "/smbd.pid");
    long pid = 0;
    return file >> pid && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The clients connected to this computer's Samba server, by address; nothing when it has none.
std::optional<std::vector<Member>> connectedClients(const Samba &samba, Deadline deadline)
{
    if (samba.smbstatus.empty() || !sambaServerRuns(samba))
        return std::nullopt;
    std::vector<std::string> arguments = samba.configArguments();
    arguments.push_back("-b");
    const ToolRun status = RunTool(samba.smbstatus, arguments, {}, within(deadline, LookupTime));
    if (status.timedOut || status.exitCode != 0)
        return std::nullopt;
    std::vector<Member> members;
    for (size_t at = status.output.find("ipv4:"); at != std::string::npos;
         at = status.output.find("ipv4:", at + 5)) {
        const size_t end = status.output.find_first_not_of("0123456789.", at + 5);
        const std::string ip = status.output.substr(at + 5, end - at - 5);
        Ipv4 address = 0;
        if (!ParseIpv4(ip, &address) ||
            std::any_of(members.begin(), members.end(),
                        [&](const Member &m) { return m.receiver.address == ip; }))
            continue;
        // A client that tells no messaging name may still take one for its server's name.
        members.push_back({{ip, "*SMBSERVER", ip, address}, false, {}});
    }
    return members;
}

// The message on its way: whole for this computer, in parts in the code page for the network.
struct Message
{
    std::string text; // UTF-8
    std::vector<std::string> parts;
    int replaced = 0; // characters that go as '?'
    int invalid = 0;  // bytes that were not characters of the sender's character set
};

int send(const NetCommand &command)
{
    const Samba samba = readSamba();
    const DosCodePage codePage(samba.dosCharset);
    if (!codePage.isValid()) {
        const std::string config =
            samba.configFile.empty() ? std::string("/etc/samba/smb.conf") : samba.configFile;
        if (codePage.error() == EINVAL)
            report("the code page " + samba.dosCharset +
                   " (dos charset) is not known here; set a DOS code page such as CP850 in " +
                   config);
        else if (codePage.error() == ENOTSUP)
            report(samba.dosCharset +
                   " (dos charset) is not a DOS code page: messages go in one "
                   "that keeps ASCII as it is and has no shift states; set one such as CP850 in " +
                   config);
        else
            report("opening the code page " + samba.dosCharset + ": " +
                   std::strerror(codePage.error()));
        return LocalFailure;
    }

    Message message;
    if (!DecodeMessage(command.message, samba.unixCharset, &message.text, &message.invalid)) {
        report("the character set " + samba.unixCharset +
               " (unix charset) is not known here; set "
               "the one this computer's text is in, such as UTF-8, in " +
               (samba.configFile.empty() ? std::string("/etc/samba/smb.conf") : samba.configFile));
        return LocalFailure;
    }
    // Lines end in a line feed on the way; smbclient makes each a CR LF again.
    std::string text;
    for (size_t i = 0; i < message.text.size(); ++i) {
        if (!(message.text[i] == '\r' && i + 1 < message.text.size() &&
              message.text[i + 1] == '\n'))
            text += message.text[i];
    }
    message.text = text;
    const std::vector<std::string> pieces = SplitMessage(text, codePage);
    if (pieces.size() > MaxParts) {
        report("the message is too long: it would go as " + std::to_string(pieces.size()) +
               " messages, at most " + std::to_string(MaxParts) + " are sent; shorten it");
        return TooLong;
    }
    for (const std::string &piece : pieces) {
        int here = 0;
        message.parts.push_back(codePage.encode(piece, &here));
        message.replaced += here;
    }
    // Only what goes over the network is cut to the code page; this computer takes it whole.
    // Returns the exit code that keeps it from going, or Delivered.
    auto viaNetwork = [&, warned = false]() mutable {
        if (samba.smbclient.empty()) {
            report("smbclient was not found; install the smbclient package");
            return ToolMissing;
        }
        const int visible = VisibleCharacters(text);
        if (MostlyReplaced(message.replaced, visible)) {
            report("the message cannot be written in " + samba.dosCharset + ": " +
                   std::to_string(message.replaced) + " of its " + std::to_string(visible) +
                   " characters would arrive as '?'; receivers take " + samba.dosCharset +
                   " (dos charset), so write it in letters that code page has");
            return Unwritable;
        }
        if (message.replaced > 0 && !warned) {
            std::string line = "warning: " + std::to_string(message.replaced) +
                               " character(s) cannot be written in " + samba.dosCharset +
                               " and go as '?'";
            if (message.invalid > 0)
                line += " (" + std::to_string(message.invalid) + " of them byte(s) that are not " +
                        samba.unixCharset + ")";
            report(line);
        }
        warned = true;
        return Delivered;
    };

    const passwd *user = ::getpwuid(::getuid());
    const std::string sender = SenderName(user ? user->pw_name : "");
    const ThisComputer local(samba);
    const auto deliverLocally = [&](const ThisComputer::Target &target, const std::string &label) {
        std::vector<std::string> failures;
        const int took = local.deliver(target, message.text, &failures);
        for (const std::string &line : failures)
            report(line);
        if (took > 0) {
            sent(label);
            return Delivered;
        }
        report("the message could not be handed to the messenger on this computer");
        return InboxFailure;
    };

    const Deadline deadline = Started + DeliveryTime;
    if (command.target == NetCommand::Name) {
        if (const std::optional<ThisComputer::Target> target = local.find(command.name))
            return deliverLocally(*target, command.name);
        // A person here who does not receive would only be looked for on the network in vain.
        if (const std::optional<std::string> person = local.personNotReceiving(command.name)) {
            report(*person +
                   " is a user of this computer who does not receive messages (sudo "
                   "velumo-receiving enable " +
                   *person + ")");
            return InboxFailure;
        }
        if (const ExitCode code = viaNetwork(); code != Delivered)
            return code;
        const NameService service{samba, ConfiguredBroadcasts(samba)};
        const Resolution found =
            ResolveName(command.name, service, std::min(deadline, Started + LookupTime));
        if (!found.receiver) {
            report("the name " + command.name + " was not found on the network; " +
                   (found.why.empty() ? "check the name, and that the computer is on" : found.why));
            return NameNotFound;
        }
        // A name that turns out to be this computer's.
        if (local.hasAddress(found.receiver->address))
            return deliverLocally(local.everyone(), command.name);
        const Delivery delivery = deliver(samba, *found.receiver, message.parts, sender, deadline);
        if (delivery.code != Delivered) {
            report(delivery.reason);
            return delivery.code;
        }
        sent(command.name);
        return Delivered;
    }

    // Many receivers: delivered when at least one of them has it. This computer's own inboxes
    // first; the others each as soon as they are known.
    int delivered = 0;
    ExitCode last = Delivered;
    FanOut fanOut(samba, message.parts, sender, deadline);
    std::optional<ExitCode> network; // whether the message may go over the network, once asked
    int others = 0;
    const auto start = [&](Member member) {
        ++others;
        if (!network)
            network = viaNetwork();
        if (*network == Delivered)
            fanOut.start(std::move(member));
    };
    if (command.target == NetCommand::Users) {
        std::optional<std::vector<Member>> clients = connectedClients(samba, deadline);
        if (!clients) {
            report("no Samba server runs on this computer, so no users are connected to it; "
                   "/USERS sends to the clients of this computer's Samba server");
            return NameNotFound;
        }
        if (clients->empty()) {
            report("no users are connected to this computer's Samba server");
            return NameNotFound;
        }
        for (Member &member : *clients)
            start(std::move(member));
    } else {
        const std::string workgroup = command.name.empty() ? samba.workgroup : command.name;
        const bool here = AsciiLower(workgroup) == AsciiLower(samba.workgroup);
        if (here) {
            const ExitCode code =
                deliverLocally(local.everyone(), samba.netbiosName + " (this computer)");
            if (code == Delivered)
                ++delivered;
            else
                last = code;
        }
        NetbiosLookupEach(workgroup, WorkstationType, ConfiguredBroadcasts(samba),
                          within(deadline, GroupTime), [&](Ipv4 address) {
                              const std::string dotted = Ipv4Text(address);
                              if (!local.hasAddress(dotted))
                                  start({{dotted, {}, dotted, address}, false, {}});
                          });
        if (others == 0 && !here) {
            report("no computer of workgroup " + workgroup +
                   " answered; check the name, and that its computers are on");
            return NameNotFound;
        }
    }
    if (network && *network != Delivered)
        return delivered > 0 ? Delivered : *network;
    for (const Member &member : fanOut.finish()) {
        if (member.delivery.code == Delivered) {
            ++delivered;
            sent(member.receiver.describe());
        } else {
            last = member.delivery.code;
            report("not delivered: " + member.delivery.reason);
        }
    }
    return delivered > 0 ? Delivered : last;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that ends early must not end net
    const NetCommand command =
        ReadNetCommand(std::vector<std::string>(argv + 1, argv + argc), STDIN_FILENO);
    switch (command.kind) {
    case NetCommand::Help:
        std::fputs(SendUsage().c_str(), stdout);
        return Delivered;
    case NetCommand::Version: {
        // As called: net in Velumo's private folder, velumo-net on PATH.
        const std::string called = argc > 0 ? argv[0] : "net";
        std::printf("%s (Velumo) %s\n", called.substr(called.find_last_of('/') + 1).c_str(),
                    VELUMO_VERSION);
        return Delivered;
    }
    case NetCommand::Usage:
        std::fputs(SendUsage().c_str(), stdout);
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
        report("'" + command.subcommand +
               "' is not supported: this net only sends messages (net send, net help send)");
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
