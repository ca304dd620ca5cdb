// net's exit codes: what a send came to, for Velumo's window and for scripts.
#pragma once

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
