// NetBIOS name service (RFC 1001/1002) over UDP port 137: finding a name's addresses by
// broadcast, and asking an address for the names it has. Done here rather than by running
// nmblookup: a query is one datagram, and its answer comes within milliseconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Deadline = std::chrono::steady_clock::time_point;

inline constexpr uint8_t MessengerType = 0x03; // NAME<03>: where messages go
inline constexpr uint8_t WorkstationType = 0x00;

// An IPv4 address, in host byte order.
using Ipv4 = uint32_t;
std::string Ipv4Text(Ipv4 address);

// The name in the encoded form a query carries (length, 32 letters, end of name).
std::string EncodeNetbiosName(const std::string &name, uint8_t type, char padding = ' ');

// The addresses that answer a broadcast query for NAME<type>. A unique name stops at the first
// answer; a group name collects the answers that come until the deadline.
std::vector<Ipv4> NetbiosLookup(const std::string &name, uint8_t type, bool group,
                                Deadline deadline);

struct NetbiosNameEntry
{
    std::string name;
    uint8_t type = 0;
    bool group = false;
};

// The names registered at an address (a node status query); empty when it does not answer.
std::vector<NetbiosNameEntry> NetbiosNodeStatus(Ipv4 address, Deadline deadline);
