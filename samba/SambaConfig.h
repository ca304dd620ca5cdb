// What Velumo's programs take from the Samba configuration: the [global] parameters that say how
// this computer is named, which character sets its messages use, and how names are found on
// the network.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct SambaConfig
{
    std::string configFile; // the file read; empty when there is none
    std::string dosCharset = "CP850";
    std::string unixCharset = "UTF-8";
    std::string workgroup = "WORKGROUP";
    std::string netbiosName; // this computer's, in capitals: the host name when not set
    std::vector<std::string> netbiosAliases;
    std::string pidDirectory = "/run/samba";
    std::string guestAccount = "nobody";

    // Name resolution, as Samba's clients do it.
    std::vector<std::string> nameResolveOrder{"lmhosts", "wins", "host", "bcast"};
    std::vector<std::string> winsServers; // addresses, in the order they are asked
    bool winsSupport = false;             // this computer's nmbd is a WINS server
    std::vector<std::string> interfaces;  // names, addresses, address/mask; empty: all
    bool bindInterfacesOnly = false;
};

// The Samba configuration at path; an empty path means NET_SEND_SMB_CONF, else
// /etc/samba/smb.conf. A missing file gives the defaults. "include =" lines are followed, with
// the substitutions that do not depend on a client (%h, %L, %U, %u, %%), and links followed.
// Only regular files are read, each opened without blocking and of at most 4 MiB; a file already
// being read further up the chain of includes is not read again, and one reading takes at most
// 16 MiB and 1,024 files in all.
SambaConfig ReadSambaConfig(const std::string &path = {});

// Called for every file as it is read: the chain of files, from the one given to this one.
using SambaConfigTrace = std::function<void(const std::vector<std::string> &chain)>;
SambaConfig ReadSambaConfig(const std::string &path, const SambaConfigTrace &trace);

// This computer's host name up to the first dot, as the NetBIOS name Samba would give it.
std::string HostNetbiosName();

// A Samba boolean ("yes", "True", "1", "off", ...); fallback for anything else.
bool SambaBoolean(const std::string &value, bool fallback);
