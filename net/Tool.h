// Running the Samba tools net relies on (smbclient, smbstatus), each under a deadline.
#pragma once

#include "NetBios.h"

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
