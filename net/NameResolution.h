// Finding where a message goes: a name through lmhosts, WINS, the system's resolver (host) and
// NetBIOS broadcast, in the order of Samba's "name resolve order", each under the deadline.
#pragma once

#include "NetBios.h"
#include "SambaConfig.h"

#include <istream>
#include <optional>
#include <string>
#include <vector>

struct Receiver
{
    std::string label;      // as the user named it, for messages
    std::string calledName; // the NetBIOS name the message is addressed to
    std::string address;    // as text, for smbclient
    std::optional<Ipv4> ipv4;

    std::string describe() const { return label == address ? label : label + " (" + address + ")"; }
};

// One line of an lmhosts file: "198.18.5.11 FAR", "198.18.5.11 FAR#03 #PRE".
struct LmhostsEntry
{
    Ipv4 address = 0;
    std::string name;
    int type = -1; // the NetBIOS type the line names; -1: any
};

// The entries of an lmhosts file, as Samba reads it: comments (#) and lines that are not an
// IPv4 address and a name are skipped; a name may be quoted; what follows it is ignored.
std::vector<LmhostsEntry> ParseLmhosts(std::istream &text);

// The address lmhosts gives NAME<type>, matched without regard to case.
std::optional<Ipv4> LmhostsLookup(const std::vector<LmhostsEntry> &entries, const std::string &name,
                                  uint8_t type);

// Samba's lmhosts file.
inline constexpr const char *LmhostsFile = "/etc/samba/lmhosts";

// Everything a lookup needs.
struct NameService
{
    const SambaConfig &samba;
    std::vector<BroadcastTarget> broadcasts; // where broadcast queries go
    std::string lmhosts = LmhostsFile;
};

// The broadcast targets of this computer's networks, as the configuration's "interfaces" and
// "bind interfaces only" choose them.
std::vector<BroadcastTarget> ConfiguredBroadcasts(const SambaConfig &samba);

struct Resolution
{
    std::optional<Receiver> receiver;
    std::string why; // when nothing was found: what kept the name from being found, if known
};

// Where name is: an address as it is; otherwise found by the methods of the name resolve
// order, all within the deadline: a NetBIOS name by lmhosts, wins and bcast in their order and
// then, as the last resort, by host (the system's resolver); any other name by host alone.
// Resolved afresh on every send.
Resolution ResolveName(const std::string &name, const NameService &service, Deadline deadline);

// The messaging names (NAME<03>, not group names) registered at address, in its order.
std::vector<std::string> MessagingNames(Ipv4 address, Deadline deadline);

// The messaging names among the names of a node status answer, in their order, once each.
std::vector<std::string> MessagingNamesIn(const std::vector<NetbiosNameEntry> &entries);

// Whether the name could be a NetBIOS name: at most 15 characters, no dot.
bool IsNetbiosName(const std::string &name);
