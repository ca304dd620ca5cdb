// The real velumo program on an X display with a window manager, driven from outside with xdotool
// as a person would drive it: keys go to the focused window, captions are read off the window.
#include "TestSupport.h"

#include "velumo_config.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>

class TestVelumoApp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> install;
    std::unique_ptr<QTemporaryDir> config; // the user's configuration folder
    std::unique_ptr<FakeNet> net;
    std::unique_ptr<QProcess> velumo;
    QString window;

    QString caption() { return Xdotool({"getwindowname", window}); }

    // language: the LANG velumo runs under, with LANGUAGE unset; empty for the test's own.
    void start(const QString &language = {})
    {
        velumo = std::make_unique<QProcess>();
        velumo->setProgram(install->filePath("velumo"));
        if (!language.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove("LANGUAGE");
            environment.remove("LC_ALL");
            environment.remove("LC_MESSAGES");
            environment.insert("LANG", language);
            velumo->setProcessEnvironment(environment);
        }
        velumo->setProcessChannelMode(QProcess::ForwardedChannels);
        velumo->start();
        QVERIFY(velumo->waitForStarted());
        window = FindWindow(
            {"--onlyvisible", "--pid", QString::number(velumo->processId()), "--name", "^Velumo$"});
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(Xdotool({"getactivewindow"}), window);
    }

    // The error box: a second window of velumo's, titled with the application title; empty
    // while there is none.
    QString errorBox()
    {
        const QStringList found =
            Xdotool({"search", "--onlyvisible", "--pid", QString::number(velumo->processId()),
                     "--name", "^Velumo$"})
                .split(u'\n');
        for (const QString &id : found) {
            if (!id.isEmpty() && id != window)
                return id;
        }
        return {};
    }

    void typeAndSend(const QString &computer, const QString &message)
    {
        Xdotool({"type", "--delay", "5", computer});
        Xdotool({"key", "Tab"});
        Xdotool({"type", "--delay", "5", message});
        Xdotool({"key", "ctrl+Return"});
    }

