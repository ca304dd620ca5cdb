// Velumo's start-up, shared by the program and its tests.
#pragma once

#include <QByteArray>
#include <QString>

// Runs Velumo in the application object that exists already: the guard, the platform check, the
// main window and the event loop. Always returns 0, the program's exit code. startupToken is the
// desktop's startup-notification token of this start, if it had one.
int RunVelumo(const QByteArray &startupToken);
