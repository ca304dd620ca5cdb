// Samba's daemons, as receiving needs them: smbd takes the messages, nmbd answers the NetBIOS
// names (the users' aliases among them) and the broadcasts that find this computer. Whether they
// are installed and run, what starts them, and telling them of a changed configuration.
#pragma once

#include <string>
#include <vector>

// One line on Samba's daemons for the configuration, with what to install or start; empty when
// both run and onlyProblems is set.
std::string DaemonLine(const std::string &config, bool onlyProblems);

// What telling Samba of a changed configuration came to. Only the system's own configuration is
// reloaded, only through systemd, and only the daemons that are installed.
struct SambaReload
{
    enum Outcome {
        OwnConfig, // a configuration of the administrator's own: not reloaded
        NoSystemd, // systemd does not run the computer: not reloaded
        Asked,     // systemctl was asked; failures says what it refused
    } outcome = Asked;
    std::vector<std::string> failures;
};

SambaReload ReloadSamba(const std::string &config);
