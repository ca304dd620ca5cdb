// velumo-messenger: shows the messages that reach this user over the network, for the whole
// desktop session. A second start opens the box of received messages.

#include "Messenger.h"
#include "lib_CommandLine.h"
#include "lib_Session.h"
#include "lib_Translations.h"

#include <QApplication>
#include <optional>

int main(int argc, char *argv[])
{
    const QByteArray startupToken = StartupToken(); // before the application object takes it
    const TCommandLine line{
        QStringLiteral("velumo-messenger"),
        QStringLiteral(QT_TRANSLATE_NOOP("CommandLine",
                                         "Shows the messages sent to you over the network (net "
                                         "send, WinPopup) for the whole desktop session.\nA "
                                         "second start opens the box of received messages.")),
        {QCommandLineOption(QStringLiteral("background"),
                            QStringLiteral(QT_TRANSLATE_NOOP(
                                "CommandLine", "Start for the session: open nothing, and leave a "
                                               "messenger that runs already as it is.")))},
        QStringLiteral("velumo-messenger")};
    if (const auto code = AnswerInfoOptions(argc, argv, line))
        return *code;
    std::optional<TDisplayGuard> displayGuard(std::in_place,
                                              QString::fromLocal8Bit(argv[0]).section(u'/', -1));
    QApplication application(argc, argv);
    displayGuard.reset();
    if (const auto code = CheckCommandLine(line))
        return *code;
    InstallTranslations(QStringLiteral("velumo-messenger"));
    return RunMessenger(startupToken);
}
