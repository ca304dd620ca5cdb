// The real velumo and velumo-messenger on a native Wayland compositor of the test's own (sway's
// headless backend, WaylandSupport.h), with Qt's Wayland platform: keys typed for another window
// as the box appears, coming forward with xdg-activation tokens (a second start, Reply, a
// notification's click), and Always on top, which Wayland has no way for. The user's other
// window and launcher is wl_typist; keys go in through a virtual keyboard (wtype), and sway's
// IPC tells which window has them.
#include "ProgramSupport.h"
#include "ReceivingSupport.h"
#include "TestSupport.h"
#include "WaylandSupport.h"

#include "frm_Messages.h"
#include "msg_Store.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <csignal>

namespace {

const QString TypistAppId = QStringLiteral("velumo-test-typist");

// A notification server of the test's own on the world's bus: it takes notices, and the test
// clicks them, sending the server's activation token first, as servers do.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    uint lastId = 0;

public Q_SLOTS:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    uint Notify(const QString &, uint replaces, const QString &, const QString &, const QString &,
                const QStringList &, const QVariantMap &, int)
    {
        lastId = replaces != 0 ? replaces : lastId + 1;
        return lastId;
    }
    void CloseNotification(uint) {}
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
};

} // namespace

class TestWayland : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WaylandCompositor> compositor;
    std::unique_ptr<ProgramWorld> world;
    std::unique_ptr<FakeNet> net;
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess *messenger = nullptr;
    QProcess *typist = nullptr;
    QByteArray typed; // what the typist printed

    QString privateInbox() const { return world->path("XDG_DATA_HOME") + "/Velumo/inbox"; }
    QString storePath() const { return world->path("XDG_DATA_HOME") + "/Velumo/messages.log"; }

    QProcessEnvironment environment(const QByteArray &token = {}) const
    {
        QProcessEnvironment environment = compositor->environment(world->environment());
        environment.remove("XDG_ACTIVATION_TOKEN");
        if (!token.isEmpty())
            environment.insert("XDG_ACTIVATION_TOKEN", QString::fromLatin1(token));
        return environment;
    }

    QProcess *run(const QString &program, const QStringList &arguments,
                  const QByteArray &token = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment(token));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        process->waitForStarted();
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    void startMessenger()
    {
        messenger = run(world->programPath("velumo-messenger"), {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
    }

    // The typist's window, with the keyboard. appId: the program its tokens are for.
    void startTypist(const QString &appId = {})
    {
        typed.clear();
        typist = run(TEST_BIN_DIR "/wl_typist", {appId});
        connect(typist, &QProcess::readyReadStandardOutput, this,
                [this] { typed += typist->readAllStandardOutput(); });
        QTRY_VERIFY_WITH_TIMEOUT(compositor->focused().pid == typist->processId(), 10000);
    }

    QString typistText() const
    {
        const QList<QByteArray> lines = typed.split('\n');
        for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
            if (line->startsWith("text "))
                return QString::fromUtf8(line->mid(5));
        }
        return {};
    }

    // A token from the typist, as from a launcher the user just pressed a key in.
    QByteArray typistToken()
    {
        typed.clear();
        if (!compositor->focus(typist->processId()) || !compositor->key("F12"))
            return {};
        QByteArray token;
        (void)QTest::qWaitFor(
            [&] {
                const qsizetype at = typed.indexOf("token ");
                const qsizetype end = typed.indexOf('\n', at);
                if (at < 0 || end < 0)
                    return false;
                token = typed.mid(at + 6, end - at - 6);
                return true;
            },
            10000);
        return token;
    }

    qint64 focusedPid() const { return compositor->focused().pid; }

    QString boxOf(qint64 pid) const
    {
        for (const WaylandCompositor::Window &window : compositor->windowsOf(pid)) {
            if (window.appId == QLatin1String("velumo-messenger"))
                return window.title;
        }
        return {};
    }

    struct Stored
    {
        int count = 0;
        int acknowledged = 0;
    };
    Stored stored() const
    {
        TMessageStore look(storePath());
        if (!look.Open(TMessageStore::ReadOnly))
            return {};
        return {look.Count(), look.Count() - look.UnacknowledgedCount()};
    }

    bool velumoRuns() const
    {
        for (const WaylandCompositor::Window &window : compositor->windows()) {
            if (window.appId == QLatin1String("velumo"))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void init()
    {
        compositor = std::make_unique<WaylandCompositor>();
        if (!compositor->ok())
            QSKIP(qPrintable("no Wayland compositor can run here: " + compositor->why()));
        world = std::make_unique<ProgramWorld>();
        QVERIFY(WriteFile(world->smbConf(), "[global]\n   netbios name = testpc\n"));
        for (const char *program :
             {VELUMO_BIN_DIR "/velumo-messenger", VELUMO_BIN_DIR "/velumo", TEST_BIN_DIR "/net"})
            QVERIFY(world->install(program));
        net = std::make_unique<FakeNet>();
    }

    void cleanup()
    {
        // Velumos the messenger started run on their own; on this compositor every window is
        // the test's.
        if (compositor && compositor->ok()) {
            for (const WaylandCompositor::Window &window : compositor->windows()) {
                if (window.appId == QLatin1String("velumo"))
                    ::kill(pid_t(window.pid), SIGTERM);
            }
        }
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
        processes.clear();
        messenger = nullptr;
        typist = nullptr;
        net.reset();
        world.reset();
        compositor.reset();
    }

    // The compositor gives the new box the keyboard while the user types elsewhere. Whatever is
    // typed in the box's first second does nothing to it: no OK, Esc, Delete, Reply or Space on
    // a button. A key after the second works.
    void keysTypedAsTheBoxAppears_data()
    {
        QTest::addColumn<QStringList>("keys"); // wtype's arguments
        QTest::newRow("Enter") << QStringList{"-k", "Return"};
        QTest::newRow("Space on OK") << QStringList{"-k", "space"};
        QTest::newRow("Esc") << QStringList{"-k", "Escape"};
        QTest::newRow("Delete") << QStringList{"-k", "Delete"};
        QTest::newRow("Alt+R (Reply)") << QStringList{"-M", "alt", "-k", "r", "-m", "alt"};
        QTest::newRow("a sentence") << QStringList{"see you at noon\n"};
    }

    void keysTypedAsTheBoxAppears()
    {
        QFETCH(QStringList, keys);
        startMessenger();
        startTypist();
        QVERIFY(compositor->type({"abc"}));
        QTRY_COMPARE(typistText(), QStringLiteral("abc"));

        Drop(privateInbox(), MakeMessage("alice", "PC1", "read me"));
        QTRY_VERIFY_WITH_TIMEOUT(!boxOf(messenger->processId()).isEmpty(), 10000);
        // sway gives the new window the keyboard, whatever the box asked.
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), messenger->processId(), 10000);
        QElapsedTimer since;
        since.start();
        QVERIFY(compositor->type(keys));
        if (since.elapsed() > TfrmMessages::KeyGuardMs * 7 / 10)
            QSKIP("typing took longer than the box's first second; nothing can be told");

        // Enter after the second acknowledges it; every key before went nowhere.
        QVERIFY(QTest::qWaitFor(
            [&] {
                compositor->key("Return");
                return QTest::qWaitFor([&] { return stored().acknowledged == 1; }, 100);
            },
            10000));
        QVERIFY2(since.elapsed() >= TfrmMessages::KeyGuardMs * 8 / 10,
                 qPrintable(QString::number(since.elapsed())));
        QCOMPARE(stored().count, 1);
        QVERIFY(!velumoRuns());
        QCOMPARE(typistText(), QStringLiteral("abc"));
    }

    // A second start hands the launcher's token over, and the running window comes forward with
    // it.
    void secondStartComesForward_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("velumo") << "velumo";
        QTest::newRow("velumo-messenger") << "velumo-messenger";
    }

    void secondStartComesForward()
    {
        QFETCH(QString, program);
        QProcess *first = run(world->programPath(program), {});
        if (program == "velumo-messenger") {
            // The messenger shows its box at a second start.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
            QProcess *opens = run(world->programPath(program), {});
            QVERIFY(opens->waitForFinished(15000));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!compositor->windowsOf(first->processId()).isEmpty(), 10000);
        startTypist(program);
        QCOMPARE(focusedPid(), typist->processId());
        const QByteArray token = typistToken();
        QVERIFY(!token.isEmpty());
        QProcess *second = run(world->programPath(program), {}, token);
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), first->processId(), 10000);
        QCOMPARE(compositor->windowsOf(first->processId()).size(), 1);
    }

    // Reply in the box brings the running Velumo forward, with a token the messenger asks for the
    // key that replied; the answer goes to the sender's computer.
    void replyComesForward()
    {
        QProcess *velumo = run(world->programPath("velumo"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!compositor->windowsOf(velumo->processId()).isEmpty(), 10000);
        startMessenger();
        startTypist();
        Drop(privateInbox(), MakeMessage("alice", "PC1", "lunch?"));
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), messenger->processId(), 10000);
        // Alt+R, again until the box's first second is over and it replies (and never into
        // Velumo once it has come forward).
        const auto replied = [&] {
            return stored().acknowledged == 1 || focusedPid() == velumo->processId();
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                compositor->type({"-M", "alt", "-k", "r", "-m", "alt"});
                return QTest::qWaitFor(replied, 300);
            },
            10000));
        QTRY_COMPARE(stored().acknowledged, 1);
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), velumo->processId(), 10000);
        // The text and Ctrl+Enter from one keyboard, one keymap.
        QVERIFY(compositor->type({"yes", "-M", "ctrl", "-k", "Return", "-m", "ctrl"}));
        QTRY_VERIFY(!net->sends().isEmpty());
        QCOMPARE(net->sends().first().arguments, (QStringList{"send", "PC1"}));
        QCOMPARE(net->sends().first().input, QByteArray("yes"));
    }

    // A click on the notification opens the box in front, with the server's token.
    void notificationComesForward()
    {
        QVERIFY(world->startBus());
        FakeNotifications server;
        QDBusConnection bus = QDBusConnection::connectToBus(world->busAddress(), "notifications");
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &server,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
        startMessenger();
        startTypist("velumo-messenger");
        Drop(privateInbox(), MakeMessage("alice", "PC1", "click me"));
        QTRY_VERIFY_WITH_TIMEOUT(server.lastId != 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!boxOf(messenger->processId()).isEmpty(), 10000);
        const QByteArray token = typistToken();
        QVERIFY(!token.isEmpty());
        QCOMPARE(focusedPid(), typist->processId());
        for (const auto &[member, argument] : {std::pair{"ActivationToken", QString(token)},
                                               std::pair{"ActionInvoked", QString("default")}}) {
            QDBusMessage signal =
                QDBusMessage::createSignal("/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", QLatin1String(member));
            signal << server.lastId << argument;
            QVERIFY(bus.send(signal));
        }
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), messenger->processId(), 10000);
        QCOMPARE(stored().acknowledged, 0);
        QDBusConnection::disconnectFromBus("notifications");
    }

    // Wayland keeps no window above the others at a program's request: ticking Always on top
    // says so once, in a note, and the setting is stored as ever.
    void alwaysOnTopSaysOnce()
    {
        QProcess *velumo = run(world->programPath("velumo"), {});
        QTRY_COMPARE_WITH_TIMEOUT(focusedPid(), velumo->processId(), 10000);
        const QString ini = world->programPath("Velumo.ini");
        QVERIFY(compositor->type({"-M", "alt", "-k", "a", "-m", "alt"}));
        QTRY_COMPARE_WITH_TIMEOUT(compositor->windowsOf(velumo->processId()).size(), 2, 10000);
        QVERIFY(ReadFile(ini).contains("AlwaysOnTop=1"));
        QVERIFY(ReadFile(ini).contains("AlwaysOnTopNoted=1"));
        // The note has the keyboard; Enter closes it.
        QTRY_COMPARE(compositor->windowsOf(velumo->processId()).size(), 2);
        QVERIFY(compositor->key("Return"));
        QTRY_COMPARE(compositor->windowsOf(velumo->processId()).size(), 1);
        QTRY_COMPARE(focusedPid(), velumo->processId());

        // Off and on again: no note this time. Help (F1) afterwards is the second window.
        QVERIFY(compositor->type({"-M", "alt", "-k", "a", "-m", "alt"}));
        QTRY_VERIFY(ReadFile(ini).contains("AlwaysOnTop=0"));
        QVERIFY(compositor->type({"-M", "alt", "-k", "a", "-m", "alt"}));
        QTRY_VERIFY(ReadFile(ini).contains("AlwaysOnTop=1"));
        QVERIFY(compositor->key("F1"));
        QTRY_COMPARE(compositor->windowsOf(velumo->processId()).size(), 2);
        const QList<WaylandCompositor::Window> windows = compositor->windowsOf(velumo->processId());
        QCOMPARE(std::count_if(windows.cbegin(), windows.cend(),
                               [](const auto &window) { return window.focused; }),
                 1);
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
