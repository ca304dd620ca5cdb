// velumo-messenger: shows the messages that reach this user over the network, for the whole
// desktop session. A start by hand (the menu entry's) opens the list of received messages;
// --quit ends the messenger that runs.

#include "Messenger.h"
#include "lib_CommandLine.h"
#include "lib_Session.h"
#include "lib_Translations.h"

#include <QCoreApplication>
#include <cstring>

namespace {

// --quit needs no display: the messenger is reached through the user's runtime folder, also
// from a text console.
int Quit(int &argc, char **argv, const TCommandLine &line)
{
    if (const auto code = AnswerInfoOptions(argc, argv, line))
        return *code;
    QCoreApplication application(argc, argv);
    if (const auto code = CheckCommandLine(line))
        return *code;
    InstallTranslations(line.translations);
    return QuitMessenger();
}

bool AsksToQuit(int argc, char **argv)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--quit") == 0)
            return true;
    }
    return false;
}

} // namespace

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
                                               "messenger that runs already as it is. With "
                                               "receiving turned off, end at once."))),
         QCommandLineOption(QStringLiteral("quit"),
                            QStringLiteral(QT_TRANSLATE_NOOP(
                                "CommandLine", "End the messenger that runs for you, and wait "
                                               "until it has ended.")))},
        QStringLiteral("velumo-messenger")};
    if (AsksToQuit(argc, argv))
        return Quit(argc, argv, line);
    return RunDesktopProgram(argc, argv, line, &RunMessenger);
}
