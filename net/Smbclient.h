// What smbclient -M's output and exit say about a message: delivered, or why not.
#pragma once

#include "Tool.h"

#include <string>

// net's exit codes.
enum ExitCode {
    Delivered = 0,
    BadUsage = 1,
    NotSupported = 2,
    NameNotFound = 3,
    NotReachable = 4,
    Refused = 5,
    TooLong = 6,
    ToolMissing = 7,
    InboxFailure = 8,  // not put into an inbox on this computer
    Unwritable = 9,    // the code page cannot write the message
    LocalFailure = 10, // this computer failed net: no pipe, a broken tool, a bad code page
};

struct Delivery
{
    ExitCode code = Delivered;
    std::string reason; // what went wrong, and what to do about it
};

// The outcome of smbclient -M carrying one message to receiver (as the user knows it, such as
// "R1 (198.18.0.11)").
Delivery SmbclientDelivery(const ToolRun &run, const std::string &receiver);

// The first NT_STATUS_... code in the text, after marker if one is given.
std::string NtStatusIn(const std::string &text, const std::string &marker = {});
