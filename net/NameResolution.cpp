#include "NameResolution.h"

#include "Interfaces.h"
#include "SambaNames.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <netdb.h>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// How long each way of asking may take, within the deadline of the whole lookup.
constexpr Milliseconds BroadcastTime{1500};
constexpr Milliseconds WinsTime{1500};
constexpr Milliseconds NodeStatusTime{1500};

Receiver byNetbios(const std::string &name, Ipv4 address)
{
    return {name, NetbiosName(name), Ipv4Text(address), address};
}

// An asynchronous lookup by the system's resolver, so that an unresponsive DNS server cannot
// hold net beyond its deadline. What the resolver still works on when the deadline passes is
// left to it: net ends soon after.
class HostLookup
{
public:
    explicit HostLookup(const std::string &name) : m_name(name)
    {
        m_hints.ai_family = AF_UNSPEC;
        m_hints.ai_socktype = SOCK_STREAM;
        m_request.ar_name = m_name.c_str();
        m_request.ar_request = &m_hints;
        gaicb *list[] = {&m_request};
        const int started = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
        if (started == EAI_SYSTEM)
            ThrowLocalFault("starting a host name lookup", errno);
        if (started != 0)
            throw LocalFault(std::string("starting a host name lookup: ") +
                             ::gai_strerror(started));
    }

