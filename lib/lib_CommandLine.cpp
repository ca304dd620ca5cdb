#include "lib_CommandLine.h"

#include "lib_Translations.h"
#include "velumo_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void SetUp(QCommandLineParser &parser, const TCommandLine &line)
{
    QCoreApplication::setApplicationName(line.name);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMO_VERSION));
    // Without a translation installed, translate gives back the source text.
    const auto translated = [&line](const QString &text) {
        return line.translations.isEmpty()
                   ? text
                   : QCoreApplication::translate("CommandLine", text.toUtf8().constData());
    };
    parser.setApplicationDescription(
        translated(line.description) + QStringLiteral("\n\n") +
        QCoreApplication::translate(
            "CommandLine", "Qt's own options (-platform, -style, -display, ...) work too."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (QCommandLineOption option : line.options) {
        option.setDescription(translated(option.description()));
        parser.addOption(option);
    }
}

bool AsksForInfo(int argc, char **argv)
{
    static const char *const info[] = {"--help", "-h", "-?", "--help-all", "--version", "-v"};
    // Starts after the program name and stops at "--": in "prog -- --help" the last word is a
    // plain argument and asks for nothing.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        for (const char *option : info) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// Qt's own options, as Qt 6.4 takes them out of the command line when the application object is
// made (QGuiApplication, QApplication, the xcb platform), with one dash or two: those followed by
// a value, those written with "=" and their value, and those alone. A few are taken by one
// platform alone; the check after the application object judges what Qt left.
const char *const QtOptionsWithValue[] = {"-platform",        "-platformpluginpath",
                                          "-platformtheme",   "-plugin",
                                          "-qwindowgeometry", "-geometry",
                                          "-qwindowtitle",    "-title",
                                          "-qwindowicon",     "-icon",
                                          "-session",         "-style",
                                          "-stylesheet",      "-qmljsdebugger",
                                          "-display",         "-name",
                                          "-visual"};
const char *const QtOptionsJoined[] = {"-style=", "-stylesheet=", "-qmljsdebugger="};
const char *const QtOptionsAlone[] = {"-reverse",     "-testability", "-nograb", "-dograb",
                                      "-widgetcount", "-qdevel",      "-qdebug"};

// The command line as the application object will leave it: without Qt's own options.
QStringList WithoutQtOptions(int argc, char **argv)
{
    QStringList left;
    for (int i = 0; i < argc; ++i) {
        const char *argument = argv[i];
        if (i == 0 || argument[0] != '-') {
            left << QString::fromLocal8Bit(argument);
            continue;
        }
        const char *option = argument[1] == '-' ? argument + 1 : argument;
        const auto is = [option](const char *name) { return std::strcmp(option, name) == 0; };
        const auto starts = [option](const char *name) {
            return std::strncmp(option, name, std::strlen(name)) == 0;
        };
        if (i + 1 < argc &&
            std::any_of(std::begin(QtOptionsWithValue), std::end(QtOptionsWithValue), is))
            ++i;
        else if (std::none_of(std::begin(QtOptionsJoined), std::end(QtOptionsJoined), starts) &&
                 std::none_of(std::begin(QtOptionsAlone), std::end(QtOptionsAlone), is))
            left << QString::fromLocal8Bit(argument);
    }
    return left;
}

// The exit code when the line, Qt's options taken out, is not the program's (said on standard
// error), else nothing.
std::optional<int> Check(const TCommandLine &line, const QStringList &arguments)
{
    QCommandLineParser parser;
    SetUp(parser, line);
    const QString program = arguments.value(0).section(u'/', -1);
    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return std::nullopt;
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program),
                 qPrintable(error), qPrintable(program));
    return 1;
}

} // namespace

std::optional<int> AnswerInfoOptions(int argc, char **argv, const TCommandLine &line)
{
    // Leaves before any application object exists, so the caller can still make its own.
    if (!AsksForInfo(argc, argv))
        return std::nullopt;
    // A core application: no display is needed to print. Qt's display options are unknown to
    // it, which does not matter here.
    QCoreApplication application(argc, argv);
    // Must come before SetUp, which looks the translated texts up as it runs.
    if (!line.translations.isEmpty())
        InstallTranslations(line.translations);
    QCommandLineParser parser;
    SetUp(parser, line);
    // parse() and not process(), which would end the program on an unknown option; the result is
    // ignored, so help still prints beside one.
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0); // ends the program
    parser.showVersion();   // ends the program
}

std::optional<int> CheckCommandLineFirst(int argc, char **argv, const TCommandLine &line)
{
    return Check(line, WithoutQtOptions(argc, argv));
}

std::optional<int> CheckCommandLine(const TCommandLine &line)
{
    return Check(line, QCoreApplication::arguments());
}

namespace {

struct HeldMessage
{
    QtMsgType type;
    QString text;
    // Copies of the context's strings, which do not outlive the call.
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
};

// A message handler is a plain function without an object of its own, so its state is global and
// only one guard may live at a time.
QString g_guardedProgram;
QList<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

void guardMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtFatalMsg) {
        g_held.append({type, text, context.file, context.line, context.function, context.category});
        return;
    }
    // Only the platform's start ends the program here; Qt's own page of advice goes unsaid.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    QString why;
    if (display.isEmpty() && wayland.isEmpty())
        why = QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set; start it "
                             "in a desktop session");
    else
        why = QStringLiteral("cannot open the display %1; start it in a desktop session")
                  .arg(QString::fromLocal8Bit(!display.isEmpty() ? display : wayland));
    std::fprintf(stderr, "%s: %s\n", qPrintable(g_guardedProgram), qPrintable(why));
    std::fflush(stderr);
    std::_Exit(1);
}

} // namespace

TDisplayGuard::TDisplayGuard(const QString &program)
{
    g_guardedProgram = program;
    g_previous = qInstallMessageHandler(guardMessages);
}

TDisplayGuard::~TDisplayGuard()
{
    // Restored before the replay; otherwise the held messages would come back to guardMessages and
    // be appended to the list being walked.
    qInstallMessageHandler(g_previous);
    // A null context string was stored as an empty array; this turns it back into null.
    const auto text = [](const QByteArray &bytes) {
        return bytes.isEmpty() ? nullptr : bytes.constData();
    };
    for (const HeldMessage &held : std::as_const(g_held)) {
        const QMessageLogContext context(text(held.file), held.line, text(held.function),
                                         text(held.category));
        if (g_previous)
            g_previous(held.type, context, held.text);
        else
            qt_message_output(held.type, context, held.text);
    }
    // Emptied so that a later guard does not pass the same messages on again.
    g_held.clear();
}
