// One Velumo per user: the real program, started again and again on an X display with a window
// manager, as a person or a launcher would start it.
#include "TestSupport.h"

#include "lib_SingleInstance.h"

#include <QDirIterator>
#include <QLocalSocket>
#include <QProcess>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr uid_t Nobody = 65534;

// The visible main windows of every Velumo on the display.
QStringList velumoWindows()
{
    return Xdotool({"search", "--onlyvisible", "--name", "^Velumo$"})
        .split(u'\n', Qt::SkipEmptyParts);
}

// How many windows the window manager manages: a copy that shows a window adds one.
int managedWindows()
{
    return int(Output("xprop", {"-root", "_NET_CLIENT_LIST"}).count("0x"));
}

QString activeWindow()
{
    return Xdotool({"getactivewindow"});
}

bool isHidden(const QString &window)
{
    return NetWmState(window).contains("_NET_WM_STATE_HIDDEN");
}

// Listens on the root window for the client messages that go to the window manager and to
// launchers: window activations and startup notifications.
class RootMessages
{
public:
    RootMessages() : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~RootMessages() { xcb_disconnect(m_connection); }

    struct Activation
    {
        xcb_window_t window;
        uint32_t time;
    };
    QList<Activation> activations;
    QByteArray startupInfo; // the text of the startup messages, pieces joined

    void read()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                const QByteArray type = name(message->type);
                if (type == "_NET_ACTIVE_WINDOW")
                    activations.append({message->window, message->data.data32[1]});
                else if (type.startsWith("_NET_STARTUP_INFO"))
                    startupInfo +=
                        QByteArray(reinterpret_cast<const char *>(message->data.data8), 20);
            }
            free(event);
        }
    }

private:
    QByteArray name(xcb_atom_t atom)
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        const QByteArray result =
            reply ? QByteArray(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply))
                  : QByteArray();
        free(reply);
        return result;
    }

    xcb_connection_t *m_connection;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> install;
    std::unique_ptr<QTemporaryDir> runtime;
    std::vector<std::unique_ptr<QProcess>> copies;

    QString velumo() const { return install->filePath("velumo"); }

    // Starts velumo with the runtime directory given (the test's own by default), as the
    // command given (velumo itself by default).
    QProcess *start(const QStringList &command = {}, const QString &runtimeDir = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtimeDir.isEmpty() ? runtime->path() : runtimeDir);
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList line = command.isEmpty() ? QStringList{velumo()} : command;
        process->start(line.first(), line.mid(1));
        process->waitForStarted();
        copies.push_back(std::move(process));
        return copies.back().get();
    }

    // Starts the first copy and returns its window once it is up and active.
    QString startFirst(const QString &runtimeDir = {})
    {
        const QStringList before = velumoWindows();
        start({}, runtimeDir);
        QString window;
        const auto appeared = [&] {
            for (const QString &id : velumoWindows()) {
                if (!before.contains(id))
                    window = id;
            }
            return !window.isEmpty();
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(appeared(), 10000); }();
        [&] { QTRY_COMPARE(activeWindow(), window); }();
        return window;
    }

    // A second start: it must end at once, with exit code 0, and show nothing.
    void startSecond(const QString &runtimeDir = {})
    {
        const int windows = managedWindows();
        QProcess *second = start({}, runtimeDir);
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(managedWindows(), windows);
    }

    static void makeOwnedBy(const QString &path, uid_t user)
    {
        QVERIFY(::chown(QFile::encodeName(path).constData(), user, user) == 0);
    }

    // Ends every copy started: before the folders they use go, since a copy whose socket is
    // taken away makes it again.
    void endCopies()
    {
        for (auto &process : copies) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        copies.clear();
    }

