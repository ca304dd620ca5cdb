// Delivery on this computer, without Samba: net sending to this computer or to one of its
// users, and velumo-deliver, the message command Samba runs for messages from the network. Real
// users, real inboxes made by velumo-receiving, the real programs run as those users. Needs root.
#include "ReceivingSupport.h"

#include <QtTest>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Bin = QStringLiteral(VELUMO_BIN_DIR);
// Two users who receive, one who does not.
const QString Alice = QStringLiteral("velumoa");
const QString Bob = QStringLiteral("velumob");
const QString Carol = QStringLiteral("velumoc");
// Accounts that are no person's: a system account, and one in people's range of user ids
// without a login shell.
const QString Daemon = QStringLiteral("velumog");
const QString NoLogin = QStringLiteral("velumoh");
// Users set up to receive whose inboxes then went wrong: Dave's was removed, Erin locked hers
// (mode 0700), and Frank's account was deleted, his alias and his inbox left behind. Ivy turned
// receiving off in her messenger, which closed her inbox (mode 3700).
const QString Dave = QStringLiteral("velumod");
const QString Erin = QStringLiteral("velumoe");
const QString Frank = QStringLiteral("velumof");
const QString Ivy = QStringLiteral("velumoi");

// What velumo-deliver did with a message, once it has ended.
struct Delivery
{
    int exitCode = -1;
    QStringList log; // the lines it wrote to the system log
};

} // namespace

