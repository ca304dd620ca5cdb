/*
 * Works out the IPv4 networks this computer can broadcast to. ReadLocalInterfaces takes a snapshot
 * of the system's interfaces, and BroadcastNetworks derives the networks from it, using all the
 * interfaces or just those picked by a list of names, patterns, addresses and address/mask items.
 * Addresses and masks are kept in host byte order, so that masking and comparing are plain integer
 * arithmetic.
 */
#include "Interfaces.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

// The mask of a prefix length.
Ipv4 maskOf(int bits)
{
    // For 24 bits, 1 << 8 is 256, less one is 0xff, inverted 0xffffff00. Zero bits are handled
    // apart because shifting a 32-bit value by 32 is undefined.
    return bits <= 0 ? 0 : bits >= 32 ? 0xffffffffu : ~((Ipv4(1) << (32 - bits)) - 1);
}

// "24" or "255.255.255.0"; false for anything else, or a mask with holes.
bool parseMask(const std::string &text, Ipv4 *mask)
{
    if (!text.empty() && text.size() <= 2 &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const int bits = std::stoi(text);
        if (bits > 32)
            return false;
        *mask = maskOf(bits);
        return true;
    }
    Ipv4 dotted = 0;
    if (!ParseIpv4(text, &dotted) || (~dotted & (~dotted + 1)) != 0)
        return false;
    *mask = dotted;
    return true;
}

bool canBroadcast(const LocalInterface &interface)
{
    return interface.up && interface.broadcast && !interface.loopback;
}

} // namespace

bool ParseIpv4(const std::string &text, Ipv4 *address)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    *address = ntohl(parsed.s_addr);
    return true;
}

std::vector<LocalInterface> ReadLocalInterfaces()
{
    std::vector<LocalInterface> interfaces;
    ifaddrs *list = nullptr;
    // A failed read gives the same empty list as a computer without IPv4 addresses.
    if (::getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // An entry's address may be null, so that test comes before its family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_netmask)
            continue;
        LocalInterface interface;
        interface.name = entry->ifa_name ? entry->ifa_name : "";
        interface.address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        interface.netmask =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr);
        interface.up = entry->ifa_flags & IFF_UP;
        interface.loopback = entry->ifa_flags & IFF_LOOPBACK;
        interface.broadcast =
            (entry->ifa_flags & IFF_BROADCAST) && !(entry->ifa_flags & IFF_POINTOPOINT);
        interfaces.push_back(interface);
    }
    ::freeifaddrs(list);
    return interfaces;
}

std::vector<BroadcastNetwork> BroadcastNetworks(const std::vector<LocalInterface> &interfaces,
                                                const std::vector<std::string> &wanted)
{
    std::vector<BroadcastNetwork> networks;
    const auto add = [&networks](const LocalInterface &interface, Ipv4 netmask) {
        if (!canBroadcast(interface) || netmask == 0 || (~netmask) < 2) // /31, /32
            return;
        const Ipv4 broadcast = (interface.address & netmask) | ~netmask;
        // Two addresses in one network would reach the same computers twice; the first one found
        // stands for it.
        if (std::none_of(networks.begin(), networks.end(), [&](const BroadcastNetwork &known) {
                return known.broadcast == broadcast;
            }))
            networks.push_back({interface.name, interface.address, netmask, broadcast});
    };
    if (wanted.empty()) {
        for (const LocalInterface &interface : interfaces)
            add(interface, interface.netmask);
        return networks;
    }
    for (const std::string &item : wanted) {
        const std::string token = item.substr(0, item.find(';'));
        const size_t slash = token.find('/');
        Ipv4 address = 0;
        // Without a slash, npos makes substr take the whole token.
        if (!ParseIpv4(token.substr(0, slash), &address)) {
            // An interface name, or a pattern of names.
            for (const LocalInterface &interface : interfaces) {
                if (::fnmatch(token.c_str(), interface.name.c_str(), 0) == 0)
                    add(interface, interface.netmask);
            }
            continue;
        }
        if (slash == std::string::npos) {
            // An address of this computer's: its interface as it is.
            for (const LocalInterface &interface : interfaces) {
                if (interface.address == address)
                    add(interface, interface.netmask);
            }
            continue;
        }
        Ipv4 netmask = 0;
        // An unreadable mask drops this item alone.
        if (!parseMask(token.substr(slash + 1), &netmask))
            continue;
        // This computer's address with a mask of the user's; else a network, and every
        // address of this computer's in it.
        const auto exact =
            std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const LocalInterface &i) { return i.address == address; });
        if (exact != interfaces.end()) {
            add(*exact, netmask);
            continue;
        }
        for (const LocalInterface &interface : interfaces) {
            if ((interface.address & netmask) == (address & netmask))
                add(interface, netmask);
        }
    }
    // Items that match nothing leave this empty, with no falling back to all the interfaces.
    return networks;
}
