// The real velumo-messenger on an X display with a window manager, each run with a home, data
// folder, runtime folder and spool of its own. Messages are dropped as delivering programs drop
// them; windows are looked at with xdotool and xprop, notifications go to a real dunst on a real
// session bus (watched with dbus-monitor and dunstctl), and Reply goes to the real velumo, which
// sends through the fake net. The status icon is read and driven as a panel does, through its
// item (StatusNotifierItem) and its menu (com.canonical.dbusmenu) on the test's bus, where
// tray_host has registered as the StatusNotifierWatcher.
#include "ProgramSupport.h"
#include "ReceivingSupport.h"
#include "TestSupport.h"

#include "Messenger.h"
#include "msg_Store.h"

#include <QClipboard>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtEndian>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::system_clock;

// A Notify call as dbus-monitor printed it.
struct NotifyCall
{
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QMap<QString, QString> hints;
};

// The Notify calls in what dbus-monitor printed.
QList<NotifyCall> notifyCalls(const QString &monitored)
{
    QList<NotifyCall> calls;
    const QStringList lines = monitored.split(u'\n');
    const auto text = [](const QString &line) {
        return line.mid(line.indexOf(u'"') + 1, line.lastIndexOf(u'"') - line.indexOf(u'"') - 1);
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("method call") || !lines[i].contains("member=Notify"))
            continue;
        QStringList args;
        while (i + 1 < lines.size() && lines[i + 1].startsWith(u' '))
            args.append(lines[++i].trimmed());
        if (args.size() < 8)
            continue;
        NotifyCall call;
        qsizetype at = 0;
        call.appName = text(args[at++]);
        call.replacesId = args[at++].section(u' ', 1).toUInt();
        call.icon = text(args[at++]);
        call.summary = text(args[at++]);
        call.body = text(args[at++]);
        for (++at; at < args.size() && args[at] != "]"; ++at)
            call.actions.append(text(args[at]));
        for (at += 2; at < args.size() && args[at] != "]"; ++at) {
            if (args[at].startsWith("dict entry(")) {
                call.hints.insert(text(args[at + 1]), text(args[at + 2]));
                at += 3;
            }
        }
        calls.append(call);
    }
    return calls;
}

// An entry of the status icon's menu, as a panel reads it from GetLayout: its id, its label, and
// whether it is checked (-1: it cannot be).
struct MenuEntry
{
    int id = 0;
    QString label;
    int checked = -1;
};

// The entries of a layout (ia{sv}av) and of all its submenus, in order.
void readLayout(const QDBusArgument &layout, QList<MenuEntry> &entries)
{
    MenuEntry entry;
    QVariantMap properties;
    layout.beginStructure();
    layout >> entry.id >> properties;
    entry.label = properties.value("label").toString().remove(u'_');
    if (properties.value("toggle-type").toString() == "checkmark")
        entry.checked = properties.value("toggle-state").toInt();
    if (entry.id != 0 && properties.value("type").toString() != "separator")
        entries.append(entry);
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        readLayout(child.variant().value<QDBusArgument>(), entries);
    }
    layout.endArray();
    layout.endStructure();
}
} // namespace

