// The net command's own logic, and the command line of the real program, without a network.
#include "Inbox.h"
#include "MessageText.h"
#include "NetCommand.h"
#include "velumo_config.h"

#include "CoreSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

namespace {

// Qt Test data is kept as QString, while the functions under test take and return std::string. The
// text goes over as UTF-8, so "é" becomes two bytes.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The reverse of utf8(). Bytes that are not valid UTF-8 turn into replacement characters here and
// do not come back, so tests about raw bytes compare QByteArray instead.
QString fromUtf8(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in _data, the
// partner runs first and the test is then called once for each row, fetching the columns by name.
// Some tests call the parser, the code page and the splitter directly; others start the built net
// and judge it by its exit code, its output and the inbox it leaves.
class TestNetCommand : public QObject
{
    Q_OBJECT

private:
    // Made together with the test object, so it exists before the first test runs, and it is asked
    // for changes after the last. A test that lets net deliver to this computer needs the Sandbox
    // environment, or its message shows up here.
    const RealUserWatch realUser; // net sends to this computer here
    struct Run
    {
        int exitCode;
        QString out;
        QString err;
    };

    // Runs the real net with input on its standard input (nothing, closed at once, by default),
    // or with the file named there as its input (inputFile).
    static Run
    net(const QStringList &arguments, const QByteArray &path = {}, const QByteArray &input = {},
        const QString &inputFile = {},
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        // A copy, so that a PATH set for one run does not reach the caller's environment or the
        // next run.
        QProcessEnvironment with = environment;
        // A null path, the default, leaves PATH as it is. The test is isNull and not isEmpty, so
        // an empty but non-null value would still replace PATH.
        if (!path.isNull())
            with.insert("PATH", QString::fromLatin1(path));
        process.setProcessEnvironment(with);
        // The redirection takes effect only if it is set before start().
        if (!inputFile.isEmpty())
            process.setStandardInputFile(inputFile);
        process.start(QStringLiteral(VELUMO_BIN_DIR "/net"), arguments);
        // With a file as standard input there is no pipe to write to. Otherwise the channel has to
        // be closed after the input: net reads a message to the end of its input and would wait
        // for more until the time below runs out.
        if (inputFile.isEmpty()) {
            process.write(input);
            process.closeWriteChannel();
        }
        process.waitForFinished(20000);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

private Q_SLOTS:
    // Qt Test calls this slot by its name once, after the last test function, so it covers what
    // all of the tests did together.
    void cleanupTestCase()
    {
        // The user who runs the tests and the system's spool got nothing of it.
        const QStringList touched = realUser.changes();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(u'\n')));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // Held as int because the columns are declared as int: the type streamed into a row has to
        // be the column's type, and a plain enum value would not match.
        const int usage = NetCommand::Usage, help = NetCommand::Help,
                  unsupported = NetCommand::Unsupported, send = NetCommand::Send;
        const int name = NetCommand::Name;
        QTest::newRow("nothing") << QStringList{} << usage << name << ""
                                 << "";
        QTest::newRow("help") << QStringList{"help"} << help << name << ""
                              << "";
        QTest::newRow("HELP SEND") << QStringList{"HELP", "SEND"} << help << name << ""
                                   << "";
        QTest::newRow("help use") << QStringList{"help", "use"} << unsupported << name << ""
                                  << "";
        QTest::newRow("use") << QStringList{"use", "x:"} << unsupported << name << ""
                             << "";
        QTest::newRow("send alone") << QStringList{"send"} << usage << name << ""
                                    << "";
        // Two words and no third mean that the message comes from the input, so the parser reports
        // Send with an empty message. An empty third word, as in the row "an empty message", is a
        // message that was given, and is refused.
        QTest::newRow("the message on the input")
            << QStringList{"send", "pc1"} << send << name << "pc1"
            << "";
        // The words are joined with one blank between each two, and the empty word counts: "hi",
        // "" and "there" give "hi", two blanks, "there".
        QTest::newRow("words joined")
            << QStringList{"send", "pc1", "hi", "", "there"} << send << name << "pc1"
            << "hi  there";
        QTest::newRow("one argument as it is")
            << QStringList{"Send", "pc1", "line1\r\nline2 \"q\" \\"} << send << name << "pc1"
            << "line1\r\nline2 \"q\" \\";
        const int empty = NetCommand::EmptyMessage;
        QTest::newRow("an empty message") << QStringList{"send", "pc1", ""} << empty << name << ""
                                          << "";
        QTest::newRow("blanks and line breaks")
            << QStringList{"send", "pc1", " \r\n\t", " "} << empty << name << ""
            << "";
        // Only a plain receiver has a name. "*", "/domain" and "/users" are told apart by target
        // and leave the name empty, while "/DOMAIN:lab" puts what follows the colon into it. The
        // switches are accepted in either case.
        QTest::newRow("*") << QStringList{"send", "*", "x"} << send << int(NetCommand::Group) << ""
                           << "x";
        QTest::newRow("/domain") << QStringList{"send", "/domain", "x"} << send
                                 << int(NetCommand::Domain) << ""
                                 << "x";
        QTest::newRow("/DOMAIN:lab")
            << QStringList{"send", "/DOMAIN:lab", "x"} << send << int(NetCommand::Domain) << "lab"
            << "x";
        QTest::newRow("/users") << QStringList{"send", "/Users", "x"} << send
                                << int(NetCommand::Users) << ""
                                << "x";
        QTest::newRow("* with the message on the input")
            << QStringList{"send", "*"} << send << int(NetCommand::Group) << ""
            << "";
        // The limit applies to the joined text: MaxMessageBytes - 1 characters, one blank and "y"
        // make MaxMessageBytes + 1 bytes, although neither word is too long alone.
        QTest::newRow("longer than net takes")
            << QStringList{"send", "pc1", QString(int(MaxMessageBytes) - 1, u'x'), "y"}
            << int(NetCommand::MessageTooLong) << name << ""
            << "";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, kind);
        QFETCH(int, target);
        QFETCH(QString, name);
        QFETCH(QString, message);
        std::vector<std::string> words;
        for (const QString &argument : arguments)
            words.push_back(utf8(argument));
        const NetCommand command = ParseNetCommand(words);
        QCOMPARE(int(command.kind), kind);
        // The other fields are compared for Send only, so the target, name and message in the rows
        // of other kinds are fillers that nothing checks.
        if (kind == NetCommand::Send) {
            QCOMPARE(int(command.target), target);
            QCOMPARE(fromUtf8(command.name), name);
            QCOMPARE(fromUtf8(command.message), message);
            // Send with exactly two words, such as "send pc1" or "send *", is the case in which
            // the message is still to be read.
            QCOMPARE(command.messageOnInput, words.size() == 2);
        }
    }

