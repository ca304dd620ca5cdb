/*
 * Parses an IP address from text to binary in one place, so that different spellings of an address
 * compare equal. CanonicalAddress prints the parsed form back, and contains looks it up in the
 * lists that the constructor fills from getifaddrs. Those lists are a snapshot: an object does not
 * see an address the computer gains later.
 */
#include "LocalAddresses.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>

namespace {

// An address parsed: IPv4 (an IPv4-mapped IPv6 address included), or IPv6.
struct Parsed
{
    bool ok = false;
    bool ipv4 = false;
    in_addr v4{};
    in6_addr v6{};
};

Parsed parse(const std::string &text)
{
    Parsed parsed;
    if (::inet_pton(AF_INET, text.c_str(), &parsed.v4) == 1) {
        parsed.ok = parsed.ipv4 = true;
        return parsed;
    }
    // A zone says through which interface a link-local address is reached; it is no part of
    // the address.
    const std::string address = text.substr(0, text.find('%'));
    if (address.empty() || ::inet_pton(AF_INET6, address.c_str(), &parsed.v6) != 1)
        return parsed;
    parsed.ok = true;
    if (IN6_IS_ADDR_V4MAPPED(&parsed.v6)) {
        parsed.ipv4 = true;
        // The last 4 of the 16 bytes are the IPv4 address, in network order as in_addr keeps it.
        std::memcpy(&parsed.v4, parsed.v6.s6_addr + 12, sizeof parsed.v4);
    }
    return parsed;
}

} // namespace

std::string CanonicalAddress(const std::string &text)
{
    const Parsed parsed = parse(text);
    if (!parsed.ok)
        return {};
    char buffer[INET6_ADDRSTRLEN] = {};
    if (parsed.ipv4)
        ::inet_ntop(AF_INET, &parsed.v4, buffer, sizeof buffer);
    else
        ::inet_ntop(AF_INET6, &parsed.v6, buffer, sizeof buffer);
    return buffer;
}

LocalAddresses::LocalAddresses()
{
    ifaddrs *interfaces = nullptr;
    // The lists then stay empty, and contains knows only the loopback addresses.
    if (::getifaddrs(&interfaces) != 0)
        return;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        // An interface entry may have no address at all, so the pointer is checked before the
        // family.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            m_ipv4.push_back(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr);
        else if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6)
            m_ipv6.push_back(reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr);
    }
    ::freeifaddrs(interfaces);
}

bool LocalAddresses::contains(const std::string &address) const
{
    const Parsed parsed = parse(address);
    if (!parsed.ok)
        return false;
    if (parsed.ipv4)
        return (ntohl(parsed.v4.s_addr) >> 24) == 127 ||
               std::any_of(m_ipv4.begin(), m_ipv4.end(),
                           [&](const in_addr &own) { return own.s_addr == parsed.v4.s_addr; });
    return IN6_IS_ADDR_LOOPBACK(&parsed.v6) ||
           std::any_of(m_ipv6.begin(), m_ipv6.end(), [&](const in6_addr &own) {
               return std::memcmp(&own, &parsed.v6, sizeof parsed.v6) == 0;
           });
}
