// Running the Samba tools net relies on (smbclient, smbstatus), each under a deadline, and
// where they are.
#pragma once

#include "NetBios.h"
#include "SambaConfig.h"

#include <string>
#include <vector>

struct ToolRun
{
    bool timedOut = false; // it ran out of time and was stopped
    int exitCode = -1;     // when it ended by itself
    int signal = 0;        // when a signal ended it
    std::string output;    // standard output and standard error together
};

// Runs program with input on its standard input until it ends or the deadline passes. Throws
// LocalFault when it cannot be run at all: no pipe, no process, a program that exec refuses.
ToolRun RunTool(const std::string &program, const std::vector<std::string> &arguments,
                const std::string &input, Deadline deadline);

// The program's path on PATH; empty when it is not there.
std::string FindExecutable(const std::string &name);

// The Samba configuration, and the Samba tools that net runs.
struct Samba : SambaConfig
{
    std::string smbclient; // empty when it is not on PATH
    std::string smbstatus;

    // The arguments that give a tool the same configuration file.
    std::vector<std::string> configArguments() const
    {
        return configFile.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{"-s", configFile};
    }
};

// The configuration as Samba reads it, and the tools found on PATH.
Samba ReadSamba();
