// net: the NET SEND command for Linux. Sends short messages over the WinPopup messaging of SMB,
// which Windows' Messenger service and Samba's message command receive; smbclient -M carries
// them. Exit code 0 means the message was delivered; anything else, with one line on stderr,
// that it was not. It needs nothing but the C++ library and Samba's smbclient, and starts in a
// millisecond.
#include "Inbox.h"
#include "NetBios.h"
#include "NetSend.h"
#include "SambaConfig.h"
#include "velumo_config.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

enum ExitCode {
    Delivered = 0,
    BadUsage = 1,
    NotSupported = 2,
    NameNotFound = 3,
    NotReachable = 4,
    Refused = 5,
    TooLong = 6,
    ToolMissing = 7,
    LocalFailure = 8,
};

// A message may go as this many messages at most; beyond, it is too long to send.
constexpr size_t MaxParts = 16;
// Every receiver gets its message, or an answer why not, within this time.
constexpr Milliseconds DeliveryTime{10000};
constexpr Milliseconds LookupTime{1500};
constexpr Milliseconds GroupTime{1000};

// The earlier of the deadline and bound from now.
Deadline within(Deadline deadline, Milliseconds bound)
{
    return std::min(deadline, Clock::now() + bound);
}

void fail(const std::string &line)
{
    std::fprintf(stderr, "net: %s\n", line.c_str());
}

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

std::string findExecutable(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate =
            (end > start ? directories.substr(start, end - start) : ".") + '/' + name;
        struct stat info
        {
        };
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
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
    samba.smbclient = findExecutable("smbclient");
    samba.smbstatus = findExecutable("smbstatus");
    return samba;
}

