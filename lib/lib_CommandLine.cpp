#include "lib_CommandLine.h"

#include "velumo_config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>

namespace {

void SetUp(QCommandLineParser &parser, const TCommandLine &line)
{
    QCoreApplication::setApplicationName(line.name);
    QCoreApplication::setApplicationVersion(QStringLiteral(VELUMO_VERSION));
    parser.setApplicationDescription(
        line.description +
        QStringLiteral("\n\nQt's own options (-platform, -style, -display, ...) work too."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions(line.options);
}

bool AsksForInfo(int argc, char **argv)
{
    static const char *const info[] = {"--help", "-h", "-?", "--help-all", "--version", "-v"};
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        for (const char *option : info) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<int> AnswerInfoOptions(int argc, char **argv, const TCommandLine &line)
{
    if (!AsksForInfo(argc, argv))
        return std::nullopt;
    // A core application: no display is needed to print. Qt's display options are unknown to
    // it, which does not matter here.
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    SetUp(parser, line);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0); // ends the program
    parser.showVersion();   // ends the program
}

std::optional<int> CheckCommandLine(const TCommandLine &line)
{
    QCommandLineParser parser;
    SetUp(parser, line);
    const QString program = QCoreApplication::arguments().value(0).section(u'/', -1);
    QString error;
    if (!parser.parse(QCoreApplication::arguments()))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
    if (error.isEmpty())
        return std::nullopt;
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", qPrintable(program),
                 qPrintable(error), qPrintable(program));
    return 1;
}
