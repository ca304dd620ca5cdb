// Receiving from end to end, as users meet it: two computers in network namespaces whose Samba
// (smbd and nmbd, from Debian's defaults) velumo-receiving has turned into receivers, and a third
// with no Samba at all; users of the test's own, each with a display, a messenger and a Velumo
// of their own, driven with xdotool. Needs root.
#include "ReceivingSupport.h"
#include "TestSupport.h"
#include "XServer.h"
#include "msg_Store.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Bin = QStringLiteral(VELUMO_BIN_DIR);
const QString Lab = QStringLiteral(VELUMO_SOURCE_DIR "/tests/netlab.sh");

struct Account
{
    QString name;
    QString host;    // the computer the user works at: vla, vlb or alone
    QString display; // of the user's own X server
    QString runtime;
};

QString run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
            bool quiet = false)
{
    QProcess process;
    process.setProcessChannelMode(quiet ? QProcess::SeparateChannels
                                        : QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    process.waitForFinished(120000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

} // namespace

class TestReceiving : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString lab;
    QString prefix;
    QString alone; // the namespace of the computer without Samba
    std::unique_ptr<XServer> displayA, displayB, displayC;
    Account ann{"velumoann", "vla", {}, {}};
    Account ben{"velumoben", "vlb", {}, {}};
    Account cat{"velumocat", "vlb", {}, {}}; // a second user of vlb, with no messenger running
    Account dan{"velumodan", "alone", {}, {}};
    std::vector<std::unique_ptr<QProcess>> processes;

    QString spool(const QString &host) const { return lab + "/spool-" + host; }
    QString config(const QString &host) const
    {
        return host == "alone" ? lab + "/alone.conf" : lab + u'/' + host + "/smb.conf";
    }
    QString ns(const QString &host) const { return host == "alone" ? alone : prefix + u'-' + host; }
    QString app(const QString &host) const { return lab + "/app-" + host; }

    static QString home(const Account &account) { return HomeOf(account.name); }

    // The command line that runs program as the user, at the user's computer and display.
    QStringList as(const Account &account, const QString &program) const
    {
        return QStringList{"ip", "netns", "exec", ns(account.host)} + AsUser(account.name) +
               QStringList{"env",
                           "-i",
                           "PATH=/usr/local/bin:/usr/bin:/bin",
                           "HOME=" + home(account),
                           "USER=" + account.name,
                           "DISPLAY=" + account.display,
                           "XDG_RUNTIME_DIR=" + account.runtime,
                           "QT_QPA_PLATFORM=xcb",
                           "VELUMO_SPOOL=" + spool(account.host),
                           "NET_SEND_SMB_CONF=" + config(account.host),
                           program};
    }

    // Starts a program of the user's that goes on running.
    QProcess *start(const Account &account, const QString &program,
                    const QStringList &arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        const QStringList command = as(account, program) + arguments;
        process->start(command.first(), command.mid(1));
        process->waitForStarted();
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // What the user's messenger has kept, read as its store.
    QList<InboxMessage> received(const Account &account) const
    {
        QList<InboxMessage> messages;
        TMessageStore store(home(account) + "/.local/share/Velumo/messages.log");
        if (!store.Open(TMessageStore::ReadOnly))
            return messages;
        for (int i = 0; i < store.Count(); ++i) {
            InboxMessage message;
            if (store.Read(i, message))
                messages.append(message);
        }
        return messages;
    }

    // How many messages the user's messenger counts as new.
    int unacknowledgedBy(const Account &account) const
    {
        TMessageStore store(home(account) + "/.local/share/Velumo/messages.log");
        return store.Open(TMessageStore::ReadOnly) ? store.UnacknowledgedCount() : -1;
    }

    int waiting(const QString &inbox) const
    {
        return int(QDir(inbox).entryList({"*.msg"}, QDir::Files).size());
    }

    static bool is(const InboxMessage &message, const QString &sender, const QString &computer,
                   const QString &receiver, const QString &text)
    {
        return QString::fromStdString(message.sender) == sender &&
               QString::fromStdString(message.computer) == computer &&
               QString::fromStdString(message.receiver) == receiver &&
               QString::fromStdString(message.text) == text;
    }

    // Types a message into the user's Velumo window (and the computer, when given) and sends it.
    static void send(const XServer &x, const QString &window, const QString &computer,
                     const QString &text)
    {
        x.xdotool({"windowactivate", "--sync", window});
        if (!computer.isEmpty()) { // a fresh window has the focus in the computer field
            x.xdotool({"type", "--delay", "5", computer});
            x.xdotool({"key", "Tab"});
        }
        x.xdotool({"type", "--delay", "5", text});
        x.xdotool({"key", "ctrl+Return"});
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the computers are network namespaces, the users are made by the test: both "
                  "need root");
        QVERIFY(dir.isValid());
        lab = dir.path();
        ::chmod(QFile::encodeName(lab).constData(), 0755);
        QCOMPARE(run("sh", {Lab, "net", lab, "pair"}), QString());
        QFile prefixFile(lab + "/prefix");
        QVERIFY(prefixFile.open(QIODevice::ReadOnly));
        prefix = QString::fromLatin1(prefixFile.readAll().trimmed());
        alone = prefix + "-alone";
        run("ip", {"netns", "add", alone});
        run("ip", {"-n", alone, "link", "set", "lo", "up"});
        QFile aloneConf(config("alone"));
        QVERIFY(aloneConf.open(QIODevice::WriteOnly));
        aloneConf.write("[global]\n   netbios name = VLC\n   workgroup = VELUMO\n");
        aloneConf.close();

        // The programs where every user can run them, each computer its own copy.
        for (const QString host : {"vla", "vlb", "alone"}) {
            QVERIFY(QDir().mkpath(app(host)));
            ::chmod(QFile::encodeName(app(host)).constData(), 0755);
            for (const char *program : {"velumo", "net", "velumo-messenger", "velumo-deliver"})
                QVERIFY(QFile::copy(Bin + u'/' + QLatin1String(program),
                                    app(host) + u'/' + QLatin1String(program)));
        }
        displayA = std::make_unique<XServer>();
        displayB = std::make_unique<XServer>();
        displayC = std::make_unique<XServer>();
        ann.display = displayA->display();
        ben.display = cat.display = displayB->display();
        dan.display = displayC->display();
        for (Account *account : {&ann, &ben, &cat, &dan}) {
            QVERIFY(MakeUser(account->name));
            account->runtime = lab + "/run-" + account->name;
            QVERIFY(MakeFolderOf(account->runtime, account->name));
        }
        // The lab's computers share one account database. To Ann's computer, a person of its own
        // who does not receive there is told about at once and not looked for on the network;
        // Ben and Cat, whose names reach their own computer, have no login shell, so their
        // accounts are no person's here (as a user's of another computer would not be) and their
        // names go out.
        for (const Account *account : {&ben, &cat})
            QCOMPARE(RunProgram("usermod", {"-s", "/usr/sbin/nologin", account->name}).exitCode, 0);

        // Receiving turned on as an administrator does it, then the daemons started.
        for (const auto &[host, users] :
             {std::pair{QString("vla"), QStringList{ann.name}},
              std::pair{QString("vlb"), QStringList{ben.name, cat.name}}}) {
            int code = -1;
            run(Bin + "/velumo-receiving",
                QStringList{"enable", "--config", config(host), "--spool", spool(host), "--deliver",
                            app(host) + "/velumo-deliver"} +
                    users,
                &code);
            QCOMPARE(code, 0);
        }
        int started = -1;
        run("sh", {Lab, "start", lab, "vla", "vlb"}, &started);
        QCOMPARE(started, 0);

        // Each user's messenger, as the desktop session starts it: in the background, with no
        // window of its own until a message comes (a start by hand opens the message list,
        // which would take the keys typed into Velumo).
        for (const Account *account : {&ann, &ben, &dan})
            start(*account, app(account->host) + "/velumo-messenger", {"--background"});
    }

    void cleanupTestCase()
    {
        for (auto &process : processes) {
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
        }
        processes.clear();
        if (!lab.isEmpty()) {
            run("sh", {Lab, "down", lab});
            run("ip", {"netns", "delete", alone});
        }
        displayA.reset();
        displayB.reset();
        displayC.reset();
        for (const Account *account : {&ann, &ben, &cat, &dan})
            RemoveUser(account->name);
    }

    // Ann sends from Velumo's window to Ben's computer by name; Ben's messenger pops it up;
    // Reply opens Velumo on Ben's display with Ann's computer filled in, and his answer pops up
    // on Ann's.
    void sendAndReply()
    {
        start(ann, app("vla") + "/velumo");
        const QString window = displayA->find({"--onlyvisible", "--name", "^Velumo$"});
        QVERIFY(!window.isEmpty());
        send(*displayA, window, "VLB", "Hello Ben, lunch at noon?");
        QTRY_COMPARE_WITH_TIMEOUT(displayA->xdotool({"getwindowname", window}),
                                  QStringLiteral("Velumo [Sent!]"), 20000);

        const QString popup = displayB->find({"--onlyvisible", "--name", "^Velumo Messenger$"});
        QVERIFY(!popup.isEmpty());
        QVERIFY(displayB->X({"xprop", "-id", popup, "_NET_WM_STATE"}).contains("ABOVE"));
        QTRY_COMPARE(received(ben).size(), 1);
        QVERIFY(is(received(ben).first(), ann.name, "VLA", "VLB", "Hello Ben, lunch at noon?"));
        // To the computer: its other receiving user has it waiting too.
        QTRY_COMPARE(waiting(spool("vlb") + u'/' + cat.name), 1);

        // Reply: Velumo comes up on Ben's display, ready to write to VLA.
        displayB->xdotool({"windowactivate", "--sync", popup});
        displayB->xdotool({"key", "alt+r"});
        const QString velumoB = displayB->find({"--onlyvisible", "--name", "^Velumo$"});
        QVERIFY(!velumoB.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(displayB->xdotool({"getactivewindow"}), velumoB, 10000);
        send(*displayB, velumoB, {}, "Yes, see you there");
        QTRY_COMPARE_WITH_TIMEOUT(displayB->xdotool({"getwindowname", velumoB}),
                                  QStringLiteral("Velumo [Sent!]"), 20000);

        QVERIFY(!displayA->find({"--onlyvisible", "--name", "^Velumo Messenger$"}).isEmpty());
        QTRY_COMPARE(received(ann).size(), 1);
        QVERIFY(is(received(ann).first(), ben.name, "VLB", "VLA", "Yes, see you there"));
    }

    // A message to a user's name reaches that user, not the computer's other users.
    void toAUsersName()
    {
        const int before = waiting(spool("vlb") + u'/' + cat.name);
        const int had = int(received(ben).size());
        int code = -1;
        run(as(ann, app("vla") + "/net").first(),
            as(ann, app("vla") + "/net").mid(1) + QStringList{"send", ben.name, "Just for you"},
            &code);
        QCOMPARE(code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(received(ben).size(), had + 1, 15000);
        QVERIFY(is(received(ben).last(), ann.name, "VLA", ben.name, "Just for you"));
        QCOMPARE(waiting(spool("vlb") + u'/' + cat.name), before);
    }

    // The newest message file waiting in an inbox, once there are count of them; empty when
    // they do not come.
    QString newest(const QString &inbox, int count) const
    {
        if (!QTest::qWaitFor([&] { return waiting(inbox) >= count; }, 15000))
            return {};
        const QStringList names = QDir(inbox).entryList({"*.msg"}, QDir::Files, QDir::Name);
        return names.isEmpty() ? QString() : names.last();
    }

    // What a popup says about its sender is true, or marked unverified. Any user of Ben's
    // computer can hand its smbd a message under any name (smbclient -M -U root), and it reads
    // exactly as root's own net send would; only the address it came from, which smbd gives
    // the message command, tells them apart. Cat runs no messenger, so what smbd's message
    // command made of each message waits in her inbox.
    void theSendersAddress_data()
    {
        QTest::addColumn<QString>("from");    // the computer it is sent from
        QTest::addColumn<QString>("command"); // run there by sh, as the user named
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("address"); // none: the message has no Address line
        QTest::addColumn<bool>("unverified");
        const QString smbclient =
            "printf %s \"$1\" | smbclient -s \"$2\" -M " + cat.name + " -U root -N -I ";
        QTest::newRow("forged from this computer, by loopback")
            << "vlb" << smbclient + "127.0.0.1" << ben.name << "root"
            << "VLB"
            << "127.0.0.1" << true;
        QTest::newRow("forged from this computer, by its own address")
            << "vlb" << smbclient + "198.18.1.11" << ben.name << "root"
            << "VLB"
            << "198.18.1.11" << true;
        QTest::newRow("from the other computer")
            << "vla"
            << "\"$3\" send " + cat.name + " \"$1\"" << ann.name << ann.name << "VLA"
            << "198.18.1.10" << false;
        QTest::newRow("root's own net send on this computer")
            << "vlb"
            << "\"$3\" send " + cat.name + " \"$1\""
            << "root"
            << "root"
            << "VLB"
            << "" << false;
    }

    void theSendersAddress()
    {
        QFETCH(QString, from);
        QFETCH(QString, command);
        QFETCH(QString, user);
        QFETCH(QString, sender);
        QFETCH(QString, computer);
        QFETCH(QString, address);
        QFETCH(bool, unverified);
        const QString inbox = spool("vlb") + u'/' + cat.name;
        const int before = waiting(inbox);
        const QString text = QStringLiteral("Who sent this? %1").arg(QTest::currentDataTag());
        QStringList line = user == "root" ? QStringList{"ip",
                                                        "netns",
                                                        "exec",
                                                        ns(from),
                                                        "env",
                                                        "VELUMO_SPOOL=" + spool(from),
                                                        "NET_SEND_SMB_CONF=" + config(from),
                                                        "sh"}
                                          : as(Account{user, from, {}, {}}, "sh");
        int code = -1;
        run(line.first(),
            line.mid(1) + QStringList{"-c", command, "sh", text, config(from), app(from) + "/net"},
            &code);
        QCOMPARE(code, 0);
        const QString name = newest(inbox, before + 1);
        QVERIFY(!name.isEmpty());
        const QByteArray file = ReadFile(inbox + u'/' + name);
        QVERIFY2(file.contains("\n\n" + text.toUtf8()), file.constData());
        QCOMPARE(file.contains("\nAddress: "), !address.isEmpty());
        if (!address.isEmpty())
            QVERIFY2(file.contains("\nAddress: " + address.toUtf8() + "\n"), file.constData());
        QCOMPARE(file.contains("\nUnverified: yes\n"), unverified);
        InboxMessage message;
        QVERIFY(InboxParse(file.toStdString(), message));
        QCOMPARE(QString::fromStdString(message.sender), sender);
        QCOMPARE(QString::fromStdString(message.computer), computer);
        QCOMPARE(QString::fromStdString(message.address), address);
        QCOMPARE(message.unverified, unverified);
    }

    // An empty message, which other clients send and smbd hands over as one NUL byte, reaches
    // the user as an empty text.
    void anEmptyMessage()
    {
        const QString inbox = spool("vlb") + u'/' + cat.name;
        const int before = waiting(inbox);
        const QStringList line = as(ann, "sh");
        int code = -1;
        run(line.first(),
            line.mid(1) + QStringList{"-c",
                                      "printf '' | smbclient -s \"$1\" -M " + cat.name + " -U " +
                                          ann.name + " -N",
                                      "sh", config("vla")},
            &code);
        QCOMPARE(code, 0);
        const QString name = newest(inbox, before + 1);
        QVERIFY(!name.isEmpty());
        const QByteArray file = ReadFile(inbox + u'/' + name);
        QVERIFY2(file.endsWith("\n\n"), file.constData());
        InboxMessage message;
        QVERIFY(InboxParse(file.toStdString(), message));
        QCOMPARE(message.text, std::string());
        QCOMPARE(QString::fromStdString(message.sender), ann.name);
        QCOMPARE(QString::fromStdString(message.address), QStringLiteral("198.18.1.10"));
    }

    // The text as the sender wrote it. Samba's own smbclient -M sends each piece of 127 bytes
    // that its code page cannot take in UTF-8 as it is, and smbd reads it as the receiving
    // computer's code page (CP850 on both here): velumo-deliver puts such text back. Text that
    // goes in the code page arrives as written, from smbclient and from net alike.
    void theTextAsWritten_data()
    {
        QTest::addColumn<QString>("command"); // run by sh as Ann: $1 the text, $2 her smb.conf
        QTest::addColumn<QString>("text");
        const QString smbclient =
            "printf %s \"$1\" | smbclient -s \"$2\" -M " + cat.name + " -U " + ann.name + " -N";
        const QString cheese = QStringLiteral("Käse, Öl und Brötchen");
        QTest::newRow("smbclient, characters beyond CP850")
            << smbclient << QStringLiteral("Grüße aus Köln – 5 € 😀");
        QTest::newRow("smbclient, pieces in CP850 and one beyond")
            << smbclient
            << QStringLiteral("Käse und Brot. ").repeated(9) +
                   QStringLiteral("Ирина шлёт привет. ") +
                   QStringLiteral("Käse und Brot. ").repeated(4);
        QTest::newRow("smbclient, all in CP850") << smbclient << cheese;
        QTest::newRow("net") << "\"$3\" send " + cat.name + " \"$1\"" << cheese;
    }

    void theTextAsWritten()
    {
        QFETCH(QString, command);
        QFETCH(QString, text);
        const QString inbox = spool("vlb") + u'/' + cat.name;
        const int before = waiting(inbox);
        const QStringList line = as(ann, "sh");
        int code = -1;
        run(line.first(),
            line.mid(1) +
                QStringList{"-c", command, "sh", text, config("vla"), app("vla") + "/net"},
            &code);
        QCOMPARE(code, 0);
        const QString name = newest(inbox, before + 1);
        QVERIFY(!name.isEmpty());
        InboxMessage message;
        QVERIFY(InboxParse(ReadFile(inbox + u'/' + name).toStdString(), message));
        QCOMPARE(QString::fromStdString(message.text), text);
        QCOMPARE(QString::fromStdString(message.sender), ann.name);
    }

    // A message of 4,000 bytes goes as three, as net cuts it to fit; each comes as a message of
    // its own, which Ben's messenger keeps and shows as the one message Ann wrote.
    void aLongMessageIsOne()
    {
        QByteArray bytes;
        for (int n = 1; bytes.size() < 2600; ++n)
            bytes += QStringLiteral("Zeile %1: Käse, Brot und Grüße aus Köln.\n").arg(n).toUtf8();
        while (bytes.size() < 4000)
            bytes += "und noch ein Wort ";
        const QString text = QString::fromUtf8(bytes.left(4000)); // its end is ASCII
        const int had = int(received(ben).size());
        const int unacknowledged = unacknowledgedBy(ben);
        int code = -1;
        run(as(ann, app("vla") + "/net").first(),
            as(ann, app("vla") + "/net").mid(1) + QStringList{"send", ben.name, text}, &code);
        QCOMPARE(code, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!received(ben).isEmpty() &&
                                     QString::fromStdString(received(ben).last().text) == text,
                                 15000);
        QVERIFY(is(received(ben).last(), ann.name, "VLA", ben.name, text));
        QCOMPARE(received(ben).size(), had + 1);
        QCOMPARE(unacknowledgedBy(ben), unacknowledged + 1);
    }

    // On a computer with no Samba at all, a message to its own name pops up at once: what a
    // newcomer sees after make run.
    void toThisComputerWithoutSamba()
    {
        start(dan, app("alone") + "/velumo");
        const QString window = displayC->find({"--onlyvisible", "--name", "^Velumo$"});
        QVERIFY(!window.isEmpty());
        send(*displayC, window, "VLC", "Is this thing on?");
        QTRY_COMPARE_WITH_TIMEOUT(displayC->xdotool({"getwindowname", window}),
                                  QStringLiteral("Velumo [Sent!]"), 20000);
        QVERIFY(!displayC->find({"--onlyvisible", "--name", "^Velumo Messenger$"}).isEmpty());
        QTRY_COMPARE(received(dan).size(), 1);
        QVERIFY(is(received(dan).first(), dan.name, "VLC", "VLC", "Is this thing on?"));
    }

    // Acknowledges every message the user's box shows, one OK at a time, until it closes.
    void acknowledgeAll(const XServer &x, const Account &account)
    {
        for (int left = unacknowledged(account); left > 0; --left) {
            const QString popup = x.find({"--onlyvisible", "--name", "^Velumo Messenger$"});
            QVERIFY(!popup.isEmpty());
            x.xdotool({"windowactivate", "--sync", popup});
            x.xdotool({"key", "Return"});
            QTRY_COMPARE(unacknowledged(account), left - 1);
        }
    }

    int unacknowledged(const Account &account) const
    {
        TMessageStore store(home(account) + "/.local/share/Velumo/messages.log");
        return store.Open(TMessageStore::ReadOnly) ? store.UnacknowledgedCount() : -1;
    }

    // Reply goes to the sender's user name when that name reaches the sender, else to the
    // computer. A user of another computer whose name is a messaging name there (as
    // velumo-receiving registers it) gets the answer, and the other receiving user of that
    // computer does not; a sender whose name is no messaging name there (root's) gets the
    // computer, which reaches both; a user of this computer gets it by name, through the inbox.
    // Which it chose shows in the receiver the answer arrives with.
    void replyReachesTheSender_data()
    {
        QTest::addColumn<QString>("writer");   // who sends first: ben, cat or root, at vlb
        QTest::addColumn<QString>("to");       // the name they send to
        QTest::addColumn<QString>("reader");   // who replies: ann or ben
        QTest::addColumn<QString>("receiver"); // the answer's, as it arrives
        QTest::addColumn<bool>("benGets");
        QTest::addColumn<bool>("catGets");
        QTest::newRow("a user of another computer, registered there")
            << "ben"
            << "VLA"
            << "ann" << ben.name << true << false;
        QTest::newRow("a sender of another computer, not registered there")
            << "root"
            << "VLA"
            << "ann"
            << "VLB" << true << true;
        QTest::newRow("a user of this computer")
            << "cat" << ben.name << "ben" << cat.name << false << true;
    }

    void replyReachesTheSender()
    {
        QFETCH(QString, writer);
        QFETCH(QString, to);
        QFETCH(QString, reader);
        QFETCH(QString, receiver);
        QFETCH(bool, benGets);
        QFETCH(bool, catGets);
        const Account &replier = reader == "ann" ? ann : ben;
        const XServer &x = reader == "ann" ? *displayA : *displayB;
        acknowledgeAll(x, replier);
        if (QTest::currentTestFailed())
            return;
        const QString catInbox = spool("vlb") + u'/' + cat.name;
        const int benHad = int(received(ben).size());
        const int annHad = int(received(ann).size());
        const int readerHad = reader == "ann" ? annHad : benHad;

        const QString text = QStringLiteral("Anyone there? %1").arg(QTest::currentDataTag());
        const QStringList line = writer == "root"
                                     ? QStringList{"ip",
                                                   "netns",
                                                   "exec",
                                                   ns("vlb"),
                                                   "env",
                                                   "VELUMO_SPOOL=" + spool("vlb"),
                                                   "NET_SEND_SMB_CONF=" + config("vlb"),
                                                   app("vlb") + "/net"}
                                     : as(writer == "ben" ? ben : cat, app("vlb") + "/net");
        int code = -1;
        run(line.first(), line.mid(1) + QStringList{"send", to, text}, &code);
        QCOMPARE(code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(int(received(replier).size()), readerHad + 1, 15000);
        QCOMPARE(QString::fromStdString(received(replier).last().text), text);
        const int catBefore = waiting(catInbox); // what the first message left there

        // Reply, and the answer typed into Velumo, which comes up on the reader's display.
        const QString popup = x.find({"--onlyvisible", "--name", "^Velumo Messenger$"});
        QVERIFY(!popup.isEmpty());
        x.xdotool({"windowactivate", "--sync", popup});
        x.xdotool({"key", "alt+r"});
        const QString velumo = x.find({"--onlyvisible", "--name", "^Velumo( \\[.*\\])?$"});
        QVERIFY(!velumo.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(x.xdotool({"getactivewindow"}), velumo, 10000);
        const QString answer = QStringLiteral("Here! %1").arg(QTest::currentDataTag());
        send(x, velumo, {}, answer);

        if (benGets) {
            QTRY_COMPARE_WITH_TIMEOUT(int(received(ben).size()), benHad + 1, 20000);
            QVERIFY(is(received(ben).last(), replier.name, reader == "ann" ? "VLA" : "VLB",
                       receiver, answer));
        }
        if (catGets) {
            const QString name = newest(catInbox, catBefore + 1);
            QVERIFY(!name.isEmpty());
            InboxMessage message;
            QVERIFY(InboxParse(ReadFile(catInbox + u'/' + name).toStdString(), message));
            QCOMPARE(QString::fromStdString(message.text), answer);
            QCOMPARE(QString::fromStdString(message.receiver), receiver);
        }
        QTRY_COMPARE_WITH_TIMEOUT(x.xdotool({"getwindowname", velumo}),
                                  QStringLiteral("Velumo [Sent!]"), 20000);
        if (!catGets)
            QCOMPARE(waiting(catInbox), catBefore);
        if (!benGets)
            QCOMPARE(int(received(ben).size()), benHad + (reader == "ben" ? 1 : 0));
        QCOMPARE(int(received(ann).size()), annHad + (reader == "ann" ? 1 : 0));
    }
};

QTEST_MAIN(TestReceiving)
#include "tst_receiving.moc"
