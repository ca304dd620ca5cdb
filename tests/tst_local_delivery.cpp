// Delivery on this computer, without Samba: net sending to this computer or to one of its
// users, and velumo-deliver, the message command Samba runs for messages from the network. Real
// users, real inboxes made by velumo-receiving, the real programs run as those users. Needs root.
#include "ReceivingSupport.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Bin = QStringLiteral(VELUMO_BIN_DIR);
// Two users who receive, one who does not.
const QString Alice = QStringLiteral("velumoa");
const QString Bob = QStringLiteral("velumob");
const QString Carol = QStringLiteral("velumoc");
// Accounts that are no person's: a system account, and one in people's range of user ids
// without a login shell.
const QString Daemon = QStringLiteral("velumod");
const QString NoLogin = QStringLiteral("velumoe");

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

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test makes users of its own and runs programs as them, which needs root");
        QVERIFY(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QCOMPARE(RunProgram("ip", {"netns", "add", alone}).exitCode, 0);
        QCOMPARE(RunProgram("ip", {"-n", alone, "link", "set", "lo", "up"}).exitCode, 0);
        for (const QString &user : {Alice, Bob, Carol})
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
                   "   netbios aliases = printroom\n");
        file.close();
        // The programs where the test's users and the guest account can run them: the build
        // may be in a private folder.
        for (const char *program : {"net", "velumo-deliver"})
            QVERIFY(QFile::copy(Bin + u'/' + QLatin1String(program),
                                dir.filePath(QLatin1String(program))));
        const Run setup = RunProgram(Bin + "/velumo-receiving",
                                     {"enable", "--config", config, "--spool", spool, "--deliver",
                                      dir.filePath("velumo-deliver"), Alice, Bob});
        QVERIFY2(setup.exitCode == 0, qPrintable(setup.err));
    }

    void cleanupTestCase()
    {
        if (::geteuid() == 0) {
            for (const QString &user : {Alice, Bob, Carol})
                RemoveUser(user);
            for (const QString &user : {Daemon, NoLogin})
                RunProgram("userdel", {user});
            RunProgram("ip", {"netns", "delete", alone});
        }
    }

    void init()
    {
        for (const QString &user : {Alice, Bob, Carol}) {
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
    // up, and nothing is looked for on the network; a name of an account that is no person's
    // may name a computer, and is looked for there (and not found: the network has nothing).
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

    // What Samba's message command does with a message from the network, run as the guest
    // account as smbd runs it.
    void fromTheNetwork_data()
    {
        QTest::addColumn<QString>("called");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QString>("receiver");
        QTest::newRow("a user's name") << Alice << QStringList{Alice} << Alice;
        QTest::newRow("the computer's name") << "vlhost" << QStringList{Alice, Bob} << "VLHOST";
        QTest::newRow("another alias") << "printroom" << QStringList{Alice, Bob} << "PRINTROOM";
        QTest::newRow("*SMBSERVER, which smbd gives as an address")
            << "198.18.0.10" << QStringList{Alice, Bob} << "VLHOST";
    }

    void fromTheNetwork()
    {
        QFETCH(QString, called);
        QFETCH(QStringList, users);
        QFETCH(QString, receiver);
        QTemporaryDir drop(QDir::tempPath() + "/velumo-msg-XXXXXX");
        ::chmod(QFile::encodeName(drop.path()).constData(), 0777);
        const QString file = drop.filePath("msg.ABC123");
        QCOMPARE(as("nobody", "sh", {"-c", "umask 077; printf 'Caf\\303\\251 at noon' >" + file})
                     .exitCode,
                 0);
        const Run delivered =
            as("nobody", dir.filePath("velumo-deliver"),
               {"--spool", spool, "--config", config, file, "bob_smith", "pc7", called});
        QCOMPARE(delivered.exitCode, 0);
        for (const QString &user : users) {
            QTRY_COMPARE(messages(spoolInbox(user)).size(), 1);
            const InboxMessage got = messages(spoolInbox(user)).first();
            QCOMPARE(got.text, std::string("Caf\xc3\xa9 at noon"));
            QCOMPARE(got.sender, std::string("bob_smith"));
            QCOMPARE(got.computer, std::string("PC7"));
            QCOMPARE(QString::fromStdString(got.receiver), receiver);
        }
        QTRY_VERIFY(!QFile::exists(file));
        if (users.size() == 1)
            QCOMPARE(messages(spoolInbox(Bob)).size(), 0);
    }

    // smbd writes the text in the unix charset; the inbox holds UTF-8.
    void fromAComputerOfAnotherCharset()
    {
        QFile latin(dir.filePath("latin.conf"));
        QVERIFY(latin.open(QIODevice::WriteOnly));
        latin.write("[global]\nnetbios name = VLHOST\nunix charset = ISO-8859-1\n");
        latin.close();
        QTemporaryDir drop(QDir::tempPath() + "/velumo-msg-XXXXXX");
        ::chmod(QFile::encodeName(drop.path()).constData(), 0777);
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
        QTemporaryDir drop(QDir::tempPath() + "/velumo-msg-XXXXXX");
        ::chmod(QFile::encodeName(drop.path()).constData(), 0777);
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
