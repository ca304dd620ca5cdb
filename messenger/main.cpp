// velumo-messenger: shows the messages that reach this user over the network, for the whole
// desktop session. A second start opens the box of received messages.

#include "Messenger.h"
#include "lib_Windows.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const QByteArray startupToken = StartupToken(); // before the application object takes it
    QApplication application(argc, argv);
    return RunMessenger(startupToken);
}
