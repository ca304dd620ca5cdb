// Velumo: sends short messages to other computers and users on the local network with net send.

#include "Velumo.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The desktop's startup-notification token of this start; the application object takes it
    // out of the environment as it starts.
    QByteArray startupToken = qgetenv("DESKTOP_STARTUP_ID");
    if (startupToken.isEmpty())
        startupToken = qgetenv("XDG_ACTIVATION_TOKEN");
    QApplication application(argc, argv);
    return RunVelumo(startupToken);
}