    // net send NAME reads the message from its standard input to the end, every byte as it
    // is, as smbclient -M does; no more than net takes is read.
    void messageOnTheInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("message");
        const int send = NetCommand::Send;
        const QByteArray mixed = "one\r\ntwo \"q\" 'x'\n\tthree\\";
        QTest::newRow("lines, quotes, a trailing backslash") << mixed << send << mixed;
        QTest::newRow("no line break added") << QByteArray("hello") << send << QByteArray("hello");
        QTest::newRow("none taken away")
            << QByteArray("hello\n\n") << send << QByteArray("hello\n\n");
        // The length is given because the constructor would otherwise stop at the NUL and the row
        // would test just "a".
        QTest::newRow("a NUL byte") << QByteArray("a\0b", 3) << send << QByteArray("a\0b", 3);
        // This row and the next hold the limit from both sides: MaxMessageBytes bytes are accepted
        // whole, one more is refused.
        QTest::newRow("the most net takes") << QByteArray(int(MaxMessageBytes), 'x') << send
                                            << QByteArray(int(MaxMessageBytes), 'x');
        QTest::newRow("one byte more") << QByteArray(int(MaxMessageBytes) + 1, 'x')
                                       << int(NetCommand::MessageTooLong) << QByteArray();
        QTest::newRow("empty") << QByteArray() << int(NetCommand::EmptyMessage) << QByteArray();
        QTest::newRow("blanks and line breaks")
            << QByteArray(" \r\n\t\n") << int(NetCommand::EmptyMessage) << QByteArray();
    }

    // Calls ReadNetCommand in this process, with the descriptor of an open file in place of
    // standard input. The row's bytes go through a real file, so reading to the end works as it
    // does for "net send pc1 < file".
    void messageOnTheInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, kind);
        QFETCH(QByteArray, message);
        QTemporaryDir dir;
        const QString path = dir.filePath("input");
        QVERIFY(WriteFile(path, input));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const NetCommand command = ReadNetCommand({"send", "pc1"}, file.handle());
        QCOMPARE(int(command.kind), kind);
        if (kind == NetCommand::Send) {
            QCOMPARE(command.name, std::string("pc1"));
            // Compared as bytes with their length, so a NUL inside the message or a line break
            // added at the end would show.
            QCOMPARE(QByteArray::fromStdString(command.message), message);
        }
    }

    // The real net, its message on its input, to this computer: it arrives in the sender's own
    // inbox as it was read (lines ending in a line feed, as every message's do), and what is
    // refused is refused before anything is read to its end.
    void realNetReadsItsInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("inputFile"); // instead of input
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QByteArray>("arrived");
        QTest::newRow("two lines, quotes, a trailing backslash")
            << QByteArray("first \"line\"\r\nsecond 'line' \\") << QString() << 0 << QString()
            << QByteArray("first \"line\"\nsecond 'line' \\");
        QTest::newRow("a line break at the end stays")
            << QByteArray("one line\n") << QString() << 0 << QString() << QByteArray("one line\n");
        QTest::newRow("empty") << QByteArray() << QString() << 1
                               << "net: the message is empty; write the text to send after the "
                                  "name\n"
                               << QByteArray();
        QTest::newRow("blank") << QByteArray("  \r\n ") << QString() << 1
                               << "net: the message is empty; write the text to send after the "
                                  "name\n"
                               << QByteArray();
        // /dev/zero has no end, so this row gives its error only if net stops reading by itself
        // once the limit is passed.
        QTest::newRow("endless") << QByteArray() << "/dev/zero" << 6
                                 << "net: the message is too long: more than 131072 bytes; "
                                    "shorten it\n"
                                 << QByteArray();
        // A folder can be opened for reading, but reading from it fails. The row therefore covers
        // an error in the middle of reading, which must not pass for an empty message.
        QTest::newRow("a folder") << QByteArray() << "/" << 10
                                  << "net: reading the message from standard input: Is a "
                                     "directory\n"
                                  << QByteArray();
    }

    // Sends to localhost with the sandbox's environment and a smb.conf of its own, then looks for
    // the result in the sandbox's inbox. A refused message must leave no file there, an accepted
    // one exactly one.
    void realNetReadsItsInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, inputFile);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QFETCH(QByteArray, arrived);
        const Sandbox sandbox;
        QTemporaryDir dir;
        QVERIFY(WriteFile(dir.filePath("smb.conf"), "[global]\nnetbios name = testpc\n"));
        QProcessEnvironment environment = sandbox.environment();
        environment.insert("NET_SEND_SMB_CONF", dir.filePath("smb.conf"));
        const Run sent = net({"send", "localhost"}, {}, input, inputFile, environment);
        // A failed comparison ends the test function, so comparing the error text before the exit
        // code puts net's own words in the report.
        QCOMPARE(sent.err, err);
        QCOMPARE(sent.exitCode, exitCode);
        const QDir inbox(sandbox.path("XDG_DATA_HOME") + "/Velumo/inbox");
        const QStringList files = inbox.entryList({"*.msg"}, QDir::Files);
        QCOMPARE(files.size(), exitCode == 0 ? 1 : 0);
        // After a refusal the list of files is empty, and files.first() below needs at least one
        // entry.
        if (exitCode != 0)
            return;
        QCOMPARE(sent.out, QStringLiteral("The message was sent to localhost.\n"));
        InboxMessage message;
        QVERIFY(InboxParse(ReadFile(inbox.filePath(files.first())).toStdString(), message));
        QCOMPARE(QByteArray::fromStdString(message.text), arrived);
        // The configuration says "testpc"; the receiver is stored in capitals.
        QCOMPARE(message.receiver, std::string("TESTPC"));
    }

    void codePage()
    {
        const DosCodePage cp850("CP850");
        QVERIFY(cp850.isValid());
        int replaced = -1;
        // Each accented letter becomes one CP850 byte: ü is 81, ß is E1, é is 82 and ï is 8B. The
        // expected literal is broken after \xe1 because a hex escape takes in every hex digit that
        // follows, and the "e" of "Grüße" is one.
        QCOMPARE(QByteArray::fromStdString(cp850.encode("Grüße, café, naïve", &replaced)),
                 QByteArray("Gr\x81\xe1"
                            "e, caf\x82, na\x8bve"));
        QCOMPARE(replaced, 0);
        QCOMPARE(QByteArray::fromStdString(cp850.encode("Привет, 😀!", &replaced)),
                 QByteArray("??????, ?!"));
        // Six Cyrillic letters and one emoji make seven. Characters are counted, not bytes: the
        // emoji has four bytes in UTF-8 and still gives a single '?'. The comma, the blank and the
        // '!' pass unchanged.
        QCOMPARE(replaced, 7);
        // Bytes that are not UTF-8 (as Latin-1 text, or F8 to FF, which start no sequence) go
        // as one '?' each, and take none of the characters after them along.
        for (const auto &[bytes, sent] :
             {std::pair{"K\xE4se", "K?se"}, std::pair{"\xF8\xFF ok", "?? ok"},
              std::pair{"a\xE0\x80"
                        "bc",
                        "a??bc"},
              std::pair{"\xF0\x9F\x98"
                        "x",
                        "???x"},
              std::pair{"end\xC3", "end?"}}) {
            QCOMPARE(QByteArray::fromStdString(cp850.encode(bytes)), QByteArray(sent));
            // Splitting leaves the bytes as they were given; the '?' appears only when a part is
            // encoded.
            QCOMPARE(QByteArray::fromStdString(SplitMessage(bytes, cp850).front()),
                     QByteArray(bytes));
        }
        QVERIFY(!DosCodePage("NO-SUCH-CODE-PAGE").isValid());
    }

    // The code pages messages can go in keep ASCII as it is and have no shift states; others
    // are refused, by net with a line that says what to set, before anything is sent.
    void codePagesForMessages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        for (const char *page : {"CP850", "CP437", "CP1252", "CP932", "CP949", "UTF-8"})
            QTest::newRow(page) << page << 0;
        for (const char *page :
             {"UTF-16", "UTF-16LE", "UTF-32", "ISO-2022-JP", "UTF-7", "EBCDIC-US"})
            QTest::newRow(page) << page << int(ENOTSUP);
        QTest::newRow("unknown") << "NO-SUCH-CODE-PAGE" << int(EINVAL);
    }

    void codePagesForMessages()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        const DosCodePage page(name.toStdString());
        // isValid() and error() have to agree: 0 for a page that can be used, ENOTSUP for one that
        // is known but unfit for messages, EINVAL for an unknown name.
        QCOMPARE(page.isValid(), error == 0);
        QCOMPARE(page.error(), error);
        // The rest is about the refusal. With a page that is accepted, net would go on and try to
        // send to pc1.
        if (error == 0)
            return;
        QTemporaryDir dir;
        const QString config = dir.filePath("smb.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[global]\ndos charset = " + name.toUtf8() + "\n");
        // Closing writes the buffered text to disk; net, a process of its own, must find the whole
        // file when it starts.
        file.close();
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NET_SEND_SMB_CONF", config);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELUMO_BIN_DIR "/net"), {"send", "pc1", "hello"});
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), 10);
        const QString said = QString::fromLocal8Bit(process.readAllStandardError());
        // The line has to name the page that was refused, one that works (CP850) and the
        // configuration file to change.
        QVERIFY2(said.startsWith("net: ") && said.contains(name) && said.contains("CP850") &&
                     said.contains(config),
                 qPrintable(said));
    }

    // Long messages go as several, each within the limit, cut at a line end, else at a blank,
    // else between characters; joined, they give the text back.
    void split_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("codePage");
        QTest::addColumn<QList<int>>("sizes"); // characters per part
        // An empty text gives one empty part, not an empty list, so callers may use front() on the
        // result.
        QTest::newRow("empty") << "" << QByteArray("CP850") << QList<int>{0};
        QTest::newRow("short") << "hello" << QByteArray("CP850") << QList<int>{5};
        QTest::newRow("exactly the limit")
            << QString(1598, u'a') << QByteArray("CP850") << QList<int>{1598};
        QTest::newRow("one over, one word")
            << QString(1599, u'a') << QByteArray("CP850") << QList<int>{1598, 1};
        // Each "b\n" counts three bytes, so 533 of them make 1599, one over the 1598 that fit. The
        // cut falls after the 532nd pair (1596 bytes, 1064 characters). The next "b" would still
        // fit, but a line end is the better place.
        QTest::newRow("line feeds count twice")
            << QString("b\n").repeated(533) << QByteArray("CP850") << QList<int>{1064, 2};
        QTest::newRow("at the last line end") << QString(1000, u'x') + "\n" + QString(1000, u'y')
                                              << QByteArray("CP850") << QList<int>{1001, 1000};
        // The limit falls among the 700 "y", so the cut goes back to the blank after the "x". That
        // blank stays with the first part: 1000 + 1 characters, then 700 + 2.
        QTest::newRow("at the last blank") << QString(1000, u'x') + " " + QString(700, u'y') + " z"
                                           << QByteArray("CP850") << QList<int>{1001, 702};
        // 800 "é" are 1600 bytes in UTF-8. 799 of them fill the 1598 exactly, and the last goes
        // into a part of its own.
        QTest::newRow("characters of two bytes stay whole")
            << QString(800, u'é') << QByteArray("UTF-8") << QList<int>{799, 1};
        // 319 words of five characters make 1595, and a further one would pass 1598. Three such
        // parts take 4785 of the 5000 characters and leave 215.
        QTest::newRow("5,000 words") << QString("word ").repeated(1000) << QByteArray("CP850")
                                     << QList<int>{1595, 1595, 1595, 215};
    }

    void split()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, codePage);
        QFETCH(QList<int>, sizes);
        const DosCodePage page(codePage.toStdString());
        const std::vector<std::string> parts = SplitMessage(utf8(text), page);
        QList<int> got;
        QString joined;
        for (const std::string &part : parts) {
            got.append(int(fromUtf8(part).size()));
            // The size is measured in the code page, not in UTF-8, and each line feed is added
            // once more because it counts as two bytes against the limit.
            QVERIFY(page.encode(part).size() + size_t(std::count(part.begin(), part.end(), '\n')) <=
                    size_t(MessageLimit));
            joined += fromUtf8(part);
        }
        QCOMPARE(got, sizes);
        // Together with the sizes this shows that nothing is lost, doubled or trimmed at a cut. A
        // character cut in half would fail here too, as its halves do not decode back to it.
        QCOMPARE(joined, text);
    }

    void senderName_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("sender");
        QTest::newRow("plain") << "alice"
                               << "alice";
        // Of "jöhn.doe-2" only the unaccented letters and the digit remain: "ö", "." and "-" are
        // dropped, not replaced. When nothing remains, as in the next rows, the name is VELUMO.
        QTest::newRow("punctuation and accents") << "jöhn.doe-2"
                                                 << "jhndoe2";
        QTest::newRow("nothing left") << "日本"
                                      << "VELUMO";
        QTest::newRow("empty") << ""
                               << "VELUMO";
    }

    void senderName()
    {
        QFETCH(QString, user);
        QFETCH(QString, sender);
        QCOMPARE(fromUtf8(SenderName(utf8(user))), sender);
    }

    // The real program, where no network is needed to answer.
    void program()
    {
        const Run help = net({"help", "send"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains("net send {name | * | /DOMAIN[:name] | /USERS} message"));
        QVERIFY(help.out.contains("net send {name | * | /DOMAIN[:name] | /USERS} < file"));
        for (const QStringList &arguments : {QStringList{}, QStringList{"send"}}) {
            const Run usage = net(arguments);
            QCOMPARE(usage.exitCode, 1);
            QVERIFY(usage.out.contains("net send {name"));
        }
        const Run other = net({"use", "x:", "\\\\server\\share"});
        QCOMPARE(other.exitCode, 2);
        QVERIFY(other.err.contains("not supported"));
        // One line feed means the error is a single line, without the usage text after it.
        QCOMPARE(other.err.count(u'\n'), 1);

        // An empty message is a usage error: nothing is looked up or sent.
        const Run empty = net({"send", "pc1", "  "});
        QCOMPARE(empty.exitCode, 1);
        QCOMPARE(empty.err, QStringLiteral("net: the message is empty; write the text to send "
                                           "after the name\n"));

        // Far too long to send even in parts: refused before anything is sent, from the command
        // line and from the input alike.
        for (const Run &tooLong :
             {net({"send", "pc1", QString("word ").repeated(6000)}),
              net({"send", "pc1"}, {}, QString("word ").repeated(6000).toUtf8())}) {
            QCOMPARE(tooLong.exitCode, 6);
            QVERIFY(tooLong.err.startsWith("net: the message is too long"));
            QCOMPARE(tooLong.err.count(u'\n'), 1);
        }

        // PATH affects only what net itself looks up: the helper starts net by its full path, so
        // it runs and then finds no smbclient.
        const Run missing = net({"send", "pc1", "hi"}, "/nonexistent");
        QVERIFY(missing.exitCode != 0);
        QCOMPARE(missing.err, QStringLiteral("net: smbclient was not found; install the smbclient "
                                             "package\n"));
    }

    // The usage, the version and the errors name the program as it was called: net in Velumo's
    // private folder, velumo-net (a link to it) on PATH, so that what they say can be typed in a
    // terminal, where net is Samba's. "NET" in what is expected stands for the name.
    void calledName_data()
    {
        QTest::addColumn<QString>("called");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // the start of standard output
        QTest::addColumn<QString>("err"); // the whole of standard error
        const QString syntax = "The syntax of this command is:\n\n"
                               "NET send {name | * | /DOMAIN[:name] | /USERS} message\n"
                               "NET send {name | * | /DOMAIN[:name] | /USERS} < file\n\n";
        for (const QString called : {"net", "velumo-net"}) {
            // Starts a row with the called name in its first column and hands back a pointer to
            // it, so each line below can stream the other columns into the same row. The tag
            // includes the called name, which keeps the tags of the two rounds apart.
            const auto row = [&called](const char *name) {
                return &(QTest::newRow(qPrintable(called + ": " + name)) << called);
            };
            *row("--help") << QStringList{"--help"} << 0 << syntax << "";
            *row("help send") << QStringList{"help", "send"} << 0 << syntax << "";
            *row("the usage") << QStringList{} << 1 << syntax << "";
            *row("--version") << QStringList{"--version"} << 0
                              << "NET (Velumo) " VELUMO_VERSION "\n"
                              << "";
            *row("another command") << QStringList{"use", "x:"} << 2 << ""
                                    << "NET: 'use' is not supported: NET only sends messages "
                                       "(NET send, NET help send)\n";
            *row("an empty message")
                << QStringList{"send", "pc1", " "} << 1 << ""
                << "NET: the message is empty; write the text to send after the name\n";
        }
    }

    // Makes a link to net under the row's name in a temporary folder and starts that, so the
    // program sees the name it was called by. The expected texts then have "NET" replaced with it.
    void calledName()
    {
        QFETCH(QString, called);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        const QString program = dir.filePath(called);
        QVERIFY(QFile::link(QStringLiteral(VELUMO_BIN_DIR "/net"), program));
        QProcess process;
        process.start(program, arguments);
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitCode(), exitCode);
        const QString gotOut = QString::fromLocal8Bit(process.readAllStandardOutput());
        // An empty expected text needs its own case, since every string starts with an empty one
        // and the check would pass whatever was printed.
        QVERIFY2(out.isEmpty() ? gotOut.isEmpty()
                               : gotOut.startsWith(QString(out).replace("NET", called)),
                 qPrintable(gotOut));
        QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
                 QString(err).replace("NET", called));
        // Nothing else it prints names the other net either.
        if (called != "net")
            QVERIFY2(!gotOut.contains(QRegularExpression("(^|[^-])net (send|help)")),
                     qPrintable(gotOut));
    }
};

// Supplies a main() with a QCoreApplication, which gives QProcess what it needs and works without
// a display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestNetCommand)
#include "tst_net_command.moc"
