// The bash completion of velumo-net, run by a real bash with bash-completion loaded, against
// Velumo.ini files in a configuration folder of the test's own.
#include "lib_IniFiles.h"

#include "CoreSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A word for a bash script, in single quotes.
QString ShellWord(QString word)
{
    // Inside single quotes bash takes every character literally, so the quote itself is the one
    // that needs care: it closes the word, adds an escaped quote and opens the word again. O'Brien
    // becomes 'O'\''Brien', and an empty word becomes '', which still counts as a word in an
    // array.
    return u'\'' + word.replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// The line bash would have given for these words: blanks between them, none around a colon,
// which bash makes a word of its own.
QString CommandLine(const QStringList &words)
{
    QString line;
    for (qsizetype i = 0; i < words.size(); ++i) {
        // The words velumo-net, send, /DOMAIN and : give "velumo-net send /DOMAIN:". An empty last
        // word leaves a blank at the end, as when the user presses Tab after a space.
        if (i > 0 && words.at(i) != u":" && words.at(i - 1) != u":")
            line += u' ';
        line += words.at(i);
    }
    return line;
}

// What an empty name offers before the computers. The lists are compared in order, so these must
// stay first and in this order; the asterisk is expected escaped, ready for the command line.
const QStringList Fixed{"\\*", "/DOMAIN:", "/USERS"};

} // namespace

class TestCompletion : public QObject
{
    Q_OBJECT

private:
    // Shared by all rows. HOME points to its "home" subfolder, which stays missing until
    // velumosOwnFile() creates it.
    QTemporaryDir home;

