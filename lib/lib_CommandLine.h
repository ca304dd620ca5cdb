// The command line of Velumo's desktop programs. --help and --version print and end the program
// before the application object is made, so they work without a display; Qt's own options
// (-platform, -style, -display, ...) are the application object's, which takes them out of the
// line; whatever is left must be an option of the program. That is checked before the
// application object too, so that a wrong line is not taken for a missing display.
#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <optional>

struct TCommandLine
{
    QString name;        // the application name, as --version prints it
    QString description; // the first lines of --help
    QList<QCommandLineOption> options;
    // The program whose translations --help is given in (lib_Translations.h), empty for none.
    // The description and the options' descriptions are then source texts of the context
    // "CommandLine", marked with QT_TRANSLATE_NOOP.
    QString translations = {};
};

// Before the application object: the exit code when the line asks for --help or --version
// (printed), else nothing.
std::optional<int> AnswerInfoOptions(int argc, char **argv, const TCommandLine &line);

// Before the application object, so that a wrong line is said as such without a display: the
// exit code when the line, without Qt's own options, is wrong (said on standard error), else
// nothing.
std::optional<int> CheckCommandLineFirst(int argc, char **argv, const TCommandLine &line);

// After the application object: the exit code when the rest of the line is wrong (said on
// standard error), else nothing.
std::optional<int> CheckCommandLine(const TCommandLine &line);

// While it lives, a platform that cannot start (no display, a display that refuses the
// connection) ends the program with one line on standard error and exit code 1, instead of
// Qt's abort with its page of advice. Qt's messages meanwhile are held back and, once the
// application object stands, passed on as they came.
class TDisplayGuard
{
public:
    explicit TDisplayGuard(const QString &program);
    ~TDisplayGuard();
    TDisplayGuard(const TDisplayGuard &) = delete;
    TDisplayGuard &operator=(const TDisplayGuard &) = delete;
};
