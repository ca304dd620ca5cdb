// A firewall that keeps Samba's ports closed, as far as it can be seen: ufw when it is active,
// else an nftables chain on the input hook for IPv4 (NetBIOS has no IPv6) that drops or rejects
// what no rule before lets in. Samba answers the names on UDP ports 137 and 138 and takes the
// messages on TCP port 139.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Firewall
{
    std::string what;
    std::vector<std::string> commands; // that open the ports
};

std::optional<Firewall> ActiveFirewall();

// What the administrator is told of the firewall: that it is there, the ports, and the commands
// that open them, line by line.
std::vector<std::string> FirewallAdvice(const Firewall &firewall);