    ~HostLookup()
    {
        if (::gai_error(&m_request) == 0 && m_request.ar_result)
            ::freeaddrinfo(m_request.ar_result);
    }

    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Waits for the answer until the deadline; false when there is none by then.
    bool wait(Deadline deadline)
    {
        gaicb *list[] = {&m_request};
        for (;;) {
            const int state = ::gai_error(&m_request);
            if (state != EAI_INPROGRESS) {
                m_error = state;
                return true;
            }
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero())
                return false;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec timeout{
                time_t(seconds.count()),
                long(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
            ::gai_suspend(list, 1, &timeout);
        }
    }

    int error() const { return m_error; }

    // The address found, IPv4 first.
    std::optional<Receiver> found(const std::string &label) const
    {
        if (m_error != 0)
            return std::nullopt;
        std::optional<Receiver> result;
        for (const addrinfo *entry = m_request.ar_result; entry; entry = entry->ai_next) {
            char text[INET6_ADDRSTRLEN] = {};
            Receiver receiver{label, {}, {}, std::nullopt};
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
        return result;
    }

    // A lookup the resolver still works on keeps its request: it is not freed under it.
    static void abandon(HostLookup *lookup)
    {
        gaicb *request = &lookup->m_request;
        if (::gai_cancel(request) == EAI_NOTCANCELED)
            return; // left to the resolver until net ends
        delete lookup;
    }

private:
    std::string m_name;
    addrinfo m_hints{};
    gaicb m_request{};
    int m_error = EAI_INPROGRESS;
};

// Whether the system's resolver asks mDNS (nss-mdns in /etc/nsswitch.conf).
bool resolverDoesMdns()
{
    std::ifstream file("/etc/nsswitch.conf");
    std::string line;
    while (std::getline(file, line)) {
        const std::string trimmed =
            line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        if (trimmed.rfind("hosts:", 0) == 0)
            return trimmed.substr(0, trimmed.find('#')).find("mdns") != std::string::npos;
    }
    return false;
}

bool endsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A name found by the system's resolver: the messaging name its computer has, the name as
// given when it is one of them.
Receiver completed(Receiver receiver, const std::string &name, bool literal, Deadline deadline)
{
    const std::vector<std::string> names =
        receiver.ipv4 ? MessagingNames(*receiver.ipv4, Within(deadline, NodeStatusTime))
                      : std::vector<std::string>{};
    const std::string asGiven = NetbiosName(name.substr(0, name.find('.')));
    if (std::find(names.begin(), names.end(), asGiven) != names.end() && !literal)
        receiver.calledName = asGiven;
    else if (!names.empty())
        receiver.calledName = NetbiosName(names.front());
    else
        receiver.calledName = literal ? "*SMBSERVER" : asGiven;
    return receiver;
}

} // namespace

bool IsNetbiosName(const std::string &name)
{
    return !name.empty() && name.size() <= 15 && name.find('.') == std::string::npos;
}

std::vector<LmhostsEntry> ParseLmhosts(std::istream &text)
{
    std::vector<LmhostsEntry> entries;
    std::string line;
    while (std::getline(text, line)) {
        std::istringstream fields(line);
        std::string address;
        if (!(fields >> address) || address.front() == '#')
            continue;
        fields >> std::ws;
        std::string name;
        if (fields.peek() == '"') {
            fields.get();
            std::getline(fields, name, '"');
        } else {
            fields >> name;
        }
        LmhostsEntry entry;
        if (name.empty() || name.front() == '#' || !ParseIpv4(address, &entry.address))
            continue;
        // NAME#1B: the type, in hexadecimal.
        const size_t hash = name.find('#');
        if (hash != std::string::npos) {
            const std::string type = name.substr(hash + 1);
            if (type.empty() || type.size() > 2 ||
                type.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                continue;
            entry.type = std::stoi(type, nullptr, 16);
            name.resize(hash);
        }
        entry.name = name;
        entries.push_back(entry);
    }
    return entries;
}

std::optional<Ipv4> LmhostsLookup(const std::vector<LmhostsEntry> &entries, const std::string &name,
                                  uint8_t type)
{
    for (const LmhostsEntry &entry : entries) {
        if ((entry.type < 0 || entry.type == type) && AsciiLower(entry.name) == AsciiLower(name))
            return entry.address;
    }
    return std::nullopt;
}

std::vector<BroadcastTarget> ConfiguredBroadcasts(const SambaConfig &samba)
{
    std::vector<BroadcastTarget> targets;
    for (const BroadcastNetwork &network :
         BroadcastNetworks(ReadLocalInterfaces(), samba.interfaces)) {
        // Bound to its interfaces, a query goes from the interface's own address.
        targets.push_back({network.broadcast, samba.bindInterfacesOnly && !samba.interfaces.empty()
                                                  ? network.address
                                                  : 0});
    }
    return targets;
}

std::vector<std::string> MessagingNames(Ipv4 address, Deadline deadline)
{
    return MessagingNamesIn(NetbiosNodeStatus(address, deadline));
}

std::vector<std::string> MessagingNamesIn(const std::vector<NetbiosNameEntry> &entries)
{
    std::vector<std::string> names;
    for (const NetbiosNameEntry &entry : entries) {
        if (entry.type == MessengerType && !entry.group &&
            std::find(names.begin(), names.end(), entry.name) == names.end())
            names.push_back(entry.name);
    }
    return names;
}

Resolution ResolveName(const std::string &name, const NameService &service, Deadline deadline)
{
    Ipv4 ipv4 = 0;
    in6_addr ipv6{};
    if (ParseIpv4(name, &ipv4))
        return {completed({name, {}, name, ipv4}, name, true, deadline), {}};
    if (::inet_pton(AF_INET6, name.c_str(), &ipv6) == 1)
        return {completed({name, {}, name, std::nullopt}, name, true, deadline), {}};

    const bool netbios = IsNetbiosName(name);
    std::vector<std::string> winsServers = service.samba.winsServers;
    if (winsServers.empty() && service.samba.winsSupport)
        winsServers.push_back("127.0.0.1"); // this computer is the WINS server
    // Samba does not ask the system's resolver for a messaging name (NAME<03>): a NetBIOS name
    // goes to lmhosts, WINS and broadcast in their order, and to the resolver (/etc/hosts,
    // DNS) only when they have not found it, and when "host" is in the order. Any other name
    // goes to the resolver alone.
    std::vector<std::string> order;
    bool host = false;
    for (const std::string &method : service.samba.nameResolveOrder) {
        if (method == "host")
            host = true;
        else if (netbios)
            order.push_back(method);
    }
    if (host)
        order.push_back("host");
    // The time the methods after one may take: a slow one before them must leave it to them.
    const auto timeAfter = [&](size_t index) {
        Clock::duration total{};
        for (size_t i = index + 1; i < order.size() && netbios; ++i) {
            if (order[i] == "bcast" && !service.broadcasts.empty())
                total += BroadcastTime;
            else if (order[i] == "wins")
                total += WinsTime * winsServers.size();
        }
        return total;
    };
    std::string why;
    for (size_t index = 0; index < order.size(); ++index) {
        const std::string &method = order[index];
        if (Clock::now() >= deadline)
            break;
        if (method == "lmhosts" && netbios) {
            std::ifstream file(service.lmhosts);
            const std::vector<LmhostsEntry> entries = ParseLmhosts(file);
            if (const std::optional<Ipv4> found = LmhostsLookup(entries, name, MessengerType))
                return {byNetbios(name, *found), {}};
        } else if (method == "wins" && netbios) {
            for (const std::string &server : winsServers) {
                Ipv4 address = 0;
                if (!ParseIpv4(server, &address))
                    continue;
                const WinsAnswer answer =
                    NetbiosWinsQuery(name, MessengerType, address, Within(deadline, WinsTime));
                if (!answer.addresses.empty())
                    return {byNetbios(name, answer.addresses.front()), {}};
                if (answer.answered)
                    break; // the WINS servers after the first that answers stand in for it
            }
        } else if (method == "host") {
            auto *lookup = new HostLookup(name);
            if (!lookup->wait(std::max(Clock::now(), deadline - timeAfter(index)))) {
                HostLookup::abandon(lookup);
                why = "the system's resolver (DNS) did not answer in time; check the name "
                      "servers in /etc/resolv.conf";
                continue;
            }
            const std::optional<Receiver> found = lookup->found(name);
            delete lookup;
            if (found)
                return {completed(*found, name, false, deadline), {}};
        } else if (method == "bcast" && netbios) {
            const std::vector<Ipv4> found = NetbiosLookup(
                name, MessengerType, false, service.broadcasts, Within(deadline, BroadcastTime));
            if (!found.empty())
                return {byNetbios(name, found.front()), {}};
        }
    }
    const std::string lower = AsciiLower(name);
    if ((endsWith(lower, ".local") || endsWith(lower, ".local.")) && !resolverDoesMdns())
        why = "names in .local are found by mDNS (multicast DNS), which this computer's "
              "resolver does not ask; install libnss-mdns";
    return {std::nullopt, why};
}