private Q_SLOTS:
    // velumo looks for net beside itself and keeps its settings there, so each test runs it from
    // a folder of its own with the fake net.
    void init()
    {
        install = std::make_unique<QTemporaryDir>();
        QVERIFY(QFile::copy(QStringLiteral(VELUMO_BIN_DIR "/velumo"), install->filePath("velumo")));
        QVERIFY(QFile::link(QStringLiteral(TEST_BIN_DIR "/net"), install->filePath("net")));
        net = std::make_unique<FakeNet>();
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config->path()));
    }

    void cleanup()
    {
        if (velumo && velumo->state() != QProcess::NotRunning) {
            velumo->kill();
            velumo->waitForFinished();
        }
        velumo.reset();
        net.reset();
        install.reset();
        qunsetenv("XDG_CONFIG_HOME");
        config.reset();
    }

    // What the command line and the environment decide before any window: each answered on
    // the terminal with the exit code, never with Qt's abort.
    void beforeAnyWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display"); // "-": DISPLAY unset
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err"); // the whole of it, or its start followed by "..."
        QTest::newRow("--version")
            << QStringList{"--version"} << "-" << 0 << "Velumo " VELUMO_VERSION "\n"
            << "";
        QTest::newRow("--help") << QStringList{"--help"} << "-" << 0 << "Usage: "
                                << "";
        QTest::newRow("an unknown option") << QStringList{"--bogus"} << QString() << 1 << ""
                                           << "velumo: Unknown option 'bogus'....";
        QTest::newRow("no display") << QStringList{} << "-" << 1 << ""
                                    << "velumo: no display: neither DISPLAY nor WAYLAND_DISPLAY "
                                       "is set; start it in a desktop session\n";
        QTest::newRow("a display that is not there")
            << QStringList{} << ":97" << 1 << ""
            << "velumo: cannot open the display :97; start it in a desktop session\n";
    }

    void beforeAnyWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        if (display == "-")
            environment.remove("DISPLAY");
        else if (!display.isEmpty())
            environment.insert("DISPLAY", display);
        process.setProcessEnvironment(environment);
        process.start(install->filePath("velumo"), arguments);
        QVERIFY(process.waitForFinished(20000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        const QString gotOut = QString::fromLocal8Bit(process.readAllStandardOutput());
        const QString gotErr = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(out.isEmpty() ? gotOut.isEmpty() : gotOut.startsWith(out), qPrintable(gotOut));
        if (err.endsWith("...."))
            QVERIFY2(gotErr.startsWith(err.chopped(4)), qPrintable(gotErr));
        else
            QCOMPARE(gotErr, err);
    }

    void sendThenEscape()
    {
        start();
        QCOMPARE(caption(), QStringLiteral("Velumo"));
        typeAndSend("pc1", "hello there");
        QTRY_COMPARE(caption(), QStringLiteral("Velumo [Sent!]"));
        QCOMPARE(net->runs(), (QList<QStringList>{{"send", "pc1"}}));
        QCOMPARE(net->inputs(), QList<QByteArray>{"hello there"});
        Xdotool({"key", "Escape"});
        QVERIFY(velumo->waitForFinished(10000));
        QCOMPARE(velumo->exitStatus(), QProcess::NormalExit);
        QCOMPARE(velumo->exitCode(), 0);
        // A copy in a folder of its own keeps its settings beside itself, as it always has.
        QFile settings(install->filePath("Velumo.ini"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(settings.readAll().contains("Computer0=pc1"));
        QCOMPARE(QDir(config->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    void failureShowsTheErrorBox()
    {
        net->configure(2, 0);
        start();
        typeAndSend("nobody", "hi");
        QTRY_COMPARE(caption(), QStringLiteral("Velumo [Error!]"));
        // The error box is a second window of velumo's, titled with the application title.
        QString box;
        QTRY_VERIFY(!(box = errorBox()).isEmpty());
        QTRY_COMPARE(Xdotool({"getactivewindow"}), box);
        Xdotool({"key", "Return"});
        QTRY_COMPARE(Xdotool({"getactivewindow"}), window);
        // The focus is back on the computer name, selected: typing replaces it.
        Xdotool({"type", "--delay", "5", "pc2"});
        Xdotool({"key", "ctrl+Return"});
        QTRY_COMPARE(net->finished(), 2);
        QVERIFY(net->runs().contains(QStringList{"send", "pc2"}));
        QCOMPARE(net->inputs(), (QList<QByteArray>{"hi", "hi"}));
    }

    // The window in the user's language: its captions, the mnemonics of the button and the check
    // box ("Nachricht &senden", "&Immer oben") and the error box.
    void language_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("onTopKey");
        QTest::newRow("German") << "de_DE.UTF-8"
                                << "Velumo [Gesendet!]"
                                << "Velumo [Fehler!]"
                                << "alt+i";
        QTest::newRow("C") << "C"
                           << "Velumo [Sent!]"
                           << "Velumo [Error!]"
                           << "alt+a";
    }

    void language()
    {
        QFETCH(QString, lang);
        QFETCH(QString, sent);
        QFETCH(QString, failed);
        QFETCH(QString, onTopKey);
        start(lang);
        QCOMPARE(caption(), QStringLiteral("Velumo"));
        const bool onTop = NetWmState(window).contains("_NET_WM_STATE_ABOVE");
        Xdotool({"key", onTopKey});
        QTRY_COMPARE(NetWmState(window).contains("_NET_WM_STATE_ABOVE"), !onTop);
        Xdotool({"type", "--delay", "5", "pc1"});
        Xdotool({"key", "Tab"});
        Xdotool({"type", "--delay", "5", "hello"});
        Xdotool({"key", "alt+s"});
        QTRY_COMPARE(caption(), sent);
        QCOMPARE(net->runs(), (QList<QStringList>{{"send", "pc1"}}));
        QCOMPARE(net->inputs(), QList<QByteArray>{"hello"});

        Xdotool({"key", "Escape"});
        QVERIFY(velumo->waitForFinished(10000));

        // net's settings are read when velumo starts it: a second velumo for a failing net.
        net->configure(2, 0);
        start(lang);
        Xdotool({"type", "--delay", "5", "pc1"});
        Xdotool({"key", "Tab"});
        Xdotool({"type", "--delay", "5", "again"});
        Xdotool({"key", "alt+s"});
        QTRY_COMPARE(caption(), failed);
        QString box;
        QTRY_VERIFY(!(box = errorBox()).isEmpty());
        QTRY_COMPARE(Xdotool({"getactivewindow"}), box);
        Xdotool({"key", "Return"});
        QTRY_COMPARE(Xdotool({"getactivewindow"}), window);
    }

    // Esc or the window manager's close while net runs ends velumo at once with exit code 0; net
    // goes on to the end.
    void closingDuringTheWait_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::newRow("Esc") << "Escape";
        QTest::newRow("close box") << "alt+F4";
    }

    void closingDuringTheWait()
    {
        QFETCH(QString, keys);
        net->hold(); // velumo passes the gate on to the net it starts
        start();
        typeAndSend("pc1", "hello");
        const FakeNet::Run run = net->waitForRun();
        QVERIFY(run.pid);
        QTRY_COMPARE(caption(), QStringLiteral("Velumo [Sending...]"));
        Xdotool({"key", keys});
        QVERIFY(velumo->waitForFinished(10000));
        QCOMPARE(velumo->exitStatus(), QProcess::NormalExit);
        QCOMPARE(velumo->exitCode(), 0);
        // velumo ended while net was held at the gate; let go, net goes on to its end.
        QVERIFY(!net->hasFinished(run.pid));
        net->release(run.pid);
        QTRY_VERIFY_WITH_TIMEOUT(net->hasFinished(run.pid), 10000);
        QCOMPARE(net->input(run.pid), QByteArray("hello"));
    }

    // A message larger than a pipe holds by default, and velumo closed while net has not read
    // any of it yet: velumo still ends at once, and net, let go after velumo has gone, reads the
    // whole message, cut nowhere.
    void closingBeforeNetReadsALongMessage()
    {
        QString message;
        for (int i = 0; message.size() < 120000; ++i)
            message += QStringLiteral("line %1 of a long message, \"quoted\"\n").arg(i);
        message += QStringLiteral("the end\\");
        QGuiApplication::clipboard()->setText(message);
        net->hold();
        start();
        Xdotool({"type", "--delay", "5", "pc1"});
        Xdotool({"key", "Tab"});
        // velumo asks this process for the clipboard, which is served while the test waits for
        // the run below; it takes the keys in their order, the paste before the send.
        Xdotool({"key", "ctrl+v"});
        Xdotool({"key", "ctrl+Return"});
        const FakeNet::Run run = net->waitForRun(20000);
        QVERIFY(run.pid);
        QTRY_COMPARE(caption(), QStringLiteral("Velumo [Sending...]"));
        Xdotool({"key", "Escape"});
        QVERIFY(velumo->waitForFinished(10000));
        QCOMPARE(velumo->exitCode(), 0);
        QVERIFY(!net->hasFinished(run.pid));
        net->release(run.pid);
        QTRY_VERIFY_WITH_TIMEOUT(net->hasFinished(run.pid), 10000);
        QCOMPARE(net->input(run.pid), message.replace(u'\n', QStringLiteral("\r\n")).toUtf8());
    }
};

QTEST_MAIN(TestVelumoApp)
#include "tst_velumo_app.moc"
