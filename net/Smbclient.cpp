/*
 * Sends message parts by running smbclient -M once for each, and turns what a run leaves behind
 * into a Delivery. SendThroughSmbclient goes through the parts, sendOne builds the command line
 * and runs it, and SmbclientDelivery judges the ToolRun by its timeout, signal, exit code and
 * output. NtStatusIn and firstLine pick the words for the reason out of that output.
 */
#include "Smbclient.h"

#include <cctype>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

std::string firstLine(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_first_of("\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Delivery sendOne(const Samba &samba, const Receiver &receiver, const std::string &bytes,
                 const std::string &sender, Deadline deadline)
{
    // The called name goes with its address (-I), so smbclient need not look it up. The message
    // itself is passed on standard input, not as an argument.
    std::vector<std::string> arguments = samba.configArguments();
    for (const std::string &argument :
         {std::string("-M"), receiver.calledName, std::string("-I"), receiver.address,
          std::string("-p"), std::string("139"), std::string("-U"), sender, std::string("-N"),
          std::string("-n"), samba.netbiosName, std::string("-t"), std::string("5"),
          // The text is in the code page already: smbclient passes it on as it is.
          "--option=unix charset=" + samba.dosCharset, "--option=dos charset=" + samba.dosCharset})
        arguments.push_back(argument);
    return SmbclientDelivery(RunTool(samba.smbclient, arguments, bytes, deadline),
                             receiver.describe());
}

} // namespace

std::string NotAnsweredInTime(const std::string &receiver)
{
    return receiver + " did not answer in time; check that it is on and on this network";
}

std::string NothingListening(const std::string &receiver)
{
    return "nothing receives messages at " + receiver +
           ", port 139; it must run the Messenger service or Samba";
}

std::string CannotBeReached(const std::string &receiver, const std::string &why)
{
    return receiver + " cannot be reached (" + why + "); check that it is on and on this network";
}

std::string NtStatusIn(const std::string &text, const std::string &marker)
{
    // A marker that is not in the text gives an empty result even when a code stands elsewhere;
    // SmbclientDelivery relies on that to tell a refused message from other errors.
    const size_t from = marker.empty() ? 0 : text.find(marker);
    if (from == std::string::npos)
        return {};
    const size_t at = text.find("NT_STATUS_", from);
    if (at == std::string::npos)
        return {};
    size_t end = at;
    // The cast keeps negative values from isalnum, for which it is undefined. In
    // "NT_STATUS_ACCESS_DENIED)" the code ends before the bracket.
    while (end < text.size() && (std::isalnum(uint8_t(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(at, end - at);
}

// The order of the checks matters: RunTool leaves exitCode at -1 after a timeout or a signal, so
// both are asked about first, or they would pass for a receiver that cannot be reached. The empty
// Delivery at the end means delivered.
Delivery SmbclientDelivery(const ToolRun &run, const std::string &receiver)
{
    if (run.timedOut)
        return {NotReachable, NotAnsweredInTime(receiver)};
    // smbclient crashed, or could not run (no shared library, not a program): a fault here, not
    // of the receiver's.
    if (run.signal != 0)
        return {LocalFailure, std::string("smbclient was ended by signal ") +
                                  std::to_string(run.signal) + " (" + strsignal(run.signal) +
                                  ") while sending to " + receiver};
    // By the shell's convention, 126 is a program that cannot be executed and 127 one that is not
    // found.
    if (run.exitCode == 126 || run.exitCode == 127) {
        const std::string said = firstLine(run.output);
        return {LocalFailure, "smbclient could not run" + (said.empty() ? "" : ": " + said)};
    }
    // smbclient ends well even when the receiver refuses; the status tells.
    const std::string refusal = NtStatusIn(run.output, "cli_message returned");
    if (!refusal.empty())
        return {Refused, receiver + " does not accept messages (" + refusal +
                             "); its Messenger service, or Samba's message command and SMB1, "
                             "must be on"};
    if (run.output.find("NT_STATUS_CONNECTION_REFUSED") != std::string::npos)
        return {NotReachable, NothingListening(receiver)};
    if (run.exitCode != 0) {
        // The most exact reason there is: the first status code, else the first line of output,
        // else the exit code.
        const std::string status = NtStatusIn(run.output);
        const std::string said = firstLine(run.output);
        const std::string why =
            !status.empty() ? status
            : !said.empty() ? said
                            : "smbclient ended with exit code " + std::to_string(run.exitCode);
        return {NotReachable, CannotBeReached(receiver, why)};
    }
    return {};
}

Delivery SendThroughSmbclient(const Samba &samba, const Receiver &receiver,
                              const std::vector<std::string> &parts, const std::string &sender,
                              Deadline deadline)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            deadline = Clock::now() + DeliveryTime;
        Delivery delivery = sendOne(samba, receiver, parts[i], sender, deadline);
        if (delivery.code != Delivered) {
            // When the second of three parts fails, the reason starts "part 2 of 3 was not
            // delivered: "; the third is not tried, and the first has already arrived. A single
            // part keeps its reason as it is.
            if (parts.size() > 1)
                delivery.reason = "part " + std::to_string(i + 1) + " of " +
                                  std::to_string(parts.size()) +
                                  " was not delivered: " + delivery.reason;
            return delivery;
        }
    }
    return {};
}
