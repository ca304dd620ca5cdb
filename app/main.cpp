// Velumo: sends short messages to other computers and users on the local network with net send.

#include "Velumo.h"
#include "lib_CommandLine.h"
#include "lib_Session.h"

int main(int argc, char *argv[])
{
    const TCommandLine line{
        QStringLiteral("Velumo"),
        QStringLiteral(QT_TRANSLATE_NOOP(
            "CommandLine", "Sends a short message to a computer, user or messaging name on the "
                           "local network, as net send does.\nSettings: Velumo.ini beside the "
                           "program for a copy of your own,\nelse "
                           "$XDG_CONFIG_HOME/Velumo/Velumo.ini.")),
        {},
        QStringLiteral("velumo")};
    return RunDesktopProgram(argc, argv, line, &RunVelumo);
}
