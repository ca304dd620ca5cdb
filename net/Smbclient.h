// What smbclient -M's output and exit say about a message: delivered, or why not.
#pragma once

#include "ExitCodes.h"
#include "Tool.h"

#include <string>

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
