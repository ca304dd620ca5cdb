// This computer's IPv4 networks, and the ones NetBIOS broadcasts go to.
#pragma once

#include "NetBios.h"

#include <string>
#include <vector>

struct LocalInterface
{
    std::string name; // eth0
    Ipv4 address = 0;
    Ipv4 netmask = 0;
    bool up = false;
    bool loopback = false;
    bool broadcast = false; // the link can broadcast (not a point-to-point link)
};

// The IPv4 addresses of this computer's interfaces, as the system lists them.
std::vector<LocalInterface> ReadLocalInterfaces();

struct BroadcastNetwork
{
    std::string interface;
    Ipv4 address = 0; // this computer's address in the network
    Ipv4 netmask = 0;
    Ipv4 broadcast = 0;
};

// The networks broadcasts go to, as Samba chooses them: from every interface that is up and can
// broadcast, or from the ones "interfaces" names (a name, wildcards allowed, an address, or an
// address or network with a mask as /bits or dotted; ";options" after one are ignored). The
// broadcast address comes from the address and its mask, (address & mask) | ~mask, whatever
// the interface reports (an address added without "brd" reports its own address). /31 and /32
// networks have none, loopback interfaces are never broadcast on, and each broadcast address
// is listed once.
std::vector<BroadcastNetwork> BroadcastNetworks(const std::vector<LocalInterface> &interfaces,
                                                const std::vector<std::string> &wanted);

// "198.18.2.10" as an address; false for anything else.
bool ParseIpv4(const std::string &text, Ipv4 *address);
