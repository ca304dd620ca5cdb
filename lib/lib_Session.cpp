/*
 * Takes a desktop program through its start in a fixed order, and turns termination signals into a
 * normal quit. In RunDesktopProgram each check may end the start with its own exit code before run
 * is called. QuitOnTerminationSignals is a separate step that needs the application object, which
 * owns its notifier.
 */
#include "lib_Session.h"

#include "lib_CommandLine.h"
#include "lib_Translations.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

QByteArray StartupToken()
{
    const QByteArray x11 = qgetenv("DESKTOP_STARTUP_ID");
    return x11.isEmpty() ? qgetenv("XDG_ACTIVATION_TOKEN") : x11;
}

namespace {

int g_signalPipe[2] = {-1, -1};

// If the pipe is full the byte is dropped, which loses nothing: the bytes already waiting wake the
// notifier.
void onTerminationSignal(int)
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

void QuitOnTerminationSignals()
{
    // A second call changes nothing, and without a pipe the signals keep their previous handling.
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // The handler only writes to a pipe; the event loop reads it and quits.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        // Empties the pipe, or the notifier would fire again; being non-blocking, the read fails
        // once nothing is left.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

int RunDesktopProgram(int &argc, char **argv, const TCommandLine &line,
                      const std::function<int(const QByteArray &startupToken)> &run)
{
    const QByteArray startupToken = StartupToken(); // before the application object takes it
    if (const auto code = AnswerInfoOptions(argc, argv, line))
        return *code;
    if (const auto code = CheckCommandLineFirst(argc, argv, line))
        return *code;
    // Held only while QApplication is constructed; the name is the last part of argv[0].
    std::optional<TDisplayGuard> displayGuard(std::in_place,
                                              QString::fromLocal8Bit(argv[0]).section(u'/', -1));
    QApplication application(argc, argv);
    displayGuard.reset();
    if (const auto code = CheckCommandLine(line))
        return *code;
    InstallTranslations(line.translations);
    return run(startupToken);
}
