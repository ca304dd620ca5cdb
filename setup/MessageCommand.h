// The message command that enable writes into smb.conf and Samba runs as its guest account for
// every message: velumo-deliver, with the spool and the configuration when they are not its own,
// and Samba's variables of the message. Also its reading back from Velumo's block.
#pragma once

#include "ConfEdit.h"

#include <string>

// What velumo-deliver reads and delivers to when its command line does not say otherwise: the
// system's own configuration and spool.
inline constexpr const char *DefaultConfig = "/etc/samba/smb.conf";
inline constexpr const char *DefaultSpool = "/var/spool/velumo";

// The command for the program at deliver, delivering to spool as config says; false, with why
// in problem, when a path cannot stand in it as it is.
bool MessageCommandFor(const std::string &deliver, const std::string &spool,
                       const std::string &config, std::string &command, std::string &problem);

// Why Samba, running the command as guestAccount, could not run the program at deliver; empty
// when it can.
std::string DeliverProblem(const std::string &deliver, const std::string &guestAccount);

// velumo-deliver beside this program (a build tree), else in the private program folder of the
// installation this program belongs to.
std::string DefaultDeliver();

// The message command in Velumo's block, if there is one.
std::string BlockCommand(const ConfText &conf);
// The spool the block's message command delivers to.
std::string BlockSpool(const ConfText &conf);

// Whether the command passes on the address each message comes from. An earlier version's does
// not, and then a message that a user of this computer sends through Samba under another name
// cannot be told from a real one.
bool PassesOnAddress(const std::string &command);