private Q_SLOTS:
    void init()
    {
        install = std::make_unique<QTemporaryDir>();
        runtime = std::make_unique<QTemporaryDir>();
        // Open to other users, who run it in some of the tests; the settings stay root's.
        ::chmod(QFile::encodeName(install->path()).constData(), 0755);
        QVERIFY(QFile::copy(QStringLiteral(VELUMO_BIN_DIR "/velumo"), velumo()));
    }

    void cleanup()
    {
        endCopies();
        install.reset();
        runtime.reset();
    }

    // A second start brings the first copy's window forward, whether it was in front already,
    // minimized, or behind another window.
    void secondStartActivatesTheFirst_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("in front") << "front";
        QTest::newRow("minimized") << "minimized";
        QTest::newRow("behind another window") << "behind";
    }

    void secondStartActivatesTheFirst()
    {
        QFETCH(QString, state);
        const QString first = startFirst();
        QWidget other;
        if (state == "minimized") {
            Xdotool({"windowminimize", first});
            QTRY_VERIFY(isHidden(first));
        } else if (state == "behind") {
            other.setWindowTitle("Other");
            other.setGeometry(300, 250, 500, 300); // over the Velumo window
            other.show();
            QVERIFY(QTest::qWaitForWindowExposed(&other));
            const QString id = QString::number(other.winId());
            Xdotool({"windowactivate", "--sync", id});
            Xdotool({"mousemove", "--window", id, "50", "50", "click", "1"});
            QTRY_COMPARE(activeWindow(), id);
        }
        startSecond();
        QTRY_COMPARE(activeWindow(), first);
        QVERIFY(!isHidden(first));
        QCOMPARE(velumoWindows(), QStringList{first});
    }

    // A second start from a launcher passes its startup notification on: the first copy asks
    // for activation with a time no older than the launch, and ends the launcher's notification.
    void startupNotificationIsPassedOn()
    {
        const QString first = startFirst();
        RootMessages messages;
        const QByteArray id = "launcher-4711-test_TIME12345";
        qputenv("DESKTOP_STARTUP_ID", id);
        startSecond();
        qunsetenv("DESKTOP_STARTUP_ID");
        const auto received = [&] {
            messages.read();
            return messages.startupInfo.contains('\0');
        };
        QTRY_VERIFY(received());
        QCOMPARE(messages.startupInfo.left(messages.startupInfo.indexOf('\0')),
                 "remove: ID=\"" + id + "\"");
        const auto activation =
            std::find_if(messages.activations.cbegin(), messages.activations.cend(),
                         [&](const RootMessages::Activation &a) {
                             return QString::number(a.window) == first && a.time >= 12345;
                         });
        QVERIFY(activation != messages.activations.cend());
        QTRY_COMPARE(activeWindow(), first);
    }

    void startAfterTheFirstEnded()
    {
        startFirst();
        Xdotool({"key", "Escape"});
        QVERIFY(copies.front()->waitForFinished(10000));
        QCOMPARE(copies.front()->exitCode(), 0);
        startFirst();
        QCOMPARE(copies.back()->state(), QProcess::Running);
    }

    // The kernel drops the lock of a killed copy: the next start runs as the first at once,
    // also when the copies run in PID namespaces of their own, where PIDs repeat.
    void startAfterTheFirstWasKilled_data()
    {
        QTest::addColumn<bool>("namespaced");
        QTest::newRow("plain") << false;
        QTest::newRow("PID namespace") << true;
    }

    void startAfterTheFirstWasKilled()
    {
        QFETCH(bool, namespaced);
        if (namespaced && ::geteuid() != 0)
            QSKIP("PID namespaces need root here");
        const QStringList command =
            namespaced ? QStringList{"unshare", "--pid", "--fork", "--kill-child", velumo()}
                       : QStringList{};
        for (int round = 0; round < 3; ++round) {
            const QStringList before = velumoWindows();
            QProcess *copy = start(command);
            QTRY_VERIFY_WITH_TIMEOUT(velumoWindows().size() == before.size() + 1, 10000);
            ::kill(pid_t(copy->processId()), SIGKILL);
            QVERIFY(copy->waitForFinished(5000));
            QTRY_COMPARE(velumoWindows(), before);
        }
        QVERIFY(QFile::exists(runtime->filePath(
            QStringLiteral("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket")))); // stale, left over
        startFirst();
        startSecond();
    }

    // A second start hands over to the first copy also when the runtime directory's path is too
    // long for a socket address (108 bytes with the closing NUL), and when something (a cleaner
    // of old files, a user's rm) removed the sockets there while the first copy runs.
    void handOverDespiteTheSocketPath_data()
    {
        QTest::addColumn<bool>("longPath");
        QTest::addColumn<bool>("socketsRemoved");
        QTest::newRow("runtime directory path over 107 bytes") << true << false;
        QTest::newRow("socket removed while the first copy runs") << false << true;
        QTest::newRow("both") << true << true;
    }

    void handOverDespiteTheSocketPath()
    {
        QFETCH(bool, longPath);
        QFETCH(bool, socketsRemoved);
        QString dir = runtime->path();
        if (longPath) {
            dir += u'/' + QString(100, u'r');
            QVERIFY(QDir().mkdir(dir));
            QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
            QVERIFY(QFile::encodeName(dir + "/1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket").size() >
                    107);
        }
        const QString first = startFirst(dir);
        // Twice: the way back to the first copy stays open, also after a second removal.
        for (int round = 0; round < 2; ++round) {
            if (socketsRemoved) {
                int removed = 0;
                QDirIterator entries(dir, QDir::System | QDir::Hidden);
                while (entries.hasNext()) {
                    const QByteArray path = QFile::encodeName(entries.next());
                    struct stat info = {};
                    if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                        QVERIFY(::unlink(path.constData()) == 0);
                        ++removed;
                    }
                }
                QCOMPARE(removed, 1);
            }
            // Minimized, so that the hand-over shows: it brings the window back.
            Xdotool({"windowminimize", first});
            QTRY_VERIFY(isHidden(first));
            startSecond(dir);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(!isHidden(first));
            QTRY_COMPARE(activeWindow(), first);
            QCOMPARE(velumoWindows(), QStringList{first});
        }
    }

    // Copies started at the same instant leave exactly one running.
    void manyAtOnce()
    {
        for (int round = 0; round < 20; ++round) {
            std::vector<QProcess *> started;
            for (int i = 0; i < 10; ++i)
                started.push_back(start());
            QProcess *survivor = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                std::count_if(started.begin(), started.end(),
                              [](QProcess *p) { return p->state() == QProcess::NotRunning; }) == 9,
                30000);
            for (QProcess *process : started) {
                if (process->state() == QProcess::NotRunning) {
                    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
                    QCOMPARE(process->exitCode(), 0);
                } else {
                    survivor = process;
                }
            }
            QVERIFY(survivor);
            QTRY_COMPARE(velumoWindows().size(), 1);
            QTest::qWait(300); // still exactly one a moment later
            QCOMPARE(std::count_if(started.begin(), started.end(),
                                   [](QProcess *p) { return p->state() != QProcess::NotRunning; }),
                     1);
            survivor->terminate();
            QVERIFY(survivor->waitForFinished(10000));
            QCOMPARE(survivor->exitStatus(), QProcess::NormalExit);
            QCOMPARE(survivor->exitCode(), 0);
            QTRY_COMPARE(velumoWindows().size(), 0);
        }
    }

    // Another user on the same machine can neither keep Velumo from starting nor bring its
    // window forward.
    void anotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start a copy as another user");
        const QString mine = startFirst();

        // Their copy, with a runtime directory of their own, runs as their first copy.
        QTemporaryDir theirs;
        makeOwnedBy(theirs.path(), Nobody);
        const QStringList asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      velumo()};
        start(asNobody, theirs.path());
        QTRY_VERIFY_WITH_TIMEOUT(velumoWindows().size() == 2, 10000);
        QString their;
        for (const QString &id : velumoWindows())
            their = id == mine ? their : id;
        QTRY_COMPARE(activeWindow(), their);

        // Pointed at my runtime directory, their copy finds it is not theirs and runs without
        // the guard; my window stays behind.
        start(asNobody, runtime->path());
        QTRY_VERIFY_WITH_TIMEOUT(velumoWindows().size() == 3, 10000);
        QVERIFY(activeWindow() != mine);

        // And a connection from another user to a copy's socket gets no answer: here root
        // knocks on nobody's door, which the file permissions would not stop.
        QLocalSocket knock;
        knock.connectToServer(theirs.filePath("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket"));
        QVERIFY(knock.waitForConnected(5000));
        knock.write("ACTIVATE 0 x\n");
        knock.flush();
        QTRY_COMPARE(knock.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(knock.readAll(), QByteArray());
        endCopies(); // before their runtime folder goes
    }

    // A request to end is answered at once, and its connection stays open until the copy has
    // ended, so that the one that asked can wait for the end. (Velumo does not end on it: its
    // end here is a signal's.) The requests before it are answered and hung up as they were.
    void quitHoldsTheConnectionToTheEnd()
    {
        startFirst();
        const QString socket = runtime->filePath("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket");
        QLocalSocket running;
        running.connectToServer(socket);
        QVERIFY(running.waitForConnected(5000));
        running.write("RUNNING 0 x\n");
        running.flush();
        QTRY_COMPARE(running.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(running.readAll(), QByteArray("OK\n"));

        QLocalSocket quit;
        quit.connectToServer(socket);
        QVERIFY(quit.waitForConnected(5000));
        quit.write("QUIT 0 x\n");
        quit.flush();
        QByteArray answer;
        QTRY_COMPARE(answer += quit.readAll(), QByteArray("OK\n"));
        QTest::qWait(300); // still open a moment later
        QCOMPARE(quit.state(), QLocalSocket::ConnectedState);
        QProcess *first = copies.front().get();
        first->terminate();
        QVERIFY(first->waitForFinished(10000));
        QTRY_COMPARE(quit.state(), QLocalSocket::UnconnectedState);
    }

    // When the rendezvous cannot be made there is no guard: every copy runs, and none shows a
    // message. Here the lock file is a directory, or belongs to another user.
    void noGuard_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("lock is a directory") << "directory";
        QTest::newRow("lock of another user") << "foreign";
    }

    void noGuard()
    {
        QFETCH(QString, obstacle);
        const QString lock = runtime->filePath("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.lock");
        if (obstacle == "directory") {
            QVERIFY(QDir().mkdir(lock));
        } else {
            if (::geteuid() != 0)
                QSKIP("needs root to give a file to another user");
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            makeOwnedBy(lock, Nobody);
        }
        start();
        start();
        QTRY_VERIFY_WITH_TIMEOUT(velumoWindows().size() == 2, 10000);
        QTest::qWait(300); // still both a moment later: no event says none will go away
        QCOMPARE(velumoWindows().size(), 2);
    }

    // Ended by a signal (a logout, say), Velumo still ends with exit code 0 and gives up the
    // guard, its socket file included.
    void terminationSignal()
    {
        startFirst();
        QProcess *first = copies.front().get();
        first->terminate();
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!QFile::exists(runtime->filePath("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket")));
    }

    // Another program's Compose request (the messenger's Reply) may give the frame of a window
    // of its own, which Velumo's window is then not to cover: the window moves beside it, within
    // the screen, and stays active. A request without one, as an older messenger asks, and one
    // whose frame is none, are understood as before.
    void composeKeepsClearOf_data()
    {
        QTest::addColumn<QByteArray>("frame"); // the last word of the request; empty: none
        QTest::addColumn<bool>("moves");
        QTest::newRow("a frame over the window") << QByteArray("390,280,500,240") << true;
        QTest::newRow("no frame, as an older messenger asks") << QByteArray() << false;
        QTest::newRow("no size") << QByteArray("390,280,0,240") << false;
        QTest::newRow("beyond any screen") << QByteArray("390,280,500,99999999") << false;
        QTest::newRow("three numbers") << QByteArray("390,280,500") << false;
        QTest::newRow("not numbers") << QByteArray("a,b,c,d") << false;
    }

    void composeKeepsClearOf()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, moves);
        const QString first = startFirst();
        const QRect before = FrameOnScreen(first);
        QVERIFY(before.intersects(QRect(390, 280, 500, 240)));
        QLocalSocket socket;
        socket.connectToServer(runtime->filePath("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80.socket"));
        QVERIFY(socket.waitForConnected(5000));
        QByteArray line = "COMPOSE 0  " + QByteArray("PC1").toHex();
        if (!frame.isEmpty())
            line += ' ' + frame;
        socket.write(line + '\n');
        socket.flush();
        QByteArray answer;
        QTRY_VERIFY((answer += socket.readAll()).contains('\n'));
        QCOMPARE(answer, QByteArray("OK\n"));
        if (moves) {
            const QRect clear = QRect(390, 280, 500, 240);
            QTRY_VERIFY(!FrameOnScreen(first).intersects(clear));
            QCOMPARE(FrameOnScreen(first).size(), before.size());
            QVERIFY(ScreenOnDisplay().contains(FrameOnScreen(first)));
        }
        QTRY_COMPARE(activeWindow(), first);
    }

    // A copy from before the frame hangs up on a Compose request that has one, without a word:
    // it is asked again without it, and takes that. Here the older copy is played by the test.
    void composeToAnOlderCopy()
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
        const auto restore = qScopeGuard([] { qunsetenv("XDG_RUNTIME_DIR"); });
        const QByteArray path = QFile::encodeName(runtime->filePath("older.socket"));
        const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listening >= 0);
        const auto closeListening = qScopeGuard([listening] { ::close(listening); });
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QVERIFY(::bind(listening, reinterpret_cast<const sockaddr *>(&address), sizeof address) ==
                0);
        QVERIFY(::listen(listening, 4) == 0);
        // The older copy's rule: COMPOSE, the time, the startup id and the name, nothing more.
        QList<QList<QByteArray>> lines;
        std::thread older([&] {
            for (int conversation = 0; conversation < 2; ++conversation) {
                pollfd wait{listening, POLLIN, 0};
                if (::poll(&wait, 1, 10000) != 1)
                    return;
                const int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    return;
                QByteArray line;
                char chunk[256];
                ssize_t got;
                while (!line.contains('\n') && (got = ::read(fd, chunk, sizeof chunk)) > 0)
                    line.append(chunk, got);
                const QList<QByteArray> words = line.trimmed().split(' ');
                lines.append(words);
                if (words.value(0) == "COMPOSE" && words.size() == 4)
                    (void)::send(fd, "OK\n", 3, MSG_NOSIGNAL);
                ::close(fd);
            }
        });
        const bool accepted = TSingleInstance::Send("older", InstanceVerb::Compose, "PC1", 0,
                                                    QRect(390, 280, 500, 240));
        ::shutdown(listening, SHUT_RDWR);
        older.join();
        QVERIFY(accepted);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].size(), 5);
        QCOMPARE(lines[0][3], QByteArray("PC1").toHex());
        QCOMPARE(lines[0][4], QByteArray("390,280,500,240"));
        QCOMPARE(lines[1].size(), 4);
        QCOMPARE(lines[1][3], QByteArray("PC1").toHex());
    }
};

QTEST_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
