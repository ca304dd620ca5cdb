// Velumo: sends short messages to other computers and users on the local network with net send.

#include "Velumo.h"
#include "lib_CommandLine.h"
#include "lib_Session.h"
#include "lib_Translations.h"

#include <QApplication>
#include <optional>

int main(int argc, char *argv[])
{
    const QByteArray startupToken = StartupToken(); // before the application object takes it
    const TCommandLine line{
        QStringLiteral("Velumo"),
        QStringLiteral(QT_TRANSLATE_NOOP(
            "CommandLine", "Sends a short message to a computer, user or messaging name on the "
                           "local network, as net send does.\nSettings: Velumo.ini beside the "
                           "program for a copy of your own,\nelse "
                           "$XDG_CONFIG_HOME/Velumo/Velumo.ini.")),
        {},
        QStringLiteral("velumo")};
    if (const auto code = AnswerInfoOptions(argc, argv, line))
        return *code;
    std::optional<TDisplayGuard> displayGuard(std::in_place,
                                              QString::fromLocal8Bit(argv[0]).section(u'/', -1));
    QApplication application(argc, argv);
    displayGuard.reset();
    if (const auto code = CheckCommandLine(line))
        return *code;
    InstallTranslations(QStringLiteral("velumo"));
    return RunVelumo(startupToken);
}
