// What Velumo's programs take from the Samba configuration: the [global] parameters that say how
// this computer is named and which character sets its messages use.
#pragma once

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
};

// The Samba configuration at path; an empty path means NET_SEND_SMB_CONF, else
// /etc/samba/smb.conf. A missing file gives the defaults.
SambaConfig ReadSambaConfig(const std::string &path = {});

// This computer's host name up to the first dot, as the NetBIOS name Samba would give it.
std::string HostNetbiosName();