struct Outcome
{
    bool finished = false; // false: it ran out of time and was stopped
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program with input on its standard input, until it ends or the deadline passes.
Outcome runTool(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &input, Deadline deadline)
{
    Outcome outcome;
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return outcome;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return outcome;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (child < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return outcome;
    }
    // The input is a message: far less than a pipe holds.
    for (size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::close(in[1]);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{out[0], POLLIN, 0};
        if (::poll(&readable, 1, int(left.count())) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) {
            outcome.finished = true; // the output ends with the program
            break;
        }
        outcome.output.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    if (!outcome.finished)
        ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Receiver
{
    std::string label;      // as the user named it, for messages
    std::string calledName; // the NetBIOS name the message is addressed to
    std::string address;    // as text, for smbclient
    std::optional<Ipv4> ipv4;

    std::string describe() const { return label == address ? label : label + " (" + address + ")"; }
};

// The messaging names (<03>, not group names) registered at address.
std::vector<std::string> messagingNames(const Receiver &receiver, Deadline deadline)
{
    std::vector<std::string> names;
    if (!receiver.ipv4)
        return names;
    for (const NetbiosNameEntry &entry :
         NetbiosNodeStatus(*receiver.ipv4, within(deadline, LookupTime))) {
        if (entry.type == MessengerType && !entry.group &&
            std::find(names.begin(), names.end(), entry.name) == names.end())
            names.push_back(entry.name);
    }
    return names;
}

// An address from the system's resolver, IPv4 first.
std::optional<Receiver> systemLookup(const std::string &name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0)
        return std::nullopt;
    std::optional<Receiver> result;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        Receiver receiver;
        if (entry->ai_family == AF_INET) {
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            receiver.ipv4 = ntohl(address->sin_addr.s_addr);
        } else if (entry->ai_family == AF_INET6) {
            const auto *address = reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr);
            ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        receiver.address = text;
        if (!result || (receiver.ipv4 && !result->ipv4))
            result = receiver;
    }
    ::freeaddrinfo(found);
    return result;
}

// Finds where name is: an address as it is; a NetBIOS messaging name by NetBIOS; anything else
// through the system's resolver (DNS, /etc/hosts, mDNS). Resolved afresh on every send.
std::optional<Receiver> resolve(const std::string &name, Deadline deadline)
{
    Receiver receiver;
    in_addr ipv4{};
    in6_addr ipv6{};
    const bool literal = ::inet_pton(AF_INET, name.c_str(), &ipv4) == 1 ||
                         ::inet_pton(AF_INET6, name.c_str(), &ipv6) == 1;
    if (literal) {
        receiver.address = name;
        if (::inet_pton(AF_INET, name.c_str(), &ipv4) == 1)
            receiver.ipv4 = ntohl(ipv4.s_addr);
    } else {
        const bool netbios = name.size() <= 15 && name.find('.') == std::string::npos;
        const std::vector<Ipv4> found =
            netbios ? NetbiosLookup(name, MessengerType, false, within(deadline, LookupTime))
                    : std::vector<Ipv4>{};
        if (!found.empty()) {
            receiver.label = name;
            receiver.ipv4 = found.front();
            receiver.address = Ipv4Text(found.front());
            receiver.calledName = NetbiosName(name);
            return receiver;
        }
        const std::optional<Receiver> resolved = systemLookup(name);
        if (!resolved)
            return std::nullopt;
        receiver = *resolved;
    }
    receiver.label = name;
    // Found by address: the receiver's own messaging name, if it tells it.
    const std::vector<std::string> names = messagingNames(receiver, deadline);
    receiver.calledName = !names.empty() ? NetbiosName(names.front())
                          : literal      ? "*SMBSERVER"
                                         : NetbiosName(name.substr(0, name.find('.')));
    return receiver;
}

// The first NT_STATUS_... code in the text, after marker if one is given.
std::string statusIn(const std::string &text, const std::string &marker = {})
{
    const size_t from = marker.empty() ? 0 : text.find(marker);
    if (from == std::string::npos)
        return {};
    const size_t at = text.find("NT_STATUS_", from);
    if (at == std::string::npos)
        return {};
    size_t end = at;
    while (end < text.size() && (std::isalnum(uint8_t(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(at, end - at);
}

struct Delivery
{
    ExitCode code = Delivered;
    std::string reason; // what went wrong, and what to do about it
};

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
    const Outcome outcome = runTool(samba.smbclient, arguments, bytes, deadline);
    const std::string refusal = statusIn(outcome.output, "cli_message returned");
    if (!outcome.finished)
        return {NotReachable, receiver.describe() +
                                  " did not answer in time; check that it is on and on this "
                                  "network"};
    if (!refusal.empty()) // smbclient ends well even then; the status tells it was refused
        return {Refused, receiver.describe() + " does not accept messages (" + refusal +
                             "); its Messenger service, or Samba's message command and SMB1, "
                             "must be on"};
    if (outcome.output.find("NT_STATUS_CONNECTION_REFUSED") != std::string::npos)
        return {NotReachable, "nothing receives messages at " + receiver.describe() +
                                  ", port 139; it must run the Messenger service or Samba"};
    if (outcome.exitCode != 0) {
        const std::string status = statusIn(outcome.output);
        return {NotReachable, receiver.describe() + " cannot be reached (" +
                                  (status.empty() ? trimmed(outcome.output) : status) +
                                  "); check that it is on and on this network"};
    }
    return {};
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

// Every messaging name of the computers of a workgroup or domain.
std::vector<Receiver> workgroupMembers(const std::string &workgroup)
{
    std::vector<Receiver> receivers;
    // A group's members all answer; they are collected for a while.
    for (const Ipv4 address :
         NetbiosLookup(workgroup, WorkstationType, true, Clock::now() + GroupTime)) {
        Receiver computer{Ipv4Text(address), {}, Ipv4Text(address), address};
        for (const std::string &name : messagingNames(computer, Clock::now() + LookupTime))
            receivers.push_back({name, NetbiosName(name), computer.address, address});
    }
    return receivers;
}

bool sambaServerRuns(const Samba &samba)
{
    std::ifstream file(samba.pidDirectory + "/smbd.pid");
    long pid = 0;
    return file >> pid && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The clients connected to this computer's Samba server, by address; nothing when it has none.
std::optional<std::vector<Receiver>> connectedClients(const Samba &samba)
{
    if (samba.smbstatus.empty() || !sambaServerRuns(samba))
        return std::nullopt;
    std::vector<std::string> arguments = samba.configArguments();
    arguments.push_back("-b");
    const Outcome status = runTool(samba.smbstatus, arguments, {}, Clock::now() + LookupTime);
    if (!status.finished || status.exitCode != 0)
        return std::nullopt;
    std::vector<Receiver> receivers;
    for (size_t at = status.output.find("ipv4:"); at != std::string::npos;
         at = status.output.find("ipv4:", at + 5)) {
        const size_t end = status.output.find_first_not_of("0123456789.", at + 5);
        const std::string ip = status.output.substr(at + 5, end - at - 5);
        in_addr parsed{};
        if (::inet_pton(AF_INET, ip.c_str(), &parsed) != 1 ||
            std::any_of(receivers.begin(), receivers.end(),
                        [&](const Receiver &r) { return r.address == ip; }))
            continue;
        Receiver receiver{ip, "*SMBSERVER", ip, ntohl(parsed.s_addr)};
        const std::vector<std::string> names = messagingNames(receiver, Clock::now() + LookupTime);
        if (!names.empty())
            receiver.calledName = NetbiosName(names.front());
        receivers.push_back(receiver);
    }
    return receivers;
}

// --- Delivery on this computer ------------------------------------------------------------------

// The addresses of this computer's interfaces, read once.
class LocalAddresses
{
public:
    LocalAddresses()
    {
        ifaddrs *interfaces = nullptr;
        if (::getifaddrs(&interfaces) != 0)
            return;
        for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
            if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
                m_ipv4.push_back(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr);
            else if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6)
                m_ipv6.push_back(
                    reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr);
        }
        ::freeifaddrs(interfaces);
    }

    // Whether the address is a loopback address or one of this computer's.
    bool contains(const std::string &address) const
    {
        in_addr ipv4{};
        in6_addr ipv6{};
        if (::inet_pton(AF_INET, address.c_str(), &ipv4) == 1)
            return (ntohl(ipv4.s_addr) >> 24) == 127 ||
                   std::any_of(m_ipv4.begin(), m_ipv4.end(),
                               [&](const in_addr &own) { return own.s_addr == ipv4.s_addr; });
        if (::inet_pton(AF_INET6, address.c_str(), &ipv6) == 1)
            return IN6_IS_ADDR_LOOPBACK(&ipv6) ||
                   std::any_of(m_ipv6.begin(), m_ipv6.end(), [&](const in6_addr &own) {
                       return std::memcmp(&own, &ipv6, sizeof ipv6) == 0;
                   });
        return false;
    }

private:
    std::vector<in_addr> m_ipv4;
    std::vector<in6_addr> m_ipv6;
};

// Messages to this computer, or to one of its users, go straight into the inboxes of its
// receiving users (Inbox.h), without Samba: to a user's inbox in the spool, and to the sender's
// own private inbox for a message to themselves.
class ThisComputer
{
public:
    // Where a message goes: the receiving users' inboxes, and the sender's own.
    struct Target
    {
        std::vector<std::string> users;
        bool self = false;
        std::string receiver; // as the messenger shows it
    };

    explicit ThisComputer(const Samba &samba)
        : m_samba(samba), m_spool(InboxSpoolDir()), m_users(InboxReceivingUsers(m_spool))
    {
        const passwd *user = ::getpwuid(::getuid());
        m_self = user ? user->pw_name : std::to_string(::getuid());
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        m_hostName = AsciiLower(host);
    }

    // Whether the address is one of this computer's.
    bool hasAddress(const std::string &address) const { return m_addresses.contains(address); }

    // Every receiving user, and the sender.
    Target everyone() const
    {
        Target target{{}, true, m_samba.netbiosName};
        for (const std::string &user : m_users) {
            if (user != m_self)
                target.users.push_back(user);
        }
        return target;
    }

    // The target when name is this computer or one of its receiving users (or the sender).
    std::optional<Target> find(const std::string &name) const
    {
        const std::string lower = AsciiLower(name);
        if (lower == AsciiLower(m_self))
            return Target{{}, true, m_self};
        for (const std::string &user : m_users) {
            if (AsciiLower(user) == lower)
                return Target{{user}, false, user};
        }
        bool computer = lower == AsciiLower(m_samba.netbiosName) || lower == m_hostName ||
                        lower == m_hostName.substr(0, m_hostName.find('.')) ||
                        lower == "localhost" || lower == "localhost.localdomain" ||
                        m_addresses.contains(name);
        for (const std::string &alias : m_samba.netbiosAliases)
            computer = computer || lower == AsciiLower(alias);
        if (!computer)
            return std::nullopt;
        return everyone();
    }

    // Drops the message into the target's inboxes; says where it went, one line each. Returns
    // how many took it.
    int deliver(const Target &target, const std::string &text, const std::string &label) const
    {
        InboxMessage message;
        message.sender = m_self;
        message.computer = m_samba.netbiosName;
        message.receiver = target.receiver;
        message.time = std::chrono::system_clock::now();
        message.text = text;
        int delivered = 0;
        std::vector<std::pair<std::string, std::string>> inboxes; // whose, folder
        if (target.self)
            inboxes.emplace_back(m_self, privateInbox());
        for (const std::string &user : target.users)
            inboxes.emplace_back(user, InboxUserDir(m_spool, user));
        for (const auto &[user, folder] : inboxes) {
            std::string error;
            if (!folder.empty() && !InboxDrop(folder, message, &error).empty()) {
                ++delivered;
                continue;
            }
            fail("not delivered to " + user + " on this computer: " +
                 (folder.empty() ? std::string("there is no home folder for the messenger")
                                 : error));
        }
        if (delivered > 0)
            std::printf("The message was sent to %s.\n", label.c_str());
        return delivered;
    }

private:
    // The sender's private inbox, made when the messenger has not made it yet.
    static std::string privateInbox()
    {
        const std::string folder = InboxPrivateDir();
        if (folder.empty())
            return {};
        // Velumo's folder and the inbox are private; the folders above them as any of the
        // user's.
        const std::string velumo = folder.substr(0, folder.rfind('/'));
        for (size_t at = folder.find('/', 1); at < velumo.size(); at = folder.find('/', at + 1))
            ::mkdir(folder.substr(0, at).c_str(), 0755);
        ::mkdir(velumo.c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        return folder;
    }

    const Samba &m_samba;
    std::string m_spool;
    std::vector<std::string> m_users;
    std::string m_self;
    std::string m_hostName;
    LocalAddresses m_addresses;
};

int send(const NetCommand &command)
{
    const Samba samba = readSamba();
    const DosCodePage codePage(samba.dosCharset);
    if (!codePage.isValid()) {
        fail("the code page " + samba.dosCharset +
             " (dos charset) is not known here; set a DOS "
             "code page such as CP850 in " +
             samba.configFile);
        return BadUsage;
    }

    // Lines end in a line feed on the way; smbclient makes each a CR LF again.
    std::string text;
    for (size_t i = 0; i < command.message.size(); ++i) {
        if (!(command.message[i] == '\r' && i + 1 < command.message.size() &&
              command.message[i + 1] == '\n'))
            text += command.message[i];
    }
    const std::vector<std::string> pieces = SplitMessage(text, codePage);
    if (pieces.size() > MaxParts) {
        fail("the message is too long: it would go as " + std::to_string(pieces.size()) +
             " messages, at most " + std::to_string(MaxParts) + " are sent; shorten it");
        return TooLong;
    }
    std::vector<std::string> parts;
    int replaced = 0;
    for (const std::string &piece : pieces) {
        int here = 0;
        parts.push_back(codePage.encode(piece, &here));
        replaced += here;
    }
    // Only what goes over the network is cut to the code page; this computer takes it whole.
    auto viaNetwork = [&, warned = false]() mutable {
        if (samba.smbclient.empty()) {
            fail("smbclient was not found; install the smbclient package");
            return false;
        }
        if (replaced > 0 && !warned)
            fail("warning: " + std::to_string(replaced) + " character(s) cannot be written in " +
                 samba.dosCharset + " and go as '?'");
        warned = true;
        return true;
    };

    const passwd *user = ::getpwuid(::getuid());
    const std::string sender = SenderName(user ? user->pw_name : "");
    const ThisComputer local(samba);
    const auto deliverLocally = [&](const ThisComputer::Target &target, const std::string &label) {
        if (local.deliver(target, text, label) > 0)
            return Delivered;
        fail("the message could not be handed to the messenger on this computer");
        return LocalFailure;
    };

    if (command.target == NetCommand::Name) {
        if (const std::optional<ThisComputer::Target> target = local.find(command.name))
            return deliverLocally(*target, command.name);
        if (!viaNetwork())
            return ToolMissing;
        const Deadline deadline = Clock::now() + DeliveryTime;
        const std::optional<Receiver> receiver = resolve(command.name, deadline);
        if (!receiver) {
            fail("the name " + command.name +
                 " was not found on the network; check the name, and that the computer is on");
            return NameNotFound;
        }
        // A name that turns out to be this computer's.
        if (local.hasAddress(receiver->address))
            return deliverLocally(local.everyone(), command.name);
        const Delivery delivery = deliver(samba, *receiver, parts, sender, deadline);
        if (delivery.code != Delivered) {
            fail(delivery.reason);
            return delivery.code;
        }
        std::printf("The message was sent to %s.\n", command.name.c_str());
        return Delivered;
    }

    // Many receivers: delivered when at least one of them has it.
    std::vector<Receiver> receivers;
    bool here = false; // this computer is one of them
    if (command.target == NetCommand::Users) {
        const std::optional<std::vector<Receiver>> clients = connectedClients(samba);
        if (!clients) {
            fail("no Samba server runs on this computer, so no users are connected to it; "
                 "/USERS sends to the clients of this computer's Samba server");
            return NameNotFound;
        }
        receivers = *clients;
        if (receivers.empty()) {
            fail("no users are connected to this computer's Samba server");
            return NameNotFound;
        }
    } else {
        const std::string workgroup = command.name.empty() ? samba.workgroup : command.name;
        here = AsciiLower(workgroup) == AsciiLower(samba.workgroup);
        for (Receiver &receiver : workgroupMembers(workgroup)) {
            if (!local.hasAddress(receiver.address))
                receivers.push_back(std::move(receiver));
        }
        if (receivers.empty() && !here) {
            fail("no computer of workgroup " + workgroup +
                 " answered; check the name, and that its computers are on");
            return NameNotFound;
        }
    }
    int delivered = 0;
    ExitCode last = Delivered;
    if (here) {
        const ExitCode code =
            deliverLocally(local.everyone(), samba.netbiosName + " (this computer)");
        if (code == Delivered)
            ++delivered;
        else
            last = code;
    }
    if (!receivers.empty() && !viaNetwork())
        return delivered > 0 ? Delivered : ToolMissing;
    for (const Receiver &receiver : receivers) {
        const Delivery delivery =
            deliver(samba, receiver, parts, sender, Clock::now() + DeliveryTime);
        if (delivery.code == Delivered) {
            ++delivered;
            std::printf("The message was sent to %s.\n", receiver.describe().c_str());
        } else {
            last = delivery.code;
            fail("not delivered: " + delivery.reason);
        }
    }
    return delivered > 0 ? Delivered : last;
}

} // namespace

int main(int argc, char *argv[])
{
    std::signal(SIGPIPE, SIG_IGN); // a tool that ends early must not end net
    const NetCommand command = ParseNetCommand(std::vector<std::string>(argv + 1, argv + argc));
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
    case NetCommand::Unsupported:
        fail("'" + command.subcommand +
             "' is not supported: this net only sends messages (net send, net help send)");
        return NotSupported;
    case NetCommand::Send:
        break;
    }
    return send(command);
}
