// This computer's own addresses: where a message that claims to come from elsewhere may in truth
// come from one of its own users. Nothing but the C library, so that velumo-deliver, which Samba
// runs for every message, uses it as net does.
#pragma once

#include <netinet/in.h>
#include <string>
#include <vector>

// The address in its usual form ("198.18.0.5", "fe80::1"): an IPv4 address mapped into IPv6
// (::ffff:198.18.0.5) as the IPv4 one, a zone (%eth0) dropped. Empty when text is no address.
std::string CanonicalAddress(const std::string &text);

// The addresses of this computer's interfaces, read once.
class LocalAddresses
{
public:
    LocalAddresses();

    // Whether the address is this computer's: a loopback address (127.0.0.0/8, ::1) or one of
    // its interfaces', in any of its forms (an IPv4 address mapped into IPv6 too).
    bool contains(const std::string &address) const;

private:
    std::vector<in_addr> m_ipv4;
    std::vector<in6_addr> m_ipv6;
};
