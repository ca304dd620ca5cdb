// Velumo: sends short messages to other computers and users on the local network with net send.

#include "Velumo.h"
#include "lib_Windows.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    const QByteArray startupToken = StartupToken(); // before the application object takes it
    QApplication application(argc, argv);
    return RunVelumo(startupToken);
}
