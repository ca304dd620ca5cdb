/*
 * Lists the clients of the local Samba server by running smbstatus and picking the IPv4 addresses
 * out of its output, after a look at whether the process in smbd's pid file exists.
 */
#include "Smbstatus.h"

#include "Interfaces.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>

namespace {

bool sambaServerRuns(const Samba &samba)
{
    std::ifstream file(samba.pidDirectory + "/smbd.pid");
    long pid = 0;
    // Signal 0 only tests for the process; EPERM means that it exists under another user. A pid of
    // 0 or less would address process groups.
    return file >> pid && pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

std::optional<std::vector<Receiver>> ConnectedClients(const Samba &samba, Deadline deadline)
{
    if (samba.smbstatus.empty() || !sambaServerRuns(samba))
        return std::nullopt;
    std::vector<std::string> arguments = samba.configArguments();
    arguments.push_back("-b");
    const ToolRun status = RunTool(samba.smbstatus, arguments, {}, deadline);
    if (status.timedOut || status.exitCode != 0)
        return std::nullopt;
    std::vector<Receiver> clients;
    for (size_t at = status.output.find("ipv4:"); at != std::string::npos;
         at = status.output.find("ipv4:", at + 5)) {
        const size_t end = status.output.find_first_not_of("0123456789.", at + 5);
        const std::string ip = status.output.substr(at + 5, end - at - 5);
        Ipv4 address = 0;
        if (!ParseIpv4(ip, &address) ||
            std::any_of(clients.begin(), clients.end(),
                        [&](const Receiver &client) { return client.address == ip; }))
            continue;
        clients.push_back({ip, "*SMBSERVER", ip, address});
    }
    return clients;
}
