// What Samba uses for messages, as testparm reads the whole configuration when it is installed,
// else as velumo-receiving follows it; and where each value is set, as far as velumo-receiving
// can follow the files and agrees with testparm.
#pragma once

#include "ConfEdit.h"

#include <optional>
#include <string>
#include <vector>

struct InForce
{
    std::string command;  // the message command; empty: none
    std::string protocol; // server min protocol
    std::string aliases;
    std::optional<ConfSetting> commandSet, protocolSet; // where they are set, when known
    ConfReading reading;
    bool byTestparm = false;
    std::string testparmFault; // what testparm said when it found fault with the files
};

// file: the configuration to read, whose main file holds bytes; shownAs: its name for the user.
InForce ReadInForce(const std::string &file, const std::string &bytes, const std::string &shownAs);

// Reads the files an smb.conf includes.
ConfLoad LoadIncluded(const std::string &path, std::string &bytes, std::string &error);

// Where the values in force are set, in the files as they are now (asTheyAre) rather than as
// they would be: the lines of an included file stay where they are, those of the main file move,
// and so are no longer known.
void PlaceAsFilesAre(InForce &samba, const ConfReading &asTheyAre);

// Where a value in force is set, for the user: "set in FILE line N", with the include that reads
// FILE; or the includes that could not be followed; empty when it is not known.
std::string PlaceOf(const InForce &samba, const std::optional<ConfSetting> &set,
                    bool mainFileToo = true);
// The place after a comma, or nothing when it is not known.
std::string WithPlace(const std::string &place);

// Whether Samba takes SMB1, and so messages, with the server min protocol in force.
std::string Smb1Line(const InForce &samba);

// Why Samba would take no messages with the configuration, whose message command is to be
// command; empty when it would.
std::vector<std::string> NotTaking(const InForce &samba, const std::string &command);
