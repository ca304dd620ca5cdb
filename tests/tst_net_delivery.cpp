// net send against real Samba receivers, in network namespaces of the test's own (netlab.sh):
// what arrives, byte for byte, and how each way of failing is reported. Needs root.
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Spooled
{
    QString sender;
    QByteArray text;
};

} // namespace

class TestNetDelivery : public QObject
{
    Q_OBJECT

private:
    QString lab;    // the lab's folder
    QString prefix; // of its namespaces
    const QString bin = QStringLiteral(VELUMO_BIN_DIR);
    const RealUserWatch realUser; // * and /DOMAIN reach this computer too

    QString script() const { return QStringLiteral(VELUMO_SOURCE_DIR "/tests/netlab.sh"); }

    // Runs net in the sender's namespace, with the sender's Samba configuration and input on its
    // standard input.
    Run net(const QStringList &arguments, const QString &config = "snd",
            const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NET_SEND_SMB_CONF", lab + "/" + config + "/smb.conf");
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start("ip",
                      QStringList{"netns", "exec", prefix + "-snd", bin + "/net"} + arguments);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError()), clock.elapsed()};
    }

    // What a receiver has received, in order.
    QList<Spooled> spooled(const QString &host)
    {
        QList<Spooled> messages;
        const QDir spool(lab + "/spool/" + host);
        for (const QString &name : spool.entryList(QDir::Files, QDir::Name)) {
            QFile file(spool.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                messages.append({name.section(u'-', 1), file.readAll()});
        }
        return messages;
    }

    // Waits for a receiver's message command to have spooled count messages.
    QList<Spooled> receive(const QString &host, int count)
    {
        QList<Spooled> messages;
        const auto arrived = [&] {
            messages = spooled(host);
            return messages.size() >= count;
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(arrived(), 10000); }();
        QTest::qWait(200); // and no more come
        return spooled(host);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the receivers run in network namespaces, which need root");
        // The lab's folder must be open to the guest user, who runs the message commands.
        lab = QDir::tempPath() + "/netlab-" + QString::number(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(lab));
        ::chmod(QFile::encodeName(lab).constData(), 0755);
        QVERIFY2(Succeeds(script(), {"up", lab}), "the receivers did not start");
        QFile prefixFile(lab + "/prefix");
        QVERIFY(prefixFile.open(QIODevice::ReadOnly));
        prefix = QString::fromLatin1(prefixFile.readAll().trimmed());
    }

    void cleanupTestCase()
    {
        if (!lab.isEmpty()) {
            Succeeds(script(), {"down", lab});
            QDir(lab).removeRecursively();
        }
        // The user who runs the tests and the system's spool got nothing of it.
        const QStringList touched = realUser.changes();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(u'\n')));
    }

    void init()
    {
        for (const char *host : {"r1", "r2", "r5"}) {
            const QDir spool(lab + "/spool/" + QLatin1String(host));
            for (const QString &name : spool.entryList(QDir::Files))
                QFile::remove(spool.filePath(name));
        }
    }

    // The bytes that arrive, from a message after the name or on net's standard input. Samba's
    // receiver stores a line break as a line feed.
    void textArrivesWhole_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("arrived");
        QTest::addColumn<bool>("onInput");
        QTest::newRow("lines, quotes, a trailing backslash, on the input")
            << "R1"
            << "first \"line\"\r\nsecond 'line' \\"
            << QByteArray("first \"line\"\nsecond 'line' \\") << true;
        QTest::newRow("a line break at the end, on the input") << "R1"
                                                               << "the end\n"
                                                               << QByteArray("the end\n") << true;
        QTest::newRow("one line") << "R1"
                                  << "Lunch is ready" << QByteArray("Lunch is ready") << false;
        QTest::newRow("two lines") << "R1"
                                   << "first\r\nsecond" << QByteArray("first\nsecond") << false;
        QTest::newRow("quotes") << "R1"
                                << "say \"hi\" and 'bye'" << QByteArray("say \"hi\" and 'bye'")
                                << false;
        QTest::newRow("trailing backslash") << "R1"
                                            << "C:\\dir\\" << QByteArray("C:\\dir\\") << false;
        QTest::newRow("accented letters")
            << "R1"
            << "Grüße, café, naïve" << QByteArray("Grüße, café, naïve") << false;
        QTest::newRow("by address") << "198.18.0.11"
                                    << "to the address" << QByteArray("to the address") << false;
        QTest::newRow("by DNS name")
            << "r1.lab"
            << "to the host name" << QByteArray("to the host name") << false;
        QTest::newRow("a DNS name of over 15 characters")
            << "r1-with-a-long-host-name.lab"
            << "long name" << QByteArray("long name") << false;
        QTest::newRow("the name in small letters") << "r1"
                                                   << "small" << QByteArray("small") << false;
    }

    void textArrivesWhole()
    {
        QFETCH(QString, receiver);
        QFETCH(QString, message);
        QFETCH(QByteArray, arrived);
        QFETCH(bool, onInput);
        const Run sent = onInput ? net({"send", receiver}, "snd", message.toUtf8())
                                 : net({"send", receiver, message});
        QCOMPARE(sent.err, QString());
        QCOMPARE(sent.exitCode, 0);
        const QList<Spooled> messages = receive("r1", 1);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().text, arrived);
        QCOMPARE(messages.first().sender, QStringLiteral("root"));
    }

    // A few characters the code page lacks go as '?', with a warning.
    void charactersOutsideTheCodePage()
    {
        const Run sent = net({"send", "R1", "Meet Иван in room 4"});
        QCOMPARE(sent.exitCode, 0);
        QVERIFY(sent.err.contains("warning: 4 character(s)"));
        QCOMPARE(sent.err.count(u'\n'), 1);
        const QList<Spooled> messages = receive("r1", 1);
        QCOMPARE(messages.first().text, QByteArray("Meet ???? in room 4"));
    }

    // Long messages arrive as several, in order, with nothing lost.
    void longMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("parts");
        QTest::newRow("1,598 bytes") << QString(1598, u'a') << 1;
        QString words;
        for (int i = 0; words.size() < 5000; ++i)
            words += QStringLiteral("word%1%2").arg(i).arg(i % 9 == 8 ? "\n" : " ");
        words.truncate(5000);
        QTest::newRow("5,000 bytes") << words << 4;
        QTest::newRow("accents across a long text") << QString("Grüße, café! ").repeated(200) << 2;
    }

    void longMessages()
    {
        QFETCH(QString, message);
        QFETCH(int, parts);
        const Run sent = net({"send", "R1", message});
        QCOMPARE(sent.exitCode, 0);
        const QList<Spooled> messages = receive("r1", parts);
        QCOMPARE(messages.size(), parts);
        QByteArray joined;
        for (const Spooled &part : messages) {
            QVERIFY(part.text.size() + part.text.count('\n') <= 1598 * 2); // UTF-8 here
            joined += part.text;
        }
        QCOMPARE(QString::fromUtf8(joined), message);
    }

    // Each way of failing: its exit code, one line that says why, and no more time than the
    // bound of 10 seconds.
    void failures_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::newRow("unknown name") << "NOBODY" << 3 << "was not found";
        QTest::newRow("unknown host name") << "nobody.lab" << 3 << "was not found";
        QTest::newRow("nothing listening") << "198.18.0.13" << 4 << "nothing receives messages";
        QTest::newRow("no message command") << "R4" << 5 << "does not accept messages";
        QTest::newRow("refuses SMB1") << "R5" << 5 << "does not accept messages";
        QTest::newRow("dropped port") << "198.18.0.16" << 4 << "198.18.0.16";
        QTest::newRow("no such address") << "198.18.0.99" << 4 << "cannot be reached";
    }

    void failures()
    {
        QFETCH(QString, receiver);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        const Run sent = net({"send", receiver, "hello"});
        QCOMPARE(sent.exitCode, exitCode);
        QVERIFY2(sent.err.startsWith("net: ") && sent.err.contains(says), qPrintable(sent.err));
        QCOMPARE(sent.err.count(u'\n'), 1);
        QVERIFY2(sent.ms < 10500, qPrintable(QString::number(sent.ms)));
        QCOMPARE(spooled("r5").size(), 0);
    }

    // * goes to every computer of the workgroup: delivered when one has it, with the ones that
    // did not listed.
    void everyoneInTheWorkgroup_data()
    {
        QTest::addColumn<QString>("receiver");
        QTest::newRow("*") << "*";
        QTest::newRow("/DOMAIN") << "/DOMAIN";
        QTest::newRow("/DOMAIN:TRIO") << "/DOMAIN:trio";
    }

    void everyoneInTheWorkgroup()
    {
        QFETCH(QString, receiver);
        // This computer is one of the workgroup: the sender's own inbox gets the message too,
        // the one in the test's home, never the inbox of the user who runs the tests.
        const QDir inbox(ProgramSandbox.path("XDG_DATA_HOME") + "/Velumo/inbox");
        const qsizetype before = inbox.entryList({"*.msg"}, QDir::Files).size();
        const Run sent = net({"send", receiver, "to all of you"});
        QCOMPARE(sent.exitCode, 0);
        QCOMPARE(inbox.entryList({"*.msg"}, QDir::Files).size(), before + 1);
        QCOMPARE(receive("r1", 1).first().text, QByteArray("to all of you"));
        QCOMPARE(receive("r2", 1).first().text, QByteArray("to all of you"));
        QCOMPARE(sent.err.count(u'\n'), 1);
        QVERIFY2(sent.err.contains("R3 (198.18.0.13)"), qPrintable(sent.err));
    }

    void aWorkgroupThatTakesNoMessages()
    {
        const Run sent = net({"send", "/DOMAIN:OTHERS", "hello"});
        QCOMPARE(sent.exitCode, 5);
        QVERIFY(sent.err.contains("R4 (198.18.0.14)") && sent.err.contains("R5 (198.18.0.15)"));
        const Run none = net({"send", "/DOMAIN:NOSUCHGROUP", "hello"});
        QCOMPARE(none.exitCode, 3);
        QVERIFY(none.err.contains("no computer of workgroup NOSUCHGROUP answered"));
    }

    // /USERS goes to the clients of this computer's Samba server: r1 is one.
    void connectedUsers()
    {
        const Run sent = net({"send", "/USERS", "to my users"});
        QCOMPARE(sent.exitCode, 0);
        QCOMPARE(receive("r1", 1).first().text, QByteArray("to my users"));
        // Where no Samba server runs (r3's configuration: its smbd is down), a clear error.
        const Run none = net({"send", "/USERS", "hello"}, "r3");
        QCOMPARE(none.exitCode, 3);
        QVERIFY(none.err.contains("no Samba server runs on this computer"));
    }

    // The real Velumo window sends through the real net.
    void fromTheVelumoWindow()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
        QTemporaryDir install;
        ::chmod(QFile::encodeName(install.path()).constData(), 0755);
        for (const char *program : {"velumo", "net"})
            QVERIFY(QFile::copy(bin + "/" + program, install.filePath(QLatin1String(program))));
        QProcess velumo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NET_SEND_SMB_CONF", lab + "/snd/smb.conf");
        velumo.setProcessEnvironment(environment);
        velumo.setProcessChannelMode(QProcess::ForwardedChannels);
        velumo.start("ip", {"netns", "exec", prefix + "-snd", install.filePath("velumo")});
        QVERIFY(velumo.waitForStarted());
        const QString window = FindWindow({"--onlyvisible", "--name", "^Velumo$"});
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(Xdotool({"getactivewindow"}), window);
        Xdotool({"type", "--delay", "5", "R1"});
        Xdotool({"key", "Tab"});
        Xdotool({"type", "--delay", "5", "Hello from Velumo"});
        Xdotool({"key", "ctrl+Return"});
        QTRY_COMPARE_WITH_TIMEOUT(Xdotool({"getwindowname", window}),
                                  QStringLiteral("Velumo [Sent!]"), 15000);
        QCOMPARE(receive("r1", 1).first().text, QByteArray("Hello from Velumo"));

        // An unknown name: the error caption, and the error box.
        Xdotool({"key", "shift+Tab"});
        Xdotool({"type", "--delay", "5", "NOBODY"});
        Xdotool({"key", "ctrl+Return"});
        QTRY_COMPARE_WITH_TIMEOUT(Xdotool({"getwindowname", window}),
                                  QStringLiteral("Velumo [Error!]"), 15000);
        // The box: answered once it has the focus, and Esc once the window has it back, so that
        // neither key reaches the other on a slow machine.
        const auto boxActive = [&] {
            const QString active = Xdotool({"getactivewindow"});
            return !active.isEmpty() && active != window;
        };
        QTRY_VERIFY_WITH_TIMEOUT(boxActive(), 15000);
        Xdotool({"key", "Return"});
        QTRY_COMPARE_WITH_TIMEOUT(Xdotool({"getactivewindow"}), window, 15000);
        Xdotool({"key", "Escape"});
        QVERIFY(velumo.waitForFinished(10000));
        QCOMPARE(velumo.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNetDelivery)
#include "tst_net_delivery.moc"
