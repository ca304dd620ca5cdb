#include "Smbclient.h"

#include <cctype>
#include <cstring>

namespace {

std::string firstLine(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_first_of("\r\n", begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

} // namespace

std::string NtStatusIn(const std::string &text, const std::string &marker)
{
    const size_t from = marker.empty() ? 0 : text.find(marker);
    if (from == std::string::npos)
        return {};
    const size_t at = text.find("NT_STATUS_", from);
    if (at == std::string::npos)
        return {};
    size_t end = at;
    while (end < text.size() && (std::isalnum(uint8_t(text[end])) || text[end] == '_'))
        ++end;
    return text.substr(at, end - at);
}

Delivery SmbclientDelivery(const ToolRun &run, const std::string &receiver)
{
    if (run.timedOut)
        return {NotReachable, receiver + " did not answer in time; check that it is on and on this "
                                         "network"};
    // smbclient crashed, or could not run (no shared library, not a program): a fault here, not
    // of the receiver's.
    if (run.signal != 0)
        return {LocalFailure, std::string("smbclient was ended by signal ") +
                                  std::to_string(run.signal) + " (" + strsignal(run.signal) +
                                  ") while sending to " + receiver};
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
        return {NotReachable, "nothing receives messages at " + receiver +
                                  ", port 139; it must run the Messenger service or Samba"};
    if (run.exitCode != 0) {
        const std::string status = NtStatusIn(run.output);
        const std::string said = firstLine(run.output);
        const std::string why =
            !status.empty() ? status
            : !said.empty() ? said
                            : "smbclient ended with exit code " + std::to_string(run.exitCode);
        return {NotReachable, receiver + " cannot be reached (" + why +
                                  "); check that it is on and on this network"};
    }
    return {};
}
