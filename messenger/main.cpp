// velumo-messenger: shows the messages that reach this user over the network, for the whole
// desktop session. A start by hand (the menu entry's) opens the list of received messages.

#include "Messenger.h"
#include "lib_CommandLine.h"
#include "lib_Session.h"

int main(int argc, char *argv[])
{
    const TCommandLine line{
        QStringLiteral("velumo-messenger"),
        QStringLiteral(QT_TRANSLATE_NOOP("CommandLine",
                                         "Shows the messages sent to you over the network (net "
                                         "send, WinPopup) for the whole desktop session.\n"
                                         "Started by hand, it opens the list of received "
                                         "messages.")),
        {QCommandLineOption(QStringLiteral("background"),
                            QStringLiteral(QT_TRANSLATE_NOOP(
                                "CommandLine", "Start for the session: open nothing, and leave a "
                                               "messenger that runs already as it is.")))},
        QStringLiteral("velumo-messenger")};
    return RunDesktopProgram(argc, argv, line, &RunMessenger);
}