class TestMessengerApp : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramWorld> world;
    std::unique_ptr<FakeNet> net;
    std::vector<std::unique_ptr<QProcess>> processes;
    QProcess *messenger = nullptr;
    QByteArray messengerErrors;
    QString user; // a local user made for a test, removed afterwards

    QString privateInbox() const { return world->path("XDG_DATA_HOME") + "/Velumo/inbox"; }
    QString spoolInbox() const { return world->path("VELUMO_SPOOL") + u'/' + Me(); }
    QString storePath() const { return world->path("XDG_DATA_HOME") + "/Velumo/messages.log"; }

    QProcess *run(const QString &program, const QStringList &arguments,
                  QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels,
                  const QString &language = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = world->environment();
        if (!language.isEmpty()) {
            for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
                environment.remove(name);
            environment.insert("LANG", language);
        }
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(channels);
        process->start(program, arguments);
        process->waitForStarted();
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // language: the LANG the messenger runs under, with LANGUAGE unset; empty for the test's own.
    // Started as the session starts it (--background) unless arguments say otherwise.
    void startMessenger(const QString &language = {},
                        const QStringList &arguments = {QStringLiteral("--background")})
    {
        messengerErrors.clear();
        messenger = run(world->programPath("velumo-messenger"), arguments,
                        QProcess::ForwardedOutputChannel, language);
        connect(messenger, &QProcess::readyReadStandardError, this, [this, process = messenger] {
            messengerErrors += process->readAllStandardError();
        });
    }

    QStringList errorLines()
    {
        if (messenger)
            messengerErrors += messenger->readAllStandardError();
        return QString::fromLocal8Bit(messengerErrors).split(u'\n', Qt::SkipEmptyParts);
    }

    // The messenger's box, once it is on the screen (the process's window of that name: the
    // list is another).
    QString box(QProcess *process = nullptr)
    {
        process = process ? process : messenger;
        return FindWindow({"--all", "--onlyvisible", "--pid", QString::number(process->processId()),
                           "--name", "^Velumo Messenger$"});
    }

    bool boxShown()
    {
        return !Xdotool({"search", "--onlyvisible", "--name", "^Velumo Messenger$"}).isEmpty();
    }

    // The list of messages, once it is on the screen; in the process given, or any.
    QString list(QProcess *process = nullptr)
    {
        QStringList search{"--onlyvisible", "--name", "^Velumo Messages$"};
        if (process)
            search = QStringList{"--all", "--pid", QString::number(process->processId())} + search;
        return FindWindow(search);
    }

    bool listShown()
    {
        return !Xdotool({"search", "--onlyvisible", "--name", "^Velumo Messages$"}).isEmpty();
    }

    // Once the messenger answers later starts from its event loop: a start in the background
    // that only checks that it runs has ended.
    void waitUntilAnswering()
    {
        // The first copy holds the guard once it listens.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(world->path("XDG_RUNTIME_DIR") + u'/' +
                                                   MessengerInstanceName + ".socket"),
                                 15000);
        QProcess *check = run(world->programPath("velumo-messenger"), {"--background"});
        QVERIFY(check->waitForFinished(15000));
        QCOMPARE(check->exitCode(), 0);
    }

    // The command of the menu entry "Velumo Messages", with the program in the world's folder.
    QStringList menuEntry() const
    {
        const QStringList lines =
            QString::fromUtf8(ReadFile(VELUMO_SOURCE_DIR "/desktop/velumo-messenger.desktop"))
                .split(u'\n');
        const auto exec = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
            return line.startsWith("Exec=");
        });
        if (exec == lines.cend())
            return {};
        QStringList command = exec->mid(5).split(u' ', Qt::SkipEmptyParts);
        command[0] = world->programPath(command[0]);
        return command;
    }

    QString activeWindow() { return Xdotool({"getactivewindow"}); }

    // What the store holds now, as another program sees it.
    struct Stored
    {
        int count = 0;
        int acknowledged = 0;
        std::vector<std::string> ids;
        std::vector<InboxMessage> messages;
    };
    Stored stored() const
    {
        Stored result;
        TMessageStore look(storePath());
        if (!look.Open(TMessageStore::ReadOnly))
            return result;
        result.count = look.Count();
        result.acknowledged = look.Count() - look.UnacknowledgedCount();
        for (int i = 0; i < look.Count(); ++i) {
            result.ids.push_back(look.Id(i));
            InboxMessage message;
            look.Read(i, message);
            result.messages.push_back(message);
        }
        return result;
    }

    // dunst on the display and on the test's bus, with markup on or off; its context menu picks
    // the Reply action.
    void startDunst(bool markup)
    {
        const QString script = world->filePath("pick-reply");
        QFile dmenu(script);
        QVERIFY(dmenu.open(QIODevice::WriteOnly));
        dmenu.write("#!/bin/sh\nexec grep -m 1 ',reply\\]'\n");
        dmenu.close();
        dmenu.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString config = world->filePath("dunstrc");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[global]\nmarkup = " + QByteArray(markup ? "full" : "no") +
                   "\ndmenu = " + script.toLocal8Bit() +
                   "\n[urgency_low]\ntimeout = 0\n[urgency_normal]\ntimeout = 0\n");
        file.close();
        run("dunst", {"-config", config}, QProcess::MergedChannels);
        QTRY_VERIFY_WITH_TIMEOUT(world->busHas("org.freedesktop.Notifications"), 15000);
    }

    // dbus-monitor on the test's bus, watching the calls to the notification server.
    QProcess *startMonitor()
    {
        QProcess *monitor = run("dbus-monitor",
                                {"--address", world->busAddress(),
                                 "type='method_call',interface='org.freedesktop.Notifications'"},
                                QProcess::SeparateChannels);
        QByteArray seen;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                (seen += monitor->readAllStandardOutput()).contains("NameLost"), 10000);
        }();
        return monitor;
    }

    QString dunstctl(const QStringList &arguments)
    {
        QProcess process;
        process.setProcessEnvironment(world->environment());
        process.start("dunstctl", arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    // Velumo's window, once it is on the screen and active.
    QString velumoWindow()
    {
        const QString window = FindWindow({"--onlyvisible", "--name", "^Velumo$"});
        [&] {
            QVERIFY(!window.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 10000);
        }();
        return window;
    }

    void typeAndSend(const QString &message)
    {
        Xdotool({"type", "--delay", "5", message});
        Xdotool({"key", "ctrl+Return"});
    }

    // --- The status icon, as a panel sees it ---------------------------------------------------

    QProcess *trayHost = nullptr;
    QByteArray trayOutput;

    QString settingsFile() const
    {
        return world->path("XDG_CONFIG_HOME") + "/Velumo/Messenger.ini";
    }

    // tray_host on the test's bus, as a panel with its tray; host false: a watcher whose host
    // has gone.
    void startTrayHost(bool host = true)
    {
        trayOutput.clear();
        trayHost = run(world->programPath("tray_host"),
                       host ? QStringList() : QStringList{"--no-host"}, QProcess::SeparateChannels);
        connect(trayHost, &QProcess::readyReadStandardOutput, this,
                [this, process = trayHost] { trayOutput += process->readAllStandardOutput(); });
        QTRY_VERIFY_WITH_TIMEOUT(trayOutput.contains("ready\n"), 10000);
    }

    // The items registered with the tray host and not gone since: bus name and object path.
    QStringList trayItems() const
    {
        QStringList items;
        for (const QString &line : QString::fromLocal8Bit(trayOutput).split(u'\n')) {
            if (line.startsWith("registered "))
                items.append(line.section(u' ', 1));
            else if (line.startsWith("unregistered "))
                items.removeAll(line.section(u' ', 1));
        }
        return items;
    }

    QDBusConnection testBus() const
    {
        return QDBusConnection::connectToBus(world->busAddress(), "tst_messenger_app");
    }

    // A call to the status icon's item, at its own path or at another one of its connection.
    QDBusMessage callItem(const QString &interface, const QString &method,
                          const QVariantList &arguments, QString path = {}) const
    {
        const QString item = trayItems().value(0);
        const qsizetype slash = item.indexOf(u'/');
        if (path.isEmpty())
            path = item.mid(slash);
        QDBusMessage call =
            QDBusMessage::createMethodCall(item.left(slash), path, interface, method);
        call.setArguments(arguments);
        return testBus().call(call, QDBus::Block, 10000);
    }

    QVariant itemProperty(const QString &name) const
    {
        const QDBusMessage reply = callItem("org.freedesktop.DBus.Properties", "Get",
                                            {"org.kde.StatusNotifierItem", name});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // The tooltip's title and text, one after the other.
    QString toolTip() const
    {
        const QDBusArgument tip = itemProperty("ToolTip").value<QDBusArgument>();
        if (tip.currentType() != QDBusArgument::StructureType)
            return {};
        QString icon, title, text;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0, height = 0;
            QByteArray pixels;
            tip.beginStructure();
            tip >> width >> height >> pixels;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title + text;
    }

    // The icon's picture of that size, as the item gives it: ARGB in network byte order.
    QImage iconPicture(int size) const
    {
        const QDBusArgument pictures = itemProperty("IconPixmap").value<QDBusArgument>();
        QImage found;
        if (pictures.currentType() != QDBusArgument::ArrayType)
            return found;
        pictures.beginArray();
        while (!pictures.atEnd()) {
            int width = 0, height = 0;
            QByteArray pixels;
            pictures.beginStructure();
            pictures >> width >> height >> pixels;
            pictures.endStructure();
            if (width != size || height != size || pixels.size() != size * size * 4)
                continue;
            found = QImage(size, size, QImage::Format_ARGB32);
            for (int i = 0; i < size * size; ++i)
                found.setPixel(i % size, i / size,
                               qFromBigEndian<quint32>(pixels.constData() + 4 * i));
        }
        pictures.endArray();
        return found;
    }

    // The pixels of a colour like the badge's red (or of another test) in one quarter of a
    // picture: 0 upper left, 3 lower right.
    static int pixelsIn(const QImage &picture, int quarter, const std::function<bool(QColor)> &like)
    {
        int count = 0;
        const int half = picture.width() / 2;
        for (int y = (quarter / 2) * half; y < (quarter / 2 + 1) * half; ++y) {
            for (int x = (quarter % 2) * half; x < (quarter % 2 + 1) * half; ++x)
                count += like(picture.pixelColor(x, y)) ? 1 : 0;
        }
        return count;
    }
    static bool red(QColor colour)
    {
        return colour.alpha() > 200 && colour.red() > 150 && colour.green() < 90 &&
               colour.blue() < 90;
    }
    static bool darkGrey(QColor colour)
    {
        return colour.alpha() > 200 && colour.red() < 90 && colour.green() < 100 &&
               colour.blue() < 110 && std::abs(colour.red() - colour.blue()) < 40;
    }

    QList<MenuEntry> menu() const
    {
        const QString path = itemProperty("Menu").value<QDBusObjectPath>().path();
        const QDBusMessage reply =
            callItem("com.canonical.dbusmenu", "GetLayout", {0, -1, QStringList()}, path);
        QList<MenuEntry> entries;
        if (reply.arguments().size() == 2)
            readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries);
        return entries;
    }

    // Whether the menu's entry of that label is checked: 1 or 0, -1 when it cannot be.
    int checked(const QString &label) const
    {
        for (const MenuEntry &entry : menu()) {
            if (entry.label == label)
                return entry.checked;
        }
        return -2;
    }

    // Chooses the menu's entry of that label, as a panel does when it is clicked.
    void choose(const QString &label)
    {
        const QString path = itemProperty("Menu").value<QDBusObjectPath>().path();
        const QList<MenuEntry> entries = menu();
        const auto entry = std::find_if(entries.cbegin(), entries.cend(),
                                        [&](const MenuEntry &e) { return e.label == label; });
        QVERIFY2(entry != entries.cend(), qPrintable(label));
        const QDBusMessage reply = callItem(
            "com.canonical.dbusmenu", "Event",
            {entry->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}, path);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }

    // Whether each message of the store is acknowledged, in order.
    QList<bool> acknowledgements() const
    {
        QList<bool> result;
        TMessageStore look(storePath());
        if (look.Open(TMessageStore::ReadOnly)) {
            for (int i = 0; i < look.Count(); ++i)
                result.append(look.IsAcknowledged(i));
        }
        return result;
    }

    // Whether the process has ended (it is gone, or a zombie: its state after the name is Z).
    static bool ended(pid_t pid)
    {
        const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.isEmpty() || stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z";
    }

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<ProgramWorld>();
        QFile config(world->smbConf());
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("[global]\n   netbios name = testpc\n");
        config.close();
        // The messenger, velumo and the fake net side by side: Reply finds velumo beside the
        // messenger, and velumo finds the fake net beside itself.
        for (const char *program :
             {VELUMO_BIN_DIR "/velumo-messenger", VELUMO_BIN_DIR "/velumo", TEST_BIN_DIR "/net",
              TEST_BIN_DIR "/inbox_drop", TEST_BIN_DIR "/tray_host"})
            QVERIFY(world->install(program));
        net = std::make_unique<FakeNet>();
    }

    void cleanup()
    {
        // A velumo the messenger started runs on its own; on this display every window is ours.
        // Its caption may tell of a send: "Velumo [Sent!]".
        std::vector<pid_t> velumos;
        for (const QString &window : Xdotool({"search", "--name", "^Velumo( \\[.*\\])?$"})
                                         .split(u'\n', Qt::SkipEmptyParts)) {
            if (const pid_t pid = Xdotool({"getwindowpid", window}).toInt(); pid > 0) {
                ::kill(pid, SIGTERM);
                velumos.push_back(pid);
            }
        }
        for (auto &process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        processes.clear();
        trayHost = nullptr;
        QDBusConnection::disconnectFromBus("tst_messenger_app");
        // They end before their world goes, so that none leaves its single-instance socket in
        // the world's runtime folder as it is removed. A process has ended once it is gone or a
        // zombie (its state, after the name in parentheses, is Z).
        (void)QTest::qWaitFor([&] { return std::all_of(velumos.cbegin(), velumos.cend(), ended); },
                              10000);
        messenger = nullptr;
        if (!user.isEmpty()) {
            RemoveUser(user);
            user.clear();
        }
        net.reset();
        world.reset();
    }

    // The box comes up on top of everything, but leaves the keyboard to the window the user is
    // typing in; only when the user turns to it does Enter acknowledge the message.
    void popsUpWithoutTakingTheFocus()
    {
        TypingWindow typing;
        QLineEdit *edit = typing.edit;
        typing.show();
        QVERIFY(QTest::qWaitForWindowActive(&typing));
        edit->setFocus();
        const QString typingWindow = QString::number(typing.winId());
        QTRY_COMPARE(activeWindow(), typingWindow);

        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "hello there"));
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QTRY_VERIFY(NetWmState(window).contains("_NET_WM_STATE_ABOVE"));
        QCOMPARE(activeWindow(), typingWindow);
        Xdotool({"key", "Return"});
        Xdotool({"type", "abc"});
        QTRY_COMPARE(edit->text(), QStringLiteral("abc"));
        QCOMPARE(activeWindow(), typingWindow);
        QCOMPARE(stored().count, 1);
        QCOMPARE(stored().acknowledged, 0);

        Xdotool({"windowactivate", "--sync", window});
        Xdotool({"key", "Return"});
        QTRY_COMPARE(stored().acknowledged, 1);
        QTRY_VERIFY(!boxShown());
        QCOMPARE(stored().messages.at(0).text, std::string("hello there"));
        QCOMPARE(errorLines(), QStringList());
    }

    // Messages that come while no messenger runs wait in both inboxes and pop up when it starts,
    // in the order they came; a second start opens the list and ends, unless it is a start in
    // the background.
    void messagesWaitAndSecondStartOpensTheList()
    {
        QVERIFY(MakePrivateFolder(privateInbox()));
        QVERIFY(MakePrivateFolder(spoolInbox()));
        const auto now = Clock::now();
        const std::vector<std::string> ids = {
            Drop(spoolInbox(), MakeMessage("alice", "PC1", "first", now)),
            Drop(privateInbox(),
                 MakeMessage("bob", "PC2", "second", now + std::chrono::seconds(1))),
            Drop(spoolInbox(), MakeMessage("carol", "PC3", "third", now + std::chrono::seconds(2))),
        };
        startMessenger();
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QCOMPARE(stored().ids, ids);
        QTRY_VERIFY(QDir(privateInbox()).isEmpty() && QDir(spoolInbox()).isEmpty());
        QVERIFY(!listShown());

        // Acknowledged, the box goes; a second start brings the list, in front.
        Xdotool({"windowactivate", "--sync", window});
        for (int acknowledged = 1; acknowledged <= 3; ++acknowledged) {
            Xdotool({"key", "Return"});
            QTRY_COMPARE(stored().acknowledged, acknowledged);
        }
        QTRY_VERIFY(!boxShown());
        // Started as the session starts it, a second copy leaves the running one alone (the
        // second of two such starts is answered after the first has been handled).
        for (int start = 0; start < 2; ++start)
            waitUntilAnswering();
        QVERIFY(!boxShown());
        QVERIFY(!listShown());
        QProcess *second = run(world->programPath("velumo-messenger"), {});
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitCode(), 0);
        const QString shown = list(messenger);
        QVERIFY(!shown.isEmpty());
        QTRY_COMPARE(activeWindow(), shown);
        QVERIFY(!boxShown());
        QCOMPARE(messenger->state(), QProcess::Running);
        QCOMPARE(stored().count, 3);

        // Enter opens the newest in the box, and Esc there puts it back.
        Xdotool({"key", "Return"});
        QTRY_COMPARE(activeWindow(), box());
        Xdotool({"key", "Escape"});
        QTRY_VERIFY(!boxShown());

        messenger->terminate();
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitCode(), 0);
        QCOMPARE(errorLines(), QStringList());
    }

    // velumo-messenger started by hand or from the menu shows the list, in front, whether or not
    // a messenger runs already; started for the session (--background), it shows nothing until
    // a message comes.
    void startsByHand_data()
    {
        QTest::addColumn<QString>("how");  // by hand, the menu entry, in the background
        QTest::addColumn<bool>("running"); // a messenger runs already
        QTest::addColumn<bool>("waiting"); // a message waits in the inbox
        QTest::newRow("by hand, none runs") << "by hand" << false << false;
        QTest::newRow("by hand, a message waits") << "by hand" << false << true;
        QTest::newRow("by hand, one runs") << "by hand" << true << false;
        QTest::newRow("menu entry, none runs") << "menu" << false << false;
        QTest::newRow("menu entry, one runs") << "menu" << true << false;
        QTest::newRow("in the background, none runs") << "background" << false << false;
        QTest::newRow("in the background, a message waits") << "background" << false << true;
        QTest::newRow("in the background, one runs") << "background" << true << false;
    }

    void startsByHand()
    {
        QFETCH(QString, how);
        QFETCH(bool, running);
        QFETCH(bool, waiting);
        QVERIFY(MakePrivateFolder(privateInbox()));
        if (waiting)
            Drop(privateInbox(), MakeMessage("alice", "PC1", "waiting"));
        QProcess *first = nullptr;
        if (running) {
            startMessenger();
            first = messenger;
            waitUntilAnswering();
        }
        const QStringList command =
            how == "menu" ? menuEntry()
            : how == "background"
                ? QStringList{world->programPath("velumo-messenger"), "--background"}
                : QStringList{world->programPath("velumo-messenger")};
        QCOMPARE(command.size() > 1, how == "background"); // the entry starts it as by hand
        if (running) {
            QProcess *later = run(command[0], command.mid(1));
            QVERIFY(later->waitForFinished(15000));
            QCOMPARE(later->exitCode(), 0);
        } else {
            startMessenger({}, command.mid(1));
            first = messenger;
        }
        if (how == "background") {
            waitUntilAnswering();
            QCOMPARE(first->state(), QProcess::Running);
            QVERIFY(!listShown());
            QVERIFY(waiting ? !box(first).isEmpty() : !boxShown());
            if (!waiting) {
                Drop(privateInbox(), MakeMessage("bob", "PC2", "later"));
                QVERIFY(!box(first).isEmpty());
            }
            QVERIFY(!listShown());
        } else {
            const QString shown = list(first);
            QVERIFY(!shown.isEmpty());
            // A box of a message that waited pops up too, above the list, leaving it the
            // keyboard.
            QTRY_COMPARE(activeWindow(), shown);
            QVERIFY(waiting ? !box(first).isEmpty() : !boxShown());
            QCOMPARE(first->state(), QProcess::Running);
        }
        QCOMPARE(errorLines(), QStringList());
    }

    // Files planted in an inbox by another local user are reported on stderr, one line each,
    // and removed; the messages around them arrive.
    void plantedFiles()
    {
        QVERIFY(MakePrivateFolder(privateInbox()));
        QVERIFY(MakePrivateFolder(spoolInbox()));
        const auto now = Clock::now();
        const std::string first = Drop(spoolInbox(), MakeMessage("alice", "PC1", "before", now));
        const QString secret = world->filePath("secret.txt");
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("my own file");
        file.close();
        const auto named = [&](int n) {
            return spoolInbox() + QStringLiteral("/%1-%2.msg")
                                      .arg(1797900000000000000LL + n, 20, 10, QLatin1Char('0'))
                                      .arg(n, 32, 16, QLatin1Char('0'));
        };
        QVERIFY(QFile::link(secret, named(1)));
        QCOMPARE(Output("truncate", {"-s", "1G", named(2)}), QString());
        QFile garbage(named(3));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        for (int i = 0; i < 1000; ++i)
            garbage.write(QByteArray(1, char(i * 37)));
        garbage.close();
        QCOMPARE(Output("mkfifo", {named(4)}), QString());
        const std::string last =
            Drop(spoolInbox(), MakeMessage("bob", "PC2", "after", now + std::chrono::seconds(1)));

        startMessenger();
        QVERIFY(!box().isEmpty());
        QTRY_COMPARE(stored().count, 2);
        QCOMPARE(stored().ids, (std::vector<std::string>{first, last}));
        QTRY_COMPARE(errorLines().size(), 4);
        const QStringList lines = errorLines();
        const QStringList reasons = {"a symbolic link", "too large", "not a message",
                                     "not a regular file"};
        for (int n = 1; n <= 4; ++n) {
            QVERIFY(!QFileInfo::exists(named(n)) && !QFileInfo(named(n)).isSymLink());
            const auto line = std::find_if(lines.cbegin(), lines.cend(), [&](const QString &l) {
                return l.contains(QFileInfo(named(n)).fileName());
            });
            QVERIFY2(line != lines.cend(), qPrintable(lines.join('\n')));
            QVERIFY2(line->startsWith("velumo-messenger: ") && line->contains(reasons[n - 1]),
                     qPrintable(*line));
        }
        QFile kept(secret);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("my own file"));

        // And it goes on taking messages.
        Drop(privateInbox(), MakeMessage("carol", "PC3", "still here"));
        QTRY_COMPARE(stored().count, 3);
    }

    // Killed in the middle of a burst, the messenger loses nothing and shows nothing twice: after
    // the restart the store holds every message once, and acknowledging them one by one takes
    // exactly as many OKs as there are messages.
    void killedDuringABurst()
    {
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        const auto now = Clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < 100; ++i) {
            ids.push_back(
                Drop(privateInbox(), MakeMessage("sender", "PC1", "number " + std::to_string(i),
                                                 now + std::chrono::milliseconds(i))));
            if (i == 49) {
                QTRY_VERIFY(stored().count > 0);
                ::kill(pid_t(messenger->processId()), SIGKILL);
                QVERIFY(messenger->waitForFinished(5000));
            }
        }
        QVERIFY(stored().count < 100);

        startMessenger();
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(stored().count, 100);
        QCOMPARE(stored().ids, ids);
        QTRY_VERIFY(QDir(privateInbox()).isEmpty());

        Xdotool({"windowactivate", "--sync", window});
        for (int acknowledged = 1; acknowledged <= 100; ++acknowledged) {
            QVERIFY2(boxShown(), qPrintable(QString::number(acknowledged)));
            Xdotool({"key", "Return"});
            QTRY_COMPARE(stored().acknowledged, acknowledged);
        }
        QTRY_VERIFY(!boxShown());
        QCOMPARE(stored().count, 100);
        QCOMPARE(errorLines(), QStringList());
    }

    // A file another local user drops into the system inbox names that user as its sender,
    // whoever it claims to come from.
    void anotherLocalUserIsTheSender()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make a local user and a system inbox owned by the receiver");
        user = QStringLiteral("vmsgtest%1").arg(::getpid());
        QCOMPARE(Output("useradd",
                        {"--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin", user}),
                 QString());
        const passwd *other = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY(other);
        const uid_t otherUid = other->pw_uid;
        const gid_t otherGid = other->pw_gid;
        const passwd *receiver = ::getpwuid(::geteuid());

        // The spool as the set-up makes it: the inbox owned by the receiver, group the
        // receiver's own, set-group-id and sticky, writable and enterable by all.
        for (const QString &dir : {world->root(), world->filePath("bin")})
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        QVERIFY(QDir().mkdir(spoolInbox()));
        const QByteArray inbox = QFile::encodeName(spoolInbox());
        QVERIFY(::chown(inbox.constData(), receiver->pw_uid, receiver->pw_gid) == 0);
        QVERIFY(::chmod(inbox.constData(), 03733) == 0);

        startMessenger();
        QProcess dropper;
        dropper.start("setpriv", {"--reuid=" + QString::number(otherUid),
                                  "--regid=" + QString::number(otherGid), "--clear-groups",
                                  world->programPath("inbox_drop"), spoolInbox(), "root", "PC9",
                                  "BOB", "from a local user"});
        QVERIFY(dropper.waitForFinished(10000));
        QCOMPARE(dropper.exitCode(), 0);
        QVERIFY(!box().isEmpty());
        QTRY_COMPARE(stored().count, 1);
        const InboxMessage message = stored().messages.at(0);
        QCOMPARE(QString::fromStdString(message.sender), user);
        QCOMPARE(message.computer, std::string("TESTPC"));
        QCOMPARE(message.text, std::string("from a local user"));
        QTRY_VERIFY(QDir(spoolInbox()).isEmpty());
        QCOMPARE(errorLines(), QStringList());
    }

    // An inbox that velumo-receiving takes away (disable) and makes again (enable) while the
    // messenger runs is a new folder at the old place: the messenger takes what comes into it
    // at once, without a restart.
    void inboxMadeAgain()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make a local user and run velumo-receiving");
        user = QStringLiteral("vmre%1").arg(::getpid() % 100000);
        QVERIFY(MakeUser(user));
        const passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY(account);
        for (const QString &dir : {world->root(), world->filePath("bin")})
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0755) == 0);
        const QString spool = world->path("VELUMO_SPOOL");
        const QString inbox = spool + u'/' + user;
        const QString config = world->smbConf();
        const QString deliver = world->filePath("deliver");
        QVERIFY(WriteFile(deliver, "#!/bin/sh\nexit 0\n"));
        QVERIFY(::chmod(QFile::encodeName(deliver).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(config).constData(), 0644) == 0);
        const auto receiving = [&](const QString &action) {
            QStringList arguments = {action, "--config",  config, "--spool",
                                     spool,  "--deliver", deliver};
            if (action == "enable")
                arguments.append(user);
            const Run done = RunProgram(VELUMO_BIN_DIR "/velumo-receiving", arguments);
            return done.exitCode == 0 ? QString() : done.err + done.out;
        };
        QCOMPARE(receiving("enable"), QString());
        QVERIFY(QFileInfo(inbox).isDir());

        // The user's messenger, in the user's own home and runtime folder.
        const QString runtime = world->filePath("runtime-" + user);
        QVERIFY(MakeFolderOf(runtime, user));
        QProcessEnvironment environment = world->environment();
        environment.insert("HOME", QString::fromLocal8Bit(account->pw_dir));
        environment.remove("XDG_DATA_HOME");
        environment.insert("XDG_RUNTIME_DIR", runtime);
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        const QStringList command =
            AsUser(user) + QStringList{world->programPath("velumo-messenger")};
        process->start(command.first(), command.mid(1));
        QVERIFY(process->waitForStarted());
        messenger = process.get();
        messengerErrors.clear();
        processes.push_back(std::move(process));
        const QString store =
            QString::fromLocal8Bit(account->pw_dir) + "/.local/share/Velumo/messages.log";
        const auto count = [&] {
            TMessageStore look(store);
            return look.Open(TMessageStore::ReadOnly) ? look.Count() : -1;
        };

        Drop(inbox, MakeMessage("alice", "PC1", "before"));
        QTRY_COMPARE_WITH_TIMEOUT(count(), 1, 10000);
        QTRY_VERIFY(QDir(inbox).isEmpty());
        QCOMPARE(receiving("disable"), QString());
        QVERIFY(!QFileInfo::exists(inbox));
        QCOMPARE(receiving("enable"), QString());
        QVERIFY(QFileInfo(inbox).isDir());
        Drop(inbox, MakeMessage("bob", "PC2", "into the new inbox"));
        QTRY_COMPARE(count(), 2);
        QTRY_VERIFY(QDir(inbox).isEmpty());
        QCOMPARE(messenger->state(), QProcess::Running);
        QCOMPARE(errorLines(), QStringList());
    }

    // Reply opens Velumo ready to write to the sender's computer: a Velumo that runs, or one the
    // messenger starts for it.
    void reply_data()
    {
        QTest::addColumn<bool>("velumoRuns");
        QTest::newRow("Velumo started for it") << false;
        QTest::newRow("Velumo running") << true;
    }

    void reply()
    {
        QFETCH(bool, velumoRuns);
        QString running;
        if (velumoRuns) {
            run(world->programPath("velumo"), {});
            running = velumoWindow();
        }
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "lunch?"));
        const QString window = box();
        QVERIFY(!window.isEmpty());
        Xdotool({"windowactivate", "--sync", window});
        Xdotool({"key", "alt+r"});
        const QString velumo = velumoWindow();
        if (velumoRuns)
            QCOMPARE(velumo, running);
        QCOMPARE(Xdotool({"search", "--onlyvisible", "--name", "^Velumo$"}).split(u'\n').size(), 1);
        QTRY_COMPARE(stored().acknowledged, 1);
        QVERIFY(!boxShown());
        typeAndSend("yes, at noon");
        QTRY_VERIFY((net->sends() == QList<FakeNet::Sent>{{{"send", "PC1"}, "yes, at noon"}}));
        QCOMPARE(errorLines(), QStringList());
    }

    // Velumo comes up beside the box after a Reply, not under it: clear of the box's frame,
    // within the screen and active, whether the box stays with a next message or closes, for
    // the box's Reply and the notification's, and for a Velumo that runs (centred, under the
    // box) as for one started for the reply.
    void replyLeavesVelumoUncovered_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<bool>("fromNotice");
        QTest::addColumn<bool>("velumoRuns");
        QTest::newRow("two messages, Velumo started for it") << 2 << false << false;
        QTest::newRow("two messages, Velumo running") << 2 << false << true;
        QTest::newRow("one message") << 1 << false << false;
        QTest::newRow("one message, Velumo running") << 1 << false << true;
        QTest::newRow("the notification's Reply") << 1 << true << false;
    }

    void replyLeavesVelumoUncovered()
    {
        QFETCH(int, messages);
        QFETCH(bool, fromNotice);
        QFETCH(bool, velumoRuns);
        if (fromNotice) {
            world->startBus();
            startDunst(true);
        }
        QString running;
        if (velumoRuns) {
            run(world->programPath("velumo"), {});
            running = velumoWindow();
        }
        QVERIFY(MakePrivateFolder(privateInbox()));
        const auto now = Clock::now();
        for (int i = 0; i < messages; ++i)
            Drop(privateInbox(),
                 MakeMessage("alice", "PC" + std::to_string(i + 1),
                             "message " + std::to_string(i + 1), now + std::chrono::seconds(i)));
        startMessenger();
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(stored().count, messages);
        const QRect boxFrame = FrameOnScreen(window);
        QVERIFY(!boxFrame.isNull());
        if (velumoRuns)
            QVERIFY(FrameOnScreen(running).intersects(boxFrame)); // under the box
        if (fromNotice) {
            QTRY_COMPARE(dunstctl({"count", "displayed"}), QStringLiteral("1"));
            dunstctl({"context"});
        } else {
            Xdotool({"windowactivate", "--sync", window});
            Xdotool({"key", "alt+r"});
        }
        const QString velumo = velumoWindow();
        if (velumoRuns)
            QCOMPARE(velumo, running);
        QTRY_VERIFY2(!FrameOnScreen(velumo).intersects(boxFrame),
                     qPrintable(QStringLiteral("Velumo at %1,%2 %3x%4")
                                    .arg(FrameOnScreen(velumo).x())
                                    .arg(FrameOnScreen(velumo).y())
                                    .arg(FrameOnScreen(velumo).width())
                                    .arg(FrameOnScreen(velumo).height())));
        QVERIFY(ScreenOnDisplay().contains(FrameOnScreen(velumo)));
        QTRY_COMPARE(stored().acknowledged, 1);
        // With a second message the box stays, at that message, where it was.
        QCOMPARE(boxShown(), messages > 1);
        if (messages > 1)
            QCOMPARE(FrameOnScreen(window), boxFrame);
        QCOMPARE(activeWindow(), velumo);
        typeAndSend("on my way");
        QTRY_VERIFY((net->sends() == QList<FakeNet::Sent>{{{"send", "PC1"}, "on my way"}}));
        QCOMPARE(errorLines(), QStringList());
    }

    // The box in the user's language: its title, its header (read off the selection a
    // drag over it makes), and its buttons, which answer to their mnemonics.
    void language_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("header"); // the start of the first message's
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        QTest::newRow("German") << "de_DE.UTF-8"
                                << "Velumo-Nachrichtendienst"
                                << "Nachricht von \u2068alice\u2069 (\u2068PC1\u2069) an "
                                   "\u2068BOB\u2069 am "
                                << "alt+w"
                                << "alt+z";
        QTest::newRow("C") << "C"
                           << "Velumo Messenger"
                           << "Message from \u2068alice\u2069 (\u2068PC1\u2069) to "
                              "\u2068BOB\u2069 on "
                           << "alt+n"
                           << "alt+p";
    }

    void language()
    {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, header);
        QFETCH(QString, next);
        QFETCH(QString, previous);
        QVERIFY(MakePrivateFolder(privateInbox()));
        const auto now = Clock::now();
        Drop(privateInbox(), MakeMessage("alice", "PC1", "first", now));
        Drop(privateInbox(), MakeMessage("bob", "PC2", "second", now + std::chrono::seconds(1)));
        startMessenger(lang);
        const QString window =
            FindWindow({"--onlyvisible", "--pid", QString::number(messenger->processId()), "--name",
                        "^" + title + "$"});
        QVERIFY(!window.isEmpty());
        QCOMPARE(Xdotool({"getwindowname", window}), title);
        Xdotool({"windowactivate", "--sync", window});
        QTRY_COMPARE(activeWindow(), window);
        QClipboard *clipboard = QGuiApplication::clipboard();
        const auto shownHeader = [&] {
            Xdotool({"mousemove", "--window", window, "11", "14", "mousedown", "1", "mousemove",
                     "--window", window, "200", "14", "mousemove", "--window", window, "455", "44",
                     "mouseup", "1"});
            return clipboard->text(QClipboard::Selection);
        };
        QTRY_VERIFY2(shownHeader().startsWith(header), qPrintable(shownHeader()));
        const QString second = header.section(u' ', 0, 1);
        Xdotool({"key", next});
        QTRY_VERIFY2(shownHeader().startsWith(second + " \u2068bob\u2069"),
                     qPrintable(shownHeader()));
        Xdotool({"key", previous});
        QTRY_VERIFY2(shownHeader().startsWith(header), qPrintable(shownHeader()));
        Xdotool({"key", "Return"});
        QTRY_COMPARE(stored().acknowledged, 1);
    }

    // Under GNOME's window manager a box that did not take the focus demands no attention
    // either (mutter marks a new window it denies the focus, and GNOME Shell posts its own "is
    // ready" notice of it): the box asks for none, and the window in front keeps the keyboard.
    void boxDemandsNoAttention()
    {
        if (QStandardPaths::findExecutable("mutter").isEmpty())
            QSKIP("mutter is not installed");
        QVERIFY(world->startBus());
        QProcess *server =
            run("Xvfb",
                {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                QProcess::SeparateChannels);
        QTRY_VERIFY_WITH_TIMEOUT(server->canReadLine(), 10000);
        const QString display = ":" + QString::fromLatin1(server->readLine().trimmed());
        const auto onDisplay = [&](const QStringList &command) {
            QProcess client;
            QProcessEnvironment environment = world->environment();
            environment.insert("DISPLAY", display);
            client.setProcessEnvironment(environment);
            client.start(command.first(), command.mid(1));
            client.waitForFinished(20000);
            return QString::fromLocal8Bit(client.readAllStandardOutput()).trimmed();
        };
        const auto start = [&](const QString &program, const QStringList &arguments) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = world->environment();
            environment.insert("DISPLAY", display);
            environment.insert("QT_QPA_PLATFORM", "xcb");
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::SeparateChannels);
            process->start(program, arguments);
            process->waitForStarted();
            processes.push_back(std::move(process));
            return processes.back().get();
        };
        start("mutter", {"--x11", "--replace"});
        QTRY_VERIFY_WITH_TIMEOUT(
            onDisplay({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"), 20000);
        // Velumo's window, in front, where the box will come up over it.
        QProcess *velumo = start(world->programPath("velumo"), {});
        QString front;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(front = onDisplay({"xdotool", "search", "--onlyvisible", "--pid",
                                 QString::number(velumo->processId()), "--name", "^Velumo$"}))
                 .isEmpty(),
            10000);
        QTRY_COMPARE_WITH_TIMEOUT(onDisplay({"xdotool", "getactivewindow"}), front, 10000);
        QProcess *box = start(world->programPath("velumo-messenger"), {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "look at me"));
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = onDisplay({"xdotool", "search", "--onlyvisible",
                                                       "--pid", QString::number(box->processId()),
                                                       "--name", "^Velumo Messenger$"}))
                                      .isEmpty(),
                                 10000);
        const auto state = [&] { return onDisplay({"xprop", "-id", window, "_NET_WM_STATE"}); };
        QTRY_VERIFY2(state().contains("_NET_WM_STATE_ABOVE"), qPrintable(state()));
        QTRY_VERIFY2(!state().contains("_NET_WM_STATE_DEMANDS_ATTENTION"), qPrintable(state()));
        QVERIFY(!onDisplay({"xprop", "-id", window, "WM_HINTS"}).contains("urgency"));
        QCOMPARE(onDisplay({"xdotool", "getactivewindow"}), front);
    }

    // --- Notifications ------------------------------------------------------------------------

    // One message: a notification with the sender and the start of the text, escaped when the
    // server reads markup, with Open and Reply.
    void notification_data()
    {
        QTest::addColumn<bool>("markup");
        QTest::newRow("server with markup") << true;
        QTest::newRow("server without markup") << false;
    }

    void notification()
    {
        QFETCH(bool, markup);
        world->startBus();
        startDunst(markup);
        QProcess *monitor = startMonitor();
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "<b>lunch</b> & more\nat noon"));
        QVERIFY(!box().isEmpty());
        QByteArray monitored;
        QTRY_COMPARE(notifyCalls(monitored += monitor->readAllStandardOutput()).size(), 1);
        const NotifyCall call = notifyCalls(monitored).at(0);
        QCOMPARE(call.appName, QStringLiteral("Velumo Messenger"));
        QCOMPARE(call.replacesId, 0u);
        QCOMPARE(call.icon, QStringLiteral("velumo"));
        QCOMPARE(call.summary, QStringLiteral("Message from \u2068alice\u2069 (\u2068PC1\u2069)"));
        // The text in an isolate of its own, so that it cannot turn around what a server shows
        // beside it.
        QCOMPARE(call.body,
                 markup ? QStringLiteral("\u2068&lt;b&gt;lunch&lt;/b&gt; &amp; more at noon\u2069")
                        : QStringLiteral("\u2068<b>lunch</b> & more at noon\u2069"));
        QCOMPARE(call.actions, (QStringList{"default", "Open", "reply", "Reply"}));
        QCOMPARE(call.hints.value("desktop-entry"), QStringLiteral("velumo-messenger"));
        QCOMPARE(call.hints.value("category"), QStringLiteral("im.received"));
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QStringLiteral("1"));
        QCOMPARE(errorLines(), QStringList());
    }

    // A burst makes one notification, replaced as more come, not a hundred.
    void burstMakesOneNotification()
    {
        world->startBus();
        startDunst(true);
        QProcess *monitor = startMonitor();
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        const auto now = Clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < 100; ++i)
            ids.push_back(
                Drop(privateInbox(), MakeMessage("sender", "PC1", "number " + std::to_string(i),
                                                 now + std::chrono::milliseconds(i))));
        QTRY_COMPARE(stored().count, 100);
        QCOMPARE(stored().ids, ids);
        QByteArray monitored;
        const auto last = [&] {
            const QList<NotifyCall> calls =
                notifyCalls(monitored += monitor->readAllStandardOutput());
            return calls.isEmpty() ? QString() : calls.last().summary;
        };
        QTRY_COMPARE(last(), QStringLiteral("100 new messages"));
        const QList<NotifyCall> calls = notifyCalls(monitored);
        QCOMPARE(calls.last().body, QStringLiteral("The latest from \u2068sender\u2069 "
                                                   "(\u2068PC1\u2069): \u2068number 99\u2069"));
        QCOMPARE(calls.first().replacesId, 0u);
        for (qsizetype i = 1; i < calls.size(); ++i) {
            QVERIFY(calls[i].replacesId != 0);
            QCOMPARE(calls[i].replacesId, calls[1].replacesId);
        }
        QCOMPARE(dunstctl({"count", "displayed"}), QStringLiteral("1"));
        QCOMPARE(dunstctl({"count", "history"}), QStringLiteral("0"));
        QCOMPARE(Xdotool({"search", "--onlyvisible", "--name", "^Velumo Messenger$"})
                     .split(u'\n', Qt::SkipEmptyParts)
                     .size(),
                 1);
        QCOMPARE(errorLines(), QStringList());
    }

    // Clicking the notification opens the box, in front.
    void notificationOpensTheBox()
    {
        world->startBus();
        startDunst(true);
        // The user works in another window (Velumo's), which the box comes up over without
        // taking its place.
        run(world->programPath("velumo"), {});
        const QString front = velumoWindow();
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "click me"));
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QCOMPARE(activeWindow(), front);
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QStringLiteral("1"));
        dunstctl({"action", "0"});
        QTRY_COMPARE(activeWindow(), window);
        QCOMPARE(stored().acknowledged, 0);
    }

    // The notification's Reply answers like the box's.
    void notificationReplies()
    {
        world->startBus();
        startDunst(true);
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC7", "answer me"));
        QVERIFY(!box().isEmpty());
        QTRY_COMPARE(dunstctl({"count", "displayed"}), QStringLiteral("1"));
        dunstctl({"context"});
        velumoWindow();
        QTRY_COMPARE(stored().acknowledged, 1);
        QTRY_VERIFY(!boxShown());
        typeAndSend("on my way");
        QTRY_VERIFY((net->sends() == QList<FakeNet::Sent>{{{"send", "PC7"}, "on my way"}}));
    }

    // A notification server that the bus starts on demand (MATE's, dunst from its service
    // file) is started by the first notice, which it then shows.
    void notificationServerStartedOnDemand()
    {
        const QString services = world->filePath("services");
        QVERIFY(QDir().mkpath(services));
        const QString config = world->filePath("dunstrc");
        QVERIFY(WriteFile(config, "[urgency_normal]\ntimeout = 0\n"));
        QVERIFY(
            WriteFile(services + "/org.freedesktop.Notifications.service",
                      "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/dunst "
                      "-config " +
                          config.toUtf8() + "\n"));
        QVERIFY(world->startBus(services));
        QVERIFY(!world->busHas("org.freedesktop.Notifications"));
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "wake the server"));
        QVERIFY(!box().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(world->busHas("org.freedesktop.Notifications"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(dunstctl({"count", "displayed"}), QStringLiteral("1"), 15000);
        QCOMPARE(errorLines(), QStringList());
    }

    // Without a notification server, or without a bus at all, the box alone pops up, and the
    // messenger says nothing about it.
    void noNotificationServer_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("bus without a server") << true;
        QTest::newRow("no bus") << false;
    }

    void noNotificationServer()
    {
        QFETCH(bool, withBus);
        // No server to start on demand either: a services folder of the test's own, empty.
        const QString services = world->filePath("services");
        QVERIFY(QDir().mkpath(services));
        if (withBus)
            QVERIFY(world->startBus(services));
        startMessenger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "just the box"));
        QVERIFY(!box().isEmpty());
        Drop(privateInbox(), MakeMessage("bob", "PC2", "and another"));
        QTRY_COMPARE(stored().count, 2);
        if (withBus)
            QVERIFY(!world->busHas("org.freedesktop.Notifications"));
        messenger->terminate();
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitCode(), 0);
        QCOMPARE(errorLines(), QStringList());
    }

    // --- The status icon and what it controls -------------------------------------------------

    // The icon in the tray of a panel that was there first, or that came after the messenger:
    // the count of new messages in its tooltip and on a red badge, a click that opens the
    // messages, and its menu.
    void statusIcon_data()
    {
        QTest::addColumn<bool>("hostFirst");
        QTest::newRow("tray there first") << true;
        QTest::newRow("tray comes later") << false;
    }

    void statusIcon()
    {
        QFETCH(bool, hostFirst);
        QVERIFY(world->startBus());
        if (hostFirst)
            startTrayHost();
        startMessenger({}, {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        if (!hostFirst)
            startTrayHost();
        QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo Messenger\nNo new messages"));
        QCOMPARE(itemProperty("Status").toString(), QStringLiteral("Active"));
        const QImage quiet = iconPicture(22);
        QVERIFY(!quiet.isNull());
        QCOMPARE(pixelsIn(quiet, 3, red), 0);
        const QList<MenuEntry> entries = menu();
        QStringList labels;
        QList<int> states;
        for (const MenuEntry &entry : entries) {
            labels << entry.label;
            states << entry.checked;
        }
        QCOMPARE(labels,
                 (QStringList{"Open Messages", "Do Not Disturb", "Receive Messages", "Quit"}));
        QCOMPARE(states, (QList<int>{-1, 0, 1, -1}));

        const auto now = Clock::now();
        Drop(privateInbox(), MakeMessage("alice", "PC1", "one", now));
        Drop(privateInbox(), MakeMessage("bob", "PC2", "two", now + std::chrono::seconds(1)));
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo Messenger\n2 new messages"));
        for (const int size : {16, 22, 24, 32}) {
            const QImage counted = iconPicture(size);
            QVERIFY2(pixelsIn(counted, 3, red) >= size * size / 16,
                     qPrintable(QString::number(size)));
            QCOMPARE(pixelsIn(counted, 0, red), 0);
        }

        // Acknowledged in the box, the count goes down, to the icon without a badge.
        Xdotool({"windowactivate", "--sync", window});
        Xdotool({"key", "Return"});
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo Messenger\n1 new message"));
        Xdotool({"key", "Return"});
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo Messenger\nNo new messages"));
        QTRY_VERIFY(!boxShown());
        QCOMPARE(iconPicture(22), quiet);

        // A click on the icon, and Open Messages, open the list of messages in front.
        callItem("org.kde.StatusNotifierItem", "Activate", {0, 0});
        QTRY_VERIFY(listShown());
        QTRY_COMPARE(activeWindow(), list());
        Xdotool({"key", "Escape"});
        QTRY_VERIFY(!listShown());
        choose("Open Messages");
        QTRY_VERIFY(listShown());
        QCOMPARE(errorLines(), QStringList());
    }

    // The icon's words in German.
    void statusIconInGerman()
    {
        QVERIFY(world->startBus());
        startTrayHost();
        QVERIFY(MakePrivateFolder(privateInbox()));
        Drop(privateInbox(), MakeMessage("alice", "PC1", "hallo"));
        startMessenger("de_DE.UTF-8", {"--background"});
        QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo-Nachrichtendienst\n1 neue Nachricht"));
        QStringList labels;
        for (const MenuEntry &entry : menu())
            labels << entry.label;
        QCOMPARE(labels, (QStringList{"Nachrichten öffnen", "Nicht stören", "Nachrichten empfangen",
                                      "Beenden"}));
        choose("Nicht stören");
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo-Nachrichtendienst\n1 neue Nachricht\n"
                                               "„Nicht stören“ ist an: Neue Nachrichten warten, "
                                               "ohne aufzuspringen."));
    }

    // Without a tray (a bus whose watcher has no host, a bus without one, no bus at all) nothing
    // breaks and nothing is said: messages pop up, and the menu entry opens them.
    void noTray_data()
    {
        QTest::addColumn<QString>("session");
        QTest::newRow("watcher without a host") << "watcher";
        QTest::newRow("bus without a watcher") << "bus";
        QTest::newRow("no bus") << "none";
    }

    void noTray()
    {
        QFETCH(QString, session);
        if (session != "none")
            QVERIFY(world->startBus());
        if (session == "watcher")
            startTrayHost(false);
        startMessenger({}, {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(privateInbox()).isDir(), 10000);
        Drop(privateInbox(), MakeMessage("alice", "PC1", "no tray"));
        const QString window = box();
        QVERIFY(!window.isEmpty());
        Xdotool({"windowactivate", "--sync", window});
        Xdotool({"key", "Return"});
        QTRY_VERIFY(!boxShown());
        QProcess *byHand = run(world->programPath("velumo-messenger"), {});
        QVERIFY(byHand->waitForFinished(15000));
        QCOMPARE(byHand->exitCode(), 0);
        QTRY_VERIFY(listShown());
        QCOMPARE(trayItems(), QStringList());
        messenger->terminate();
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitCode(), 0);
        QCOMPARE(errorLines(), QStringList());
    }

    // Do not disturb: messages are taken in and counted, without a box or a notification; when
    // it ends, what came meanwhile pops up as it would have, at the oldest, with one
    // notification.
    void doNotDisturb()
    {
        QVERIFY(world->startBus());
        startDunst(true);
        QProcess *monitor = startMonitor();
        startTrayHost();
        startMessenger({}, {"--background"});
        QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
        QTRY_VERIFY(!iconPicture(22).isNull());
        const QImage plain = iconPicture(22);
        choose("Do Not Disturb");
        QTRY_COMPARE(checked("Do Not Disturb"), 1);
        const QString quietNote = "\nDo not disturb is on: new messages wait without popping up.";
        QTRY_COMPARE(toolTip(), "Velumo Messenger\nNo new messages" + quietNote);
        QVERIFY(pixelsIn(iconPicture(22), 0, darkGrey) > 4);
        QCOMPARE(pixelsIn(plain, 0, darkGrey), 0);

        const auto now = Clock::now();
        for (int i = 0; i < 3; ++i)
            Drop(privateInbox(), MakeMessage("alice", "PC1", "number " + std::to_string(i),
                                             now + std::chrono::seconds(i)));
        QTRY_COMPARE(stored().count, 3);
        QTRY_COMPARE(toolTip(), "Velumo Messenger\n3 new messages" + quietNote);
        QTest::qWait(300); // still nothing a moment later
        QByteArray monitored = monitor->readAllStandardOutput();
        QVERIFY(!boxShown());
        QCOMPARE(notifyCalls(monitored).size(), 0);
        QCOMPARE(dunstctl({"count", "displayed"}), QStringLiteral("0"));

        choose("Do Not Disturb");
        const QString window = box();
        QVERIFY(!window.isEmpty());
        QTRY_COMPARE(notifyCalls(monitored += monitor->readAllStandardOutput()).size(), 1);
        QCOMPARE(notifyCalls(monitored).at(0).summary, QStringLiteral("3 new messages"));
        QTRY_COMPARE(toolTip(), QStringLiteral("Velumo Messenger\n3 new messages"));
        QCOMPARE(checked("Do Not Disturb"), 0);
        Xdotool({"windowactivate", "--sync", window});
        Xdotool({"key", "Return"});
        QTRY_COMPARE(acknowledgements(), (QList<bool>{true, false, false}));
        QCOMPARE(errorLines(), QStringList());
    }

    // Receive messages off lasts: the spool inbox closes to others, the session's next start
    // ends at once (and closes an inbox opened again meanwhile), and what waits in the private
    // inbox stays there. A start by hand, and the menu, turn it on again.
    void receiveOff()
    {
        QVERIFY(world->startBus());
        startTrayHost();
        QVERIFY(MakePrivateFolder(privateInbox()));
        QVERIFY(QDir().mkpath(spoolInbox()));
        QVERIFY(::chmod(QFile::encodeName(spoolInbox()).constData(), 03733) == 0);
        QCOMPARE(modeOf(spoolInbox()), mode_t(03733));
        startMessenger({}, {"--background"});
        QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
        QTRY_COMPARE(checked("Receive Messages"), 1);
        choose("Receive Messages");
        QTRY_COMPARE(checked("Receive Messages"), 0);
        QCOMPARE(modeOf(spoolInbox()), mode_t(03700));
        QVERIFY(ReadFile(settingsFile()).contains("Receive=0"));
        QTRY_COMPARE(toolTip(),
                     QStringLiteral("Velumo Messenger\nNo new messages\nReceiving is off: "
                                    "messages sent to you do not arrive."));
        const std::string waiting = Drop(privateInbox(), MakeMessage("alice", "PC1", "meanwhile"));
        QTest::qWait(300); // not taken in a moment later
        QCOMPARE(stored().count, 0);

        // The next session: the messenger ends at once, without a box or an icon, and closes an
        // inbox that the set-up opened again meanwhile.
        messenger->terminate();
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitCode(), 0);
        QTRY_COMPARE(trayItems(), QStringList());
        QVERIFY(::chmod(QFile::encodeName(spoolInbox()).constData(), 03733) == 0);
        const Run login = RunProgram(world->programPath("velumo-messenger"), {"--background"},
                                     world->environment());
        QCOMPARE(login.exitCode, 0);
        QCOMPARE(login.err, QString());
        QCOMPARE(modeOf(spoolInbox()), mode_t(03700));
        QCOMPARE(trayItems(), QStringList());
        QCOMPARE(stored().count, 0);
        QVERIFY(QFileInfo::exists(privateInbox() + "/" + QString::fromStdString(waiting) + ".msg"));

        // Started by hand, it receives again: the inbox opens, and what waited pops up.
        startMessenger({}, {});
        QVERIFY(!box().isEmpty());
        QTRY_COMPARE(stored().count, 1);
        QCOMPARE(stored().ids, std::vector<std::string>{waiting});
        QCOMPARE(modeOf(spoolInbox()), mode_t(03733));
        QVERIFY(ReadFile(settingsFile()).contains("Receive=1"));
        QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
        QTRY_COMPARE(checked("Receive Messages"), 1);

        // Off and on again from the menu.
        choose("Receive Messages");
        QTRY_COMPARE(modeOf(spoolInbox()), mode_t(03700));
        Drop(privateInbox(), MakeMessage("bob", "PC2", "after"));
        choose("Receive Messages");
        QTRY_COMPARE(stored().count, 2);
        QCOMPARE(modeOf(spoolInbox()), mode_t(03733));
        QCOMPARE(checked("Receive Messages"), 1);
        QCOMPARE(errorLines(), QStringList());
    }

    // --quit ends the messenger that runs and returns once it has ended, without a display; with
    // none running it says so and succeeds all the same. Quit in the icon's menu ends it too.
    void quit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("--quit") << "option";
        QTest::newRow("--quit with none running") << "none";
        QTest::newRow("Quit in the menu") << "menu";
    }

    void quit()
    {
        QFETCH(QString, how);
        // Where the messenger that runs listens.
        const QString socket =
            world->path("XDG_RUNTIME_DIR") + "/5B0E7A3C-92D4-4F61-8C2B-E6A41D7F3B90.socket";
        QVERIFY(world->startBus());
        startTrayHost();
        if (how != "none") {
            startMessenger({}, {"--background"});
            QTRY_COMPARE_WITH_TIMEOUT(trayItems().size(), 1, 10000);
            QVERIFY(QFileInfo::exists(socket));
        }
        QProcessEnvironment environment = world->environment();
        environment.remove("DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        if (how == "menu") {
            choose("Quit");
        } else {
            const Run quit =
                RunProgram(world->programPath("velumo-messenger"), {"--quit"}, environment);
            QCOMPARE(quit.exitCode, 0);
            QCOMPARE(quit.out, QString());
            if (how == "none") {
                QCOMPARE(quit.err,
                         QStringLiteral("velumo-messenger: no messenger of yours is running\n"));
                return;
            }
            QCOMPARE(quit.err, QString());
            // The kernel closes the connection as the process ends, a moment before it is
            // counted as ended (a zombie): waited for, as a kernel's step, not the messenger's.
            QTRY_VERIFY_WITH_TIMEOUT(ended(pid_t(messenger->processId())), 1000);
        }
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitStatus(), QProcess::NormalExit);
        QCOMPARE(messenger->exitCode(), 0);
        QTRY_COMPARE(trayItems(), QStringList());
        QCOMPARE(errorLines(), QStringList());
        // The next start is the first again, which the next --quit ends.
        QVERIFY(!QFileInfo::exists(socket));
        startMessenger({}, {"--background"});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 10000);
        const Run again =
            RunProgram(world->programPath("velumo-messenger"), {"--quit"}, environment);
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.err, QString());
        QVERIFY(messenger->waitForFinished(10000));
        QCOMPARE(messenger->exitCode(), 0);
    }
};

QTEST_MAIN(TestMessengerApp)
#include "tst_messenger_app.moc"
