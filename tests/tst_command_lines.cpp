// The command lines of every program, run for real without a display: each answers --help and
// --version, the desktop programs judge a wrong line before they look for a display, and their
// --help and --version are all in German under a German locale.
#include "CoreSupport.h"
#include "velumo_config.h"

#include <QLibraryInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString BinDir = QStringLiteral(VELUMO_BIN_DIR);

// The environment of a program started from a text console: no display of any kind, the
// sandbox's folders, and the language given (LANGUAGE and LC_* unset, LANG as given).
QProcessEnvironment Console(const Sandbox &sandbox, const QString &lang = QStringLiteral("C"))
{
    QProcessEnvironment environment = sandbox.environment();
    for (const char *variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QLatin1String(variable));
    environment.insert(QStringLiteral("LANG"), lang);
    return environment;
}

} // namespace

class TestCommandLines : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every program answers --help and --version on standard output with exit code 0, as the
    // README says; --version names the program and Velumo's version.
    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("program"); // in the build's bin folder
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("first"); // the first line of the output, or its start
        const struct
        {
            const char *program;
            const char *version; // what --version says
            const char *help;    // how --help starts
        } programs[] = {
            {"velumo", "Velumo " VELUMO_VERSION, "Usage: "},
            {"velumo-messenger", "velumo-messenger " VELUMO_VERSION, "Usage: "},
            {"net", "net (Velumo) " VELUMO_VERSION, "The syntax of this command is:"},
            {"velumo-receiving", "velumo-receiving (Velumo) " VELUMO_VERSION,
             "Usage: velumo-receiving "},
            {"velumo-deliver", "velumo-deliver (Velumo) " VELUMO_VERSION, "usage: velumo-deliver "},
        };
        for (const auto &[program, version, help] : programs) {
            QTest::newRow(qPrintable(QString::fromLatin1(program) + " --version"))
                << program << "--version" << version;
            QTest::newRow(qPrintable(QString::fromLatin1(program) + " --help"))
                << program << "--help" << help;
            QTest::newRow(qPrintable(QString::fromLatin1(program) + " -h"))
                << program << "-h" << help;
        }
    }

    void helpAndVersion()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, first);
        const Sandbox sandbox;
        const Run run = RunProgram(BinDir + u'/' + program, {option}, Console(sandbox));
        QCOMPARE(run.err, QString());
        QCOMPARE(run.exitCode, 0);
        const QString line = run.out.section(u'\n', 0, 0);
        if (option == "--version")
            QCOMPARE(line, first);
        else
            QVERIFY2(line.startsWith(first), qPrintable(run.out));
    }

    // A line that is wrong for the desktop program is said as such, also without a display;
    // Qt's own options are not its fault, and there the missing display is what is said.
    void wrongLineWithoutADisplay_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err"); // PROGRAM stands for the program's name
        const QString noDisplay =
            "PROGRAM: no display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
            "start it in a desktop session\n";
        const QString unknown =
            "PROGRAM: Unknown option 'bogus'.\nTry 'PROGRAM --help' for more information.\n";
        for (const QString program : {"velumo", "velumo-messenger"}) {
            const auto row = [&program](const char *name) -> QTestData & {
                return QTest::newRow(qPrintable(program + ": " + name)) << program;
            };
            row("an unknown option") << QStringList{"--bogus"} << unknown;
            row("an unknown option after Qt's")
                << QStringList{"-style", "fusion", "--bogus"} << unknown;
            row("an unknown option before Qt's")
                << QStringList{"--bogus", "-platformtheme", "gtk3"} << unknown;
            row("an argument") << QStringList{"pc1"}
                               << "PROGRAM: unexpected argument 'pc1'\nTry 'PROGRAM --help' for "
                                  "more information.\n";
            row("Qt's options") << QStringList{"-style",        "fusion",  "--reverse",
                                               "-qwindowtitle", "A title", "-stylesheet=none.qss",
                                               "-name",         "velumo"}
                                << noDisplay;
            row("a value that looks like an option")
                << QStringList{"-qwindowtitle", "--bogus"} << noDisplay;
            row("nothing") << QStringList{} << noDisplay;
        }
        QTest::newRow("velumo: the messenger's option")
            << "velumo" << QStringList{"--background"}
            << "PROGRAM: Unknown option 'background'.\nTry 'PROGRAM --help' for more "
               "information.\n";
        QTest::newRow("velumo-messenger: its own option")
            << "velumo-messenger" << QStringList{"--background"} << noDisplay;
    }

    void wrongLineWithoutADisplay()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        const Sandbox sandbox;
        const Run run = RunProgram(BinDir + u'/' + program, arguments, Console(sandbox));
        QCOMPARE(run.err, err.replace("PROGRAM", program));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, QString());
    }

    // Under a German locale, no line of --help or --version is left as English says it: each
    // line of the German output that holds words differs from every line of the English one.
    // Qt's own lines (Usage, Options, the descriptions of --help and --version) come from Qt's
    // translations.
    void helpInGerman_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("variable"); // LANGUAGE or LANG
        QTest::addColumn<QString>("value");
        for (const char *program : {"velumo", "velumo-messenger"}) {
            for (const char *option : {"--help", "--help-all", "--version"}) {
                const QString name = QString::fromLatin1(program) + u' ' + option;
                QTest::newRow(qPrintable(name + ", LANGUAGE=de")) << program << option << "LANGUAGE"
                                                                  << "de";
                QTest::newRow(qPrintable(name + ", LANG=de_DE.UTF-8"))
                    << program << option << "LANG"
                    << "de_DE.UTF-8";
            }
        }
    }

    void helpInGerman()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_de.qm"))
            QSKIP("Qt's own German texts (qt6-translations-l10n) are not installed");
        const Sandbox sandbox;
        const QString path = BinDir + u'/' + program;
        const Run english = RunProgram(path, {option}, Console(sandbox));
        QProcessEnvironment environment = Console(sandbox);
        environment.insert(variable, value);
        const Run german = RunProgram(path, {option}, environment);
        QCOMPARE(english.exitCode, 0);
        QCOMPARE(german.exitCode, 0);
        QCOMPARE(german.err, QString());
        const QStringList englishLines = english.out.split(u'\n');
        const QRegularExpression words(QStringLiteral("[A-Za-z]{2,}\\W+[A-Za-z]{2,}"));
        int compared = 0;
        for (const QString &line : german.out.split(u'\n')) {
            // The version line ("Velumo 2.0.1.29") is the same in every language.
            if (!words.match(line).hasMatch() ||
                line.endsWith(u' ' + QStringLiteral(VELUMO_VERSION)))
                continue;
            ++compared;
            QVERIFY2(!englishLines.contains(line),
                     qPrintable(QStringLiteral("left in English: \"%1\"").arg(line)));
        }
        QCOMPARE(compared > 0, option != "--version");
    }
};

QTEST_GUILESS_MAIN(TestCommandLines)
#include "tst_command_lines.moc"
