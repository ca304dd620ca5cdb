// NetBIOS name service (RFC 1001/1002) over UDP port 137: finding a name's addresses by
// broadcast, and asking an address for the names it has. Done here rather than by running
// nmblookup: a query is one datagram, and its answer comes within milliseconds. net finds its
// receivers with it; the messenger asks a sender's computer whether the sender's name is one of
// its messaging names.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using Deadline = std::chrono::steady_clock::time_point;

// The deadline, or bound from now when that comes first: what one step of a lookup or a send
// may take of the time the whole has.
inline Deadline Within(Deadline deadline, std::chrono::milliseconds bound)
{
    return std::min(deadline, std::chrono::steady_clock::now() + bound);
}

// A failure of this computer's own (no socket, no pipe, a tool that cannot run), as opposed to
// one of the network or the receiver. what() says what failed, with the system's reason.
struct LocalFault : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// "creating a socket: Too many open files": what was done, and errno's reason.
[[noreturn]] void ThrowLocalFault(const std::string &doing, int error);

inline constexpr uint8_t MessengerType = 0x03; // NAME<03>: where messages go
inline constexpr uint8_t WorkstationType = 0x00;

// An IPv4 address, in host byte order.
using Ipv4 = uint32_t;
std::string Ipv4Text(Ipv4 address);

// The name in the encoded form a query carries (length, 32 letters, end of name).
std::string EncodeNetbiosName(const std::string &name, uint8_t type, char padding = ' ');

// What the network may make a lookup take, whatever it answers. Any computer on the LAN sees a
// broadcast query and may answer it, once or many times, with a datagram full of addresses: a
// computer answers for itself, with an address for each of its networks, so the addresses one
// computer's answers bring are capped, and so are those of one lookup.
inline constexpr size_t MaxAddressesPerComputer = 16;
inline constexpr size_t MaxAddressesPerLookup = 256;

// The addresses the answers to a broadcast lookup bring, within those caps: each answering
// computer adds at most MaxAddressesPerComputer over all its answers, the lookup at most
// MaxAddressesPerLookup.
class NetbiosAnswers
{
public:
    // The addresses in the resource data of a positive answer from the computer at from that are
    // new, now part of all().
    std::vector<Ipv4> add(const std::string &resourceData, Ipv4 from);
    const std::vector<Ipv4> &all() const { return m_all; }

private:
    std::vector<std::pair<Ipv4, std::vector<Ipv4>>> m_bySource;
    std::vector<Ipv4> m_all;
};

// A datagram read as the answer to query id: nothing when it is not one (too short, another
// id, a query); else whether it is positive and its resource data.
struct NetbiosAnswer
{
    bool positive = false;
    std::string data;
};
std::optional<NetbiosAnswer> ReadNetbiosAnswer(const std::string &datagram, uint16_t id);

// Where a broadcast query goes: a network's broadcast address, and the address of this
// computer's to send it from (0: whichever the system picks).
struct BroadcastTarget
{
    Ipv4 broadcast = 0;
    Ipv4 from = 0;
};

// The addresses that answer a broadcast query for NAME<type>. A unique name stops at the first
// answer; a group name collects the answers that come until the deadline.
std::vector<Ipv4> NetbiosLookup(const std::string &name, uint8_t type, bool group,
                                const std::vector<BroadcastTarget> &targets, Deadline deadline);

// The members of a group answer its query within moments of each other, so the answers are
// over once none has brought a new address for this long, or for as long as the answers took
// until then when that is longer (a slow network's members answer further apart).
inline constexpr std::chrono::milliseconds GroupQuietTime{25};

// As NetbiosLookup for a group name, handing each address to found as soon as its answer
// comes, once each, until the answers are over (GroupQuietTime after the last that brought a
// new address) or the deadline passes. While answers are awaited, the query goes again every
// 250 ms.
void NetbiosLookupEach(const std::string &name, uint8_t type,
                       const std::vector<BroadcastTarget> &targets, Deadline deadline,
                       const std::function<void(Ipv4)> &found);

// A WINS server's answer to a query for NAME<type>: its addresses, none when the server does
// not know the name; nothing at all when the server did not answer by the deadline.
struct WinsAnswer
{
    bool answered = false;
    std::vector<Ipv4> addresses;
};
WinsAnswer NetbiosWinsQuery(const std::string &name, uint8_t type, Ipv4 server, Deadline deadline);

struct NetbiosNameEntry
{
    std::string name;
    uint8_t type = 0;
    bool group = false;
};

// The names of a positive answer to a node status query.
std::vector<NetbiosNameEntry> ReadNodeStatus(const std::string &resourceData);

// A node status query with the id, as it goes to the address whose names are asked for (UDP
// port 137).
std::string NodeStatusQuery(uint16_t id);

// The names registered at an address (a node status query); empty when it does not answer.
std::vector<NetbiosNameEntry> NetbiosNodeStatus(Ipv4 address, Deadline deadline);

// The messaging names (NAME<03>, not group names) registered at address, in its order.
std::vector<std::string> MessagingNames(Ipv4 address, Deadline deadline);

// The messaging names among the names of a node status answer, in their order, once each.
std::vector<std::string> MessagingNamesIn(const std::vector<NetbiosNameEntry> &entries);