class TestLocalDelivery : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString spool;
    QString config;
    // A network namespace with nothing but the loopback interface: whatever net looks for on
    // the network, it finds nothing there.
    const QString alone = QStringLiteral("velumo-alone-%1").arg(QCoreApplication::applicationPid());
    // One whose computer has addresses of its own besides loopback, IPv4 and IPv6, on a link to
    // nowhere.
    const QString own = QStringLiteral("velumo-own-%1").arg(QCoreApplication::applicationPid());
    // The system log that velumo-deliver writes to: a datagram socket of the test's, which is
    // /dev/log in the mount namespace velumo-deliver runs in.
    QString devDir;
    int logSocket = -1;
    const RealUserWatch realUser; // net sends to this computer and to * here

    // Runs a program as user, on the namespace's network, in an environment of the user's own
    // (the home the test made for the user), with the test's spool and Samba configuration.
    Run as(const QString &user, const QString &program, const QStringList &arguments)
    {
        const QString home = HomeOf(user);
        return RunProgram("ip", QStringList{"netns", "exec", alone} + AsUser(user) +
                                    QStringList{"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home,
                                                "XDG_DATA_HOME=" + home + "/.local/share",
                                                "XDG_CONFIG_HOME=" + home + "/.config",
                                                "VELUMO_SPOOL=" + spool,
                                                "NET_SEND_SMB_CONF=" + config, program} +
                                    arguments);
    }

    static QString privateInbox(const QString &user)
    {
        return HomeOf(user) + "/.local/share/Velumo/inbox";
    }

    QString spoolInbox(const QString &user) const { return spool + u'/' + user; }

    // The messages in an inbox, oldest first.
    static QList<InboxMessage> messages(const QString &inbox)
    {
        QList<InboxMessage> found;
        const int fd = ::open(QFile::encodeName(inbox).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return found;
        for (const std::string &name : InboxList(inbox.toStdString())) {
            const InboxEntry entry = InboxRead(fd, name, 65534, "VLHOST");
            if (entry.kind == InboxEntry::Message)
                found.append(entry.message);
        }
        ::close(fd);
        return found;
    }

    static void empty(const QString &inbox)
    {
        const QDir folder(inbox);
        for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder.filePath(name));
    }

    // A message file as smbd leaves it for its message command: the guest account's.
    // A folder for message files, open to the guest account, as smbd's is; gone with the object.
    struct MessageDrop
    {
        QTemporaryDir dir{QDir::tempPath() + "/velumo-msg-XXXXXX"};

        MessageDrop() { ::chmod(QFile::encodeName(dir.path()).constData(), 0777); }
        QString filePath(const QString &name) const { return dir.filePath(name); }

        // A message file as smbd writes one: the guest account's, mode 0600.
        QString file(const QByteArray &content) const
        {
            const QString path = dir.filePath("msg.ABC123");
            const passwd *guest = ::getpwnam("nobody");
            if (!WriteFile(path, content) || !guest ||
                ::chown(QFile::encodeName(path).constData(), guest->pw_uid, guest->pw_gid) != 0)
                qWarning("cannot make the message file %s", qPrintable(path));
            ::chmod(QFile::encodeName(path).constData(), 0600);
            return path;
        }
    };

    // Runs velumo-deliver as the guest account, as smbd runs it, and returns once the child it
    // leaves behind has ended too, with what it wrote to the system log. In a mount namespace
    // of its own, /dev is the test's folder, which holds the real /dev/null and the test's log
    // socket. The child holds the writing end of a FIFO that the test reads: its end is the end
    // of the FIFO. It runs on the network of the namespace given, the one with nothing but
    // loopback by default.
    Delivery deliver(const QStringList &arguments, const QString &network = {})
    {
        char buffer[4096];
        while (::recv(logSocket, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        const QString fifo = dir.filePath("done");
        ::unlink(QFile::encodeName(fifo).constData());
        Delivery delivery;
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            return delivery;
        const int done = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        const Run run = RunProgram(
            "ip", QStringList{"netns", "exec", network.isEmpty() ? alone : network, "unshare",
                              "--mount", "--propagation", "private", "sh", "-c",
                              "mount --bind /dev/null \"$1/null\" && mount --rbind \"$1\" /dev "
                              "&& exec 3>\"$2\" && shift 2 && exec \"$@\"",
                              "sh", devDir, fifo} +
                      AsUser("nobody") + QStringList{dir.filePath("velumo-deliver")} + arguments);
        delivery.exitCode = run.exitCode;
        if (!run.err.isEmpty())
            qWarning("%s", qPrintable(run.err));
        // Once every writer has closed the FIFO, it reads as its end.
        bool ended = false;
        for (int waited = 0; !ended && waited < 200; ++waited) {
            pollfd watch{done, POLLIN, 0};
            if (::poll(&watch, 1, 100) > 0)
                ended = ::read(done, buffer, sizeof buffer) == 0;
        }
        ::close(done);
        if (!ended) {
            delivery.exitCode = -1;
            qWarning("velumo-deliver's child did not end");
        }
        ssize_t got = 0;
        while ((got = ::recv(logSocket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            delivery.log.append(QString::fromUtf8(buffer, got));
        return delivery;
    }

    // Every message in the spool, in every inbox there.
    int inTheSpool() const
    {
        int count = 0;
        for (const QString &user : QDir(spool).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            count += int(QDir(spoolInbox(user)).entryList({"*.msg"}, QDir::Files).size());
        return count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test makes users of its own and runs programs as them, which needs root");
        QVERIFY(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QCOMPARE(RunProgram("ip", {"netns", "add", alone}).exitCode, 0);
        QCOMPARE(RunProgram("ip", {"-n", alone, "link", "set", "lo", "up"}).exitCode, 0);
        QCOMPARE(RunProgram("ip", {"netns", "add", own}).exitCode, 0);
        for (const QStringList &command :
             {QStringList{"link", "set", "lo", "up"},
              QStringList{"link", "add", "velumo0", "type", "veth", "peer", "name", "velumo1"},
              QStringList{"addr", "add", "198.18.200.1/24", "dev", "velumo0"},
              QStringList{"addr", "add", "2001:db8::1/64", "dev", "velumo0", "nodad"},
              QStringList{"link", "set", "velumo0", "up"},
              QStringList{"link", "set", "velumo1", "up"}})
            QCOMPARE(RunProgram("ip", QStringList{"-n", own} + command).exitCode, 0);
        for (const QString &user : {Alice, Bob, Carol, Dave, Erin, Frank, Ivy})
            QVERIFY(MakeUser(user));
        for (const QString &user : {Daemon, NoLogin})
            RunProgram("userdel", {user});
        QCOMPARE(RunProgram("useradd", {"-r", "-M", "-s", "/usr/sbin/nologin", Daemon}).exitCode,
                 0);
        QCOMPARE(RunProgram("useradd", {"-M", "-s", "/usr/sbin/nologin", NoLogin}).exitCode, 0);
        spool = dir.filePath("spool");
        config = dir.filePath("smb.conf");
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[global]\n   netbios name = VLHOST\n   workgroup = VLGROUP\n"
                   "   netbios aliases = printroom conferenceroom-2f mail\n");
        file.close();
        // The programs where the test's users and the guest account can run them: the build
        // may be in a private folder.
        for (const char *program : {"net", "velumo-deliver"})
            QVERIFY(QFile::copy(Bin + u'/' + QLatin1String(program),
                                dir.filePath(QLatin1String(program))));
        const Run setup =
            RunProgram(Bin + "/velumo-receiving",
                       {"enable", "--config", config, "--spool", spool, "--deliver",
                        dir.filePath("velumo-deliver"), Alice, Bob, Dave, Erin, Frank, Ivy});
        QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
        QVERIFY(QDir().rmdir(spoolInbox(Dave)));
        QCOMPARE(::chmod(QFile::encodeName(spoolInbox(Erin)).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(spoolInbox(Ivy)).constData(), 03700), 0);
        RemoveUser(Frank);
        QVERIFY(QFileInfo(spoolInbox(Frank)).isDir());

        devDir = dir.filePath("dev");
        QVERIFY(QDir().mkdir(devDir));
        QVERIFY(WriteFile(devDir + "/null", {}));
        logSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(devDir + "/log");
        QVERIFY(size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(logSocket, reinterpret_cast<const sockaddr *>(&address), sizeof address),
                 0);
        QCOMPARE(::chmod(path.constData(), 0666), 0);
    }

    void cleanupTestCase()
    {
        if (::geteuid() == 0) {
            for (const QString &user : {Alice, Bob, Carol, Dave, Erin, Frank, Ivy})
                RemoveUser(user);
            for (const QString &user : {Daemon, NoLogin})
                RunProgram("userdel", {user});
            RunProgram("ip", {"netns", "delete", alone});
            RunProgram("ip", {"netns", "delete", own});
            if (logSocket >= 0)
                ::close(logSocket);
        }
        // The user who runs the tests and the system's spool got nothing of it.
        const QStringList touched = realUser.changes();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(u'\n')));
    }

    void init()
    {
        for (const QString &user : {Alice, Bob, Carol, Erin, Frank, Ivy}) {
            empty(privateInbox(user));
            empty(spoolInbox(user));
        }
    }

    // A message to this computer, by any of its names, goes to every user who receives: the
    // sender's own inbox, and the others' in the spool.
    void toThisComputer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("localhost") << "localhost";
        QTest::newRow("127.0.0.1") << "127.0.0.1";
        QTest::newRow("its NetBIOS name") << "VLHOST";
        QTest::newRow("its NetBIOS name in small letters") << "vlhost";
        QTest::newRow("a NetBIOS alias") << "PRINTROOM";
        QTest::newRow("its host name") << QSysInfo::machineHostName();
    }

    void toThisComputer()
    {
        QFETCH(QString, name);
        const Run sent = as(Alice, dir.filePath("net"), {"send", name, "Lunch <b>now</b>?"});
        QCOMPARE(sent.err, QString());
        QCOMPARE(sent.exitCode, 0);
        QCOMPARE(sent.out, "The message was sent to " + name + ".\n");
        for (const QString &inbox : {privateInbox(Alice), spoolInbox(Bob)}) {
            const QList<InboxMessage> got = messages(inbox);
            QCOMPARE(got.size(), 1);
            QCOMPARE(got.first().text, std::string("Lunch <b>now</b>?"));
            QCOMPARE(got.first().sender, Alice.toStdString());
            QCOMPARE(got.first().computer, std::string("VLHOST"));
            QCOMPARE(got.first().receiver, std::string("VLHOST"));
        }
        // Once each: not also into the sender's inbox in the spool.
        QCOMPARE(messages(spoolInbox(Alice)).size(), 0);
    }

    // A message to a user of this computer goes to that user alone, readable by nobody else.
    void toAUser_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inbox");
        QTest::newRow("another user") << Alice << Bob << spoolInbox(Bob);
        QTest::newRow("in capitals") << Alice << Bob.toUpper() << spoolInbox(Bob);
        QTest::newRow("oneself") << Alice << Alice << privateInbox(Alice);
        QTest::newRow("from a user who does not receive") << Carol << Alice << spoolInbox(Alice);
    }

    void toAUser()
    {
        QFETCH(QString, sender);
        QFETCH(QString, name);
        QFETCH(QString, inbox);
        const Run sent = as(sender, dir.filePath("net"), {"send", name, "just for you"});
        QCOMPARE(sent.exitCode, 0);
        const QList<InboxMessage> got = messages(inbox);
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first().text, std::string("just for you"));
        QCOMPARE(got.first().sender, sender.toStdString());
        QCOMPARE(QString::fromStdString(got.first().receiver).toLower(), name.toLower());
        int elsewhere = 0;
        for (const QString &user : {Alice, Bob, Carol})
            elsewhere +=
                int(messages(privateInbox(user)).size() + messages(spoolInbox(user)).size());
        QCOMPARE(elsewhere, 1);

        // The file is the receiver's to read, and the writer's; nobody else's.
        const QString file = QDir(inbox).entryInfoList(QDir::Files).first().filePath();
        const QString receiver = inbox == privateInbox(Alice) ? Alice : name.toLower();
        QCOMPARE(as(receiver, "cat", {file}).exitCode, 0);
        QVERIFY(as(Carol == sender ? Bob : Carol, "cat", {file}).exitCode != 0);
    }

    // A person of this computer who does not receive is told so at once, with what would set it
    // up or that the person turned receiving off, and nothing is looked for on the network; a
    // name of an account that is no person's may name a computer, and is looked for there (and
    // not found: the network has nothing).
    void toAUserWhoDoesNotReceive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        const QString carol = "net: " + Carol +
                              " is a user of this computer who does not receive "
                              "messages (sudo velumo-receiving enable " +
                              Carol + ")\n";
        QTest::newRow("a person") << Carol << 8 << carol;
        QTest::newRow("a person, in capitals") << Carol.toUpper() << 8 << carol;
        // Their names are aliases of the computer too, which the message must not go to.
        QTest::newRow("a person whose inbox is locked")
            << Erin << 8
            << "net: " + Erin +
                   " is a user of this computer who does not receive messages (sudo "
                   "velumo-receiving enable " +
                   Erin + ")\n";
        QTest::newRow("a person who turned receiving off")
            << Ivy << 8
            << "net: " + Ivy +
                   " is a user of this computer who has turned receiving messages off\n";
        QTest::newRow("a system account") << Daemon << 3 << "was not found";
        QTest::newRow("no login shell") << NoLogin << 3 << "was not found";
        QTest::newRow("Debian's backup account") << "backup" << 3 << "was not found";
    }

    void toAUserWhoDoesNotReceive()
    {
        QFETCH(QString, name);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        const Run sent = as(Alice, dir.filePath("net"), {"send", name, "hello"});
        QCOMPARE(sent.exitCode, exitCode);
        if (exitCode == 8)
            QCOMPARE(sent.err, err);
        else
            QVERIFY2(sent.err.contains(err), qPrintable(sent.err));
        QCOMPARE(sent.out, QString());
        QCOMPARE(messages(privateInbox(Carol)).size(), 0);
        QCOMPARE(messages(privateInbox(Alice)).size(), 0);
        QCOMPARE(inTheSpool(), 0);
    }

    // * is every computer of the workgroup, this one with them; here, on a network of its own
    // with no other computer, this one alone.
    void everyoneIncludesThisComputer()
    {
        const Run sent = as(Alice, dir.filePath("net"), {"send", "*", "to all of you"});
        QCOMPARE(sent.exitCode, 0);
        QCOMPARE(sent.out, QStringLiteral("The message was sent to VLHOST (this computer).\n"));
        QCOMPARE(messages(privateInbox(Alice)).size(), 1);
        QCOMPARE(messages(spoolInbox(Bob)).size(), 1);
    }

    // The called-name table: what Samba's message command does with a message from the network
    // by the name it was sent to (smbd's %L), run as the guest account as smbd runs it. The
    // computer's names reach every receiving user; a user's name that user alone, or nobody
    // when that user has no inbox to take it; a name this computer does not have, nobody. A
    // message that reaches nobody leaves one line in the system log, saying why.
    void calledNames_data()
    {
        QTest::addColumn<QString>("called");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("log"); // what the line in the system log says; none when empty
        const QStringList everyone{Alice, Bob};
        QTest::newRow("the computer's name") << "vlhost" << everyone << "VLHOST"
                                             << "";
        QTest::newRow("an alias that is no user's") << "printroom" << everyone << "PRINTROOM"
                                                    << "";
        QTest::newRow("a long alias, by the 15 characters of its NetBIOS name")
            << "CONFERENCEROOM-" << everyone << "CONFERENCEROOM-"
            << "";
        QTest::newRow("*SMBSERVER, which smbd gives as an address")
            << "198.18.0.10" << everyone << "VLHOST"
            << "";
        QTest::newRow("*SMBSERVER") << "*SMBSERVER" << everyone << "VLHOST"
                                    << "";
        QTest::newRow("a receiving user") << Alice << QStringList{Alice} << Alice << "";
        QTest::newRow("a receiving user in capitals")
            << Alice.toUpper() << QStringList{Alice} << Alice << "";
        QTest::newRow("a user whose inbox is missing")
            << Dave << QStringList{} << Dave
            << "the message from bob_smith (PC7) to velumod was dropped: velumod has no inbox "
               "in " +
                   spool;
        QTest::newRow("a user whose inbox is locked")
            << Erin << QStringList{} << Erin
            << "the message from bob_smith (PC7) to velumoe was dropped: its inbox " +
                   spoolInbox(Erin) + " is not open to messages (mode 0700";
        QTest::newRow("a user who turned receiving off")
            << Ivy << QStringList{} << Ivy
            << "the message from bob_smith (PC7) to velumoi was dropped: velumoi has turned "
               "receiving off (its inbox " +
                   spoolInbox(Ivy) + " is closed, mode 3700)";
        QTest::newRow("a deleted user whose alias and inbox are left")
            << Frank.toUpper() << QStringList{} << Frank
            << "the message from bob_smith (PC7) to velumof was dropped: velumof has no account "
               "on this computer any more";
        QTest::newRow("a user who does not receive")
            << Carol << QStringList{} << Carol
            << "the message from bob_smith (PC7) to velumoc was dropped: velumoc has no inbox";
        // A system account is nobody's name here: an alias may be called like one.
        QTest::newRow("an alias named like a system account") << "MAIL" << everyone << "MAIL"
                                                              << "";
        QTest::newRow("a system account") << "ROOT" << QStringList{} << "ROOT"
                                          << "to ROOT was dropped: this computer has no such name";
        QTest::newRow("a name this computer does not have")
            << "VLEUMOA" << QStringList{} << "VLEUMOA"
            << "the message from bob_smith (PC7) to VLEUMOA was dropped: this computer has no "
               "such name";
    }

    void calledNames()
    {
        QFETCH(QString, called);
        QFETCH(QStringList, users);
        QFETCH(QString, receiver);
        QFETCH(QString, log);
        const MessageDrop drop;
        const QString file = drop.file("Caf\xc3\xa9 at noon");
        const Delivery delivered =
            deliver({"--spool", spool, "--config", config, file, "bob_smith", "pc7", called});
        QCOMPARE(delivered.exitCode, 0);
        QVERIFY(!QFile::exists(file));
        for (const QString &user : users) {
            QCOMPARE(messages(spoolInbox(user)).size(), 1);
            const InboxMessage got = messages(spoolInbox(user)).first();
            QCOMPARE(got.text, std::string("Caf\xc3\xa9 at noon"));
            QCOMPARE(got.sender, std::string("bob_smith"));
            QCOMPARE(got.computer, std::string("PC7"));
            QCOMPARE(QString::fromStdString(got.receiver), receiver);
        }
        QCOMPARE(inTheSpool(), int(users.size()));
        if (log.isEmpty()) {
            QCOMPARE(delivered.log, QStringList());
        } else {
            QCOMPARE(delivered.log.size(), 1);
            QVERIFY2(delivered.log.first().contains("velumo-deliver[") &&
                         delivered.log.first().contains(log),
                     qPrintable(delivered.log.first()));
        }
    }

    // Where a message came from, smbd's %I: kept with the message, and a message from one of this
    // computer's own addresses, in any of their forms, marked unverified (any user here can send
    // one with smbclient under any name). The message command of a configuration that an earlier
    // version set up passes no address.
    void theSendersAddress_data()
    {
        QTest::addColumn<QStringList>("after"); // the arguments after the name called
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("unverified");
        QTest::addColumn<QString>("log");
        QTest::newRow("another computer")
            << QStringList{"198.18.0.10"} << "198.18.0.10" << false << "";
        QTest::newRow("another computer, in IPv6's form of IPv4")
            << QStringList{"::ffff:198.18.0.10"} << "198.18.0.10" << false << "";
        QTest::newRow("another computer over IPv6")
            << QStringList{"2001:db8::99"} << "2001:db8::99" << false << "";
        QTest::newRow("loopback") << QStringList{"127.0.0.1"} << "127.0.0.1" << true << "";
        QTest::newRow("elsewhere in the loopback network")
            << QStringList{"127.0.1.1"} << "127.0.1.1" << true << "";
        QTest::newRow("IPv6 loopback") << QStringList{"::1"} << "::1" << true << "";
        QTest::newRow("loopback, in IPv6's form of IPv4")
            << QStringList{"::ffff:127.0.0.1"} << "127.0.0.1" << true << "";
        QTest::newRow("an address of this computer's")
            << QStringList{"198.18.200.1"} << "198.18.200.1" << true << "";
        QTest::newRow("an address of this computer's, in IPv6's form of IPv4")
            << QStringList{"::ffff:198.18.200.1"} << "198.18.200.1" << true << "";
        QTest::newRow("an IPv6 address of this computer's")
            << QStringList{"2001:DB8:0::1"} << "2001:db8::1" << true << "";
        QTest::newRow("a configuration of an earlier version")
            << QStringList{} << "" << false << "";
        QTest::newRow("a trailing & that Samba passes as a word")
            << QStringList{"198.18.0.10", "&"} << "198.18.0.10" << false << "";
        QTest::newRow("an earlier version's, with a trailing &")
            << QStringList{"&"} << "" << false << "";
        QTest::newRow("no address") << QStringList{"pc7\nTime: x"} << "" << false
                                    << "the address pc7 Time: x that a message came from is no "
                                       "address";
    }

    void theSendersAddress()
    {
        QFETCH(QStringList, after);
        QFETCH(QString, address);
        QFETCH(bool, unverified);
        QFETCH(QString, log);
        const MessageDrop drop;
        const QString file = drop.file("who is it?");
        const Delivery delivered = deliver(
            QStringList{"--spool", spool, "--config", config, file, "root", "vlhost", Alice} +
                after,
            own);
        QCOMPARE(delivered.exitCode, 0);
        QCOMPARE(delivered.log.size(), log.isEmpty() ? 0 : 1);
        if (!log.isEmpty())
            QVERIFY2(delivered.log.first().contains(log), qPrintable(delivered.log.first()));
        const QList<InboxMessage> got = messages(spoolInbox(Alice));
        QCOMPARE(got.size(), 1);
        QCOMPARE(QString::fromStdString(got.first().address), address);
        QCOMPARE(got.first().unverified, unverified);
        QCOMPARE(got.first().sender, std::string("root"));
        QCOMPARE(got.first().text, std::string("who is it?"));
    }

    // The text as smbd hands it over reaches the user as it is: an empty message (which smbd
    // writes as one NUL byte) as an empty text, a NUL byte as it is (the box shows it as a
    // symbol), bytes that are no UTF-8 as they came (the box decodes them).
    void theText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("an empty message") << QByteArray(1, '\0') << QByteArray();
        QTest::newRow("a NUL byte in a message")
            << QByteArray("one\0two", 7) << QByteArray("one\0two", 7);
        QTest::newRow("a NUL byte at the end") << QByteArray("one\0", 4) << QByteArray("one\0", 4);
        QTest::newRow("two NUL bytes") << QByteArray(2, '\0') << QByteArray(2, '\0');
        QTest::newRow("bytes that are no UTF-8")
            << QByteArray("caf\xe9 \xff\xfe") << QByteArray("caf\xe9 \xff\xfe");
    }

    void theText()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, text);
        const MessageDrop drop;
        const Delivery delivered = deliver(
            {"--spool", spool, "--config", config, drop.file(file), "bob_smith", "pc7", Alice});
        QCOMPARE(delivered.exitCode, 0);
        QCOMPARE(delivered.log, QStringList());
        const QList<InboxMessage> got = messages(spoolInbox(Alice));
        QCOMPARE(got.size(), 1);
        QCOMPARE(QByteArray::fromStdString(got.first().text), text);
        const QFileInfoList files = QDir(spoolInbox(Alice)).entryInfoList({"*.msg"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        const QByteArray content = ReadFile(files.first().filePath());
        QCOMPARE(content.mid(content.indexOf("\n\n") + 2), text);
    }

    // smbd writes the text in the unix charset; the inbox holds UTF-8.
    void fromAComputerOfAnotherCharset()
    {
        QFile latin(dir.filePath("latin.conf"));
        QVERIFY(latin.open(QIODevice::WriteOnly));
        latin.write("[global]\nnetbios name = VLHOST\nunix charset = ISO-8859-1\n");
        latin.close();
        const MessageDrop drop;
        const QString file = drop.filePath("msg.DEF456");
        QCOMPARE(as("nobody", "sh", {"-c", "printf 'Gr\\374\\337e' >" + file}).exitCode, 0);
        QCOMPARE(as("nobody", dir.filePath("velumo-deliver"),
                    {"--spool", spool, "--config", latin.fileName(), file, "x", "pc7", Bob})
                     .exitCode,
                 0);
        QTRY_COMPARE(messages(spoolInbox(Bob)).size(), 1);
        QCOMPARE(messages(spoolInbox(Bob)).first().text, std::string("Gr\xc3\xbc\xc3\x9f"
                                                                     "e"));
    }

    // A link in place of the message file is never followed.
    void aLinkForAMessageFile()
    {
        const MessageDrop drop;
        const QString link = drop.filePath("msg.GHI789");
        QCOMPARE(as("nobody", "ln", {"-s", "/etc/passwd", link}).exitCode, 0);
        QCOMPARE(as("nobody", dir.filePath("velumo-deliver"),
                    {"--spool", spool, "--config", config, link, "x", "pc7", Bob})
                     .exitCode,
                 0);
        QTRY_VERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
        QVERIFY(QFile::exists("/etc/passwd"));
        QCOMPARE(messages(spoolInbox(Bob)).size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalDelivery)
#include "tst_local_delivery.moc"
