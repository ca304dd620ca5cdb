// velumo-messenger: shows the messages that reach this user over the network, for the whole
// desktop session. A second start opens the box of received messages.

#include "Messenger.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The desktop's startup-notification token of this start; the application object takes it
    // out of the environment as it starts.
    QByteArray startupToken = qgetenv("DESKTOP_STARTUP_ID");
    if (startupToken.isEmpty())
        startupToken = qgetenv("XDG_ACTIVATION_TOKEN");
    QApplication application(argc, argv);
    return RunMessenger(startupToken);
}