    // COMPREPLY after completing the last of the words, with XDG_CONFIG_HOME set or not.
    QStringList complete(const QStringList &words, const QString &configHome, QString *errors)
    {
        QStringList quoted;
        for (const QString &word : words)
            quoted.append(ShellWord(word));
        const QString line = CommandLine(words);
        // Exit codes 3 and 4 tell which of the two files could not be sourced. The cursor is put
        // at the end of the line, on the last word. The count is checked first because printf
        // without arguments would still write one NUL, which would read as one empty reply. The
        // later arg() calls fill the lowest marker left, so a test word must not contain a percent
        // sign followed by a digit.
        const QString script =
            QStringLiteral("source %1 || exit 3\n"
                           "source %2 || exit 4\n"
                           "COMP_WORDS=(%3)\n"
                           "COMP_CWORD=%4\n"
                           "COMP_LINE=%5\n"
                           "COMP_POINT=${#COMP_LINE}\n"
                           "_velumo_net velumo-net\n"
                           "((${#COMPREPLY[@]} == 0)) || printf '%s\\0' \"${COMPREPLY[@]}\"\n")
                .arg(ShellWord(BASH_COMPLETION_SCRIPT),
                     ShellWord(VELUMO_SOURCE_DIR "/completion/velumo-net"), quoted.join(u' '))
                .arg(words.size() - 1)
                .arg(ShellWord(line));
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.filePath("home"));
        // Null and empty differ here: a null string removes the variable, while an empty one would
        // set it to nothing.
        if (configHome.isNull())
            environment.remove("XDG_CONFIG_HOME");
        else
            environment.insert("XDG_CONFIG_HOME", configHome);
        // LC_ALL overrides the other locale variables, so the tester's own language settings don't
        // change the messages or the matching of letters.
        environment.insert("LC_ALL", "C.UTF-8");
        bash.setProcessEnvironment(environment);
        bash.start("bash", {"--norc", "--noprofile", "-c", script});
        // A bash that cannot start, takes over 20 seconds or crashes ends here. The error text
        // keeps the empty list from passing as "no completions".
        if (!bash.waitForFinished(20000) || bash.exitStatus() != QProcess::NormalExit) {
            *errors = QStringLiteral("bash did not finish");
            return {};
        }
        *errors = QString::fromUtf8(bash.readAllStandardError());
        // Appended, so that what bash wrote to standard error stays in the failure message.
        if (bash.exitCode() != 0)
            *errors += QStringLiteral("bash exited with %1").arg(bash.exitCode());
        // Two replies come as "a", NUL, "b", NUL and split into a, b and an empty string. No
        // output splits into one empty string, so there is a last element to remove in either
        // case.
        QStringList replies = QString::fromUtf8(bash.readAllStandardOutput()).split(u'\0');
        replies.removeLast(); // after the last NUL
        return replies;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here keeps QtTest from running the other tests, which would all fail for the
        // same reason.
        QVERIFY2(QFile::exists(BASH_COMPLETION_SCRIPT), "bash-completion is not installed");
    }

    void completes_data()
    {
        QTest::addColumn<QByteArray>("ini"); // the settings file; null: there is none
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("expected");

        // The section after the computers checks that its key is not offered as a name.
        const QByteArray history = "[Computers]\nComputer0=WORKSTATION7\nComputer1=printroom\n"
                                   "[Settings]\nAlwaysOnTop=1\n";
        const QStringList send{"velumo-net", "send"};

        QTest::newRow("first word") << history << QStringList{"velumo-net", ""}
                                    << QStringList{"send", "help", "--help", "--version"};
        QTest::newRow("first word, prefix")
            << history << QStringList{"velumo-net", "s"} << QStringList{"send"};
        QTest::newRow("first word, option")
            << history << QStringList{"velumo-net", "--v"} << QStringList{"--version"};
        QTest::newRow("help") << history << QStringList{"velumo-net", "help", ""}
                              << QStringList{"send"};
        QTest::newRow("empty name") << history << send + QStringList{""}
                                    << Fixed + QStringList{"WORKSTATION7", "printroom"};
        QTest::newRow("name prefix, any case")
            << history << send + QStringList{"work"} << QStringList{"WORKSTATION7"};
        QTest::newRow("slash forms")
            << history << send + QStringList{"/"} << QStringList{"/DOMAIN:", "/USERS"};
        QTest::newRow("slash form, small letters")
            << history << send + QStringList{"/u"} << QStringList{"/USERS"};
        // The colon is a word of its own here, as bash splits it, and is the word being completed.
        QTest::newRow("workgroup after /DOMAIN:")
            << history << send + QStringList{"/DOMAIN", ":"} << QStringList{};
        QTest::newRow("message") << history << send + QStringList{"pc1", ""} << QStringList{};
        QTest::newRow("another subcommand")
            << history << QStringList{"velumo-net", "use", ""} << QStringList{};

        // Written by hand: blanks, quotes, a section name in other letters, comments, an empty
        // value, repeats, a Computers key in another section.
        const QByteArray edited = "; my computers\n"
                                  "[Settings]\nComputer0=not-a-name\n"
                                  "  [ computers ]  \n"
                                  "  Computer0 =  \"My PC\"  \n"
                                  "Computer1='Print room'\n"
                                  ";Computer2=commented\n"
                                  "Computer3=\n"
                                  "Computer4=my pc\n"
                                  "Computer5=\"\"\n"
                                  "Computer6=O'Brien\n"
                                  "Computer1=repeated key\n"
                                  "Computer7 = 'half\n";
        // "my pc" repeats "My PC" in other letters and is dropped, as are the empty values and the
        // second Computer1. A quote without its partner belongs to the name, so 'half keeps it,
        // escaped.
        QTest::newRow("blanks and quotes")
            << edited << send + QStringList{""}
            << Fixed + QStringList{"My\\ PC", "Print\\ room", "O\\'Brien", "\\'half"};
        QTest::newRow("name with blank, prefix")
            << edited << send + QStringList{"my"} << QStringList{"My\\ PC"};
        QTest::newRow("name with blank, escaped blank typed")
            << edited << send + QStringList{"My\\ P"} << QStringList{"My\\ PC"};
        // The open quote already covers the blank, so the reply has no backslash.
        QTest::newRow("name with blank, in quotes")
            << edited << send + QStringList{"'Print r"} << QStringList{"Print room"};
        QTest::newRow("CRLF, byte-order mark")
            << QByteArray("\xef\xbb\xbf[Computers]\r\nComputer0=WORKSTATION7\r\n"
                          "Computer1= \"pc 2\" \r\n[Settings]\r\nAlwaysOnTop=1\r\n")
            << send + QStringList{""} << Fixed + QStringList{"WORKSTATION7", "pc\\ 2"};
        QTest::newRow("no last line break") << QByteArray("[Computers]\nComputer0=pc1")
                                            << send + QStringList{"p"} << QStringList{"pc1"};
        QTest::newRow("no file") << QByteArray() << send + QStringList{""} << Fixed;
        QTest::newRow("no file, name prefix")
            << QByteArray() << send + QStringList{"pc"} << QStringList{};
    }

    void completes()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, words);
        QFETCH(QStringList, expected);

        QTemporaryDir config;
        if (!ini.isNull()) {
            QVERIFY(QDir(config.path()).mkdir("Velumo"));
            // The file is closed at the end of this block, so its content is on disk before bash
            // reads it.
            QFile file(config.filePath("Velumo/Velumo.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        QString errors;
        const QStringList replies = complete(words, config.path(), &errors);
        // Outside readline, compopt says it is not completing; that is all bash may say.
        errors.remove(QRegularExpression(
            QStringLiteral("[^\\n]*compopt: not currently executing completion function\\n")));
        // Checked before the replies, so that trouble in bash is reported as such and not as a
        // wrong list.
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QCOMPARE(replies, expected);
    }

    // The history as Velumo itself writes it, into the user's ~/.config when XDG_CONFIG_HOME is
    // not set or not an absolute path, as Velumo takes it.
    void velumosOwnFile_data()
    {
        QTest::addColumn<QString>("configHome"); // null: not set
        QTest::newRow("XDG_CONFIG_HOME not set") << QString();
        QTest::newRow("XDG_CONFIG_HOME relative") << QStringLiteral("relative/config");
    }

    void velumosOwnFile()
    {
        QFETCH(QString, configHome);
        const QString folder = home.filePath("home/.config/Velumo");
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/Velumo.ini");
        // The folder outlives a row, so the second row would otherwise start with the first one's
        // file. On the first row there is nothing to remove, and the result is ignored.
        QFile::remove(file);
        QVERIFY(IniWriteBool(file, "Settings", "AlwaysOnTop", false, true));
        QVERIFY(IniReplaceSection(file, "Computers",
                                  {{"Computer0", "Lab PC"}, {"Computer1", "192.0.2.7"}}));
        QString errors;
        const QStringList replies = complete({"velumo-net", "send", ""}, configHome, &errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        // The blank is escaped, while the dots of the address stay as they are.
        const QStringList expected = Fixed + QStringList{"Lab\\ PC", "192.0.2.7"};
        QCOMPARE(replies, expected);
    }
};

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"
