// Messages carried by smbclient -M, and what its output and exit say about each: delivered, or
// why not.
#pragma once

#include "ExitCodes.h"
#include "NameResolution.h"
#include "Tool.h"

#include <chrono>
#include <string>
#include <vector>

// From net's start, every receiver has its message, or an answer why not, within this time.
inline constexpr std::chrono::milliseconds DeliveryTime{10000};

struct Delivery
{
    ExitCode code = Delivered;
    std::string reason; // what went wrong, and what to do about it
};

// The outcome of smbclient -M carrying one message to receiver (as the user knows it, such as
// "R1 (198.18.0.11)").
Delivery SmbclientDelivery(const ToolRun &run, const std::string &receiver);

// Why a receiver did not get its message, as every way of delivering says it: it did not answer
// in time, nothing listens at its port 139, or it cannot be reached for the reason given.
std::string NotAnsweredInTime(const std::string &receiver);
std::string NothingListening(const std::string &receiver);
std::string CannotBeReached(const std::string &receiver, const std::string &why);

// The first NT_STATUS_... code in the text, after marker if one is given.
std::string NtStatusIn(const std::string &text, const std::string &marker = {});

// Sends every part (in the code page) to the receiver through smbclient -M, in order, as from
// sender; stops at the first that fails. The first part shares the deadline of finding the
// receiver; every further one has the time of a delivery of its own.
Delivery SendThroughSmbclient(const Samba &samba, const Receiver &receiver,
                              const std::vector<std::string> &parts, const std::string &sender,
                              Deadline deadline);
