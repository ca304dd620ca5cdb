// The desktop session around Velumo's programs: how a start was launched, and how the session
// ends them.
#pragma once

#include <QByteArray>
#include <functional>

struct TCommandLine;

// The desktop's startup-notification token of this start (DESKTOP_STARTUP_ID on X11,
// XDG_ACTIVATION_TOKEN on Wayland), empty when there is none. Read it before the application
// object is made: that takes it out of the environment as it starts.
QByteArray StartupToken();

// Makes SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) end the event loops as
// a normal quit does, so that the program still ends with exit code 0 and its clean-up.
void QuitOnTerminationSignals();

// The main routine of Velumo's desktop programs, from main's arguments to the exit code: it
// answers --help and --version, checks the line, makes the application object (a missing
// display ends the program with one line and exit code 1), checks what Qt left of the line,
// installs the program's translations (line.translations) and hands over to run with this
// start's startup token.
int RunDesktopProgram(int &argc, char **argv, const TCommandLine &line,
                      const std::function<int(const QByteArray &startupToken)> &run);
