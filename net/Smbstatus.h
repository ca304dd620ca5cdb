// The clients of this computer's Samba server, as smbstatus lists them: where /USERS sends.
#pragma once

#include "NameResolution.h"
#include "Tool.h"

#include <optional>
#include <vector>

// The clients connected to this computer's Samba server, one receiver for each address, asked
// of smbstatus by the deadline; nothing when no Samba server runs here or smbstatus does not
// answer. A client's messaging name is not known yet: each is called *SMBSERVER, which a client
// that tells no messaging name may still take for its server's name.
std::optional<std::vector<Receiver>> ConnectedClients(const Samba &samba, Deadline deadline);
