// net send on networks shaped as people's are, which netlab.sh builds in network namespaces
// (netlab.sh up DIR LAYOUT): a sender on two segments whose first address was added without a
// broadcast address, the interfaces its smb.conf names, a segment behind a router reached
// through WINS or lmhosts, DNS servers that never answer, a workgroup whose members take no
// connections, a receiver with aliases; then what becomes of the text on its way, and how net
// reports what fails on this computer. Every network is first checked with Samba's own tools,
// so that a failure further down is net's and not the network's. Needs root.
#include "CoreSupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Script = QStringLiteral(VELUMO_SOURCE_DIR "/tests/netlab.sh");

struct Spooled
{
    QString sender;
    QString calledName; // the NetBIOS name the message was sent to
    QByteArray text;
};

// A running network.
struct Lab
{
    QString dir;
    QString prefix;                           // of its namespaces
    QList<QPair<QString, QString>> receivers; // host, address
    QStringList firewalled;
    qint64 guard = 0; // takes the network down should this test end without doing so
};

// How net is run.
struct Sending
{
    QString sender = QStringLiteral("snd");
    QStringList config; // lines added to the sender's smb.conf
    QString path;       // a folder put first on PATH
    int openFiles = 0;  // the limit on open files, when not 0
};

QStringList linesOf(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestNetNetworks : public QObject
{
    Q_OBJECT

private:
    const QString bin = QStringLiteral(VELUMO_BIN_DIR);
    QString work; // the labs' folders are in it, one per layout
    QMap<QString, Lab> labs;
    Lab *lab = nullptr; // the one in use

    static void chmodOpen(const QString &path)
    {
        ::chmod(QFile::encodeName(path).constData(), 0755);
    }

    static QStringList listed(const QString &file)
    {
        QFile list(file);
        if (!list.open(QIODevice::ReadOnly))
            return {};
        return linesOf(QString::fromLatin1(list.readAll()));
    }

    // The network of the layout ("group 64 40": the layout and its words), brought up on first
    // use, with its spools emptied.
    bool use(const QString &layout)
    {
        if (!labs.contains(layout)) {
            Lab up;
            up.dir = work + "/" + QString(layout).replace(u' ', u'-');
            if (!QDir().mkpath(up.dir))
                return false;
            chmodOpen(up.dir); // the guest user runs the message commands
            // The guard waits for this test's end and takes the network down then, however it
            // ends; the test stops it when it takes the network down itself.
            QProcess::startDetached("setsid",
                                    {"sh", "-c",
                                     "tail --pid=\"$1\" -f /dev/null; sh \"$2\" down \"$3\"; "
                                     "rm -rf \"$3\"; rmdir \"${3%/*}\" 2>/dev/null",
                                     "sh", QString::number(QCoreApplication::applicationPid()),
                                     Script, up.dir},
                                    QString(), &up.guard);
            QProcess netlab;
            netlab.setProcessChannelMode(QProcess::ForwardedChannels);
            netlab.start("sh", QStringList{Script, "up", up.dir} + layout.split(u' '));
            const bool started = netlab.waitForFinished(300000) &&
                                 netlab.exitStatus() == QProcess::NormalExit &&
                                 netlab.exitCode() == 0;
            labs.insert(layout, up);
            if (!started) {
                takeDown(layout);
                return false;
            }
            Lab &ready = labs[layout];
            const QStringList prefix = listed(ready.dir + "/prefix");
            ready.prefix = prefix.value(0);
            for (const QString &line : listed(ready.dir + "/receivers"))
                ready.receivers.append({line.section(u' ', 0, 0), line.section(u' ', 1, 1)});
            ready.firewalled = listed(ready.dir + "/firewalled");
        }
        lab = &labs[layout];
        for (const auto &receiver : std::as_const(lab->receivers)) {
            const QDir spool(lab->dir + "/spool/" + receiver.first);
            for (const QString &name : spool.entryList(QDir::Files))
                QFile::remove(spool.filePath(name));
        }
        return true;
    }

    void takeDown(const QString &layout)
    {
        const Lab down = labs.take(layout);
        if (down.guard > 0)
            ::kill(pid_t(-down.guard), SIGTERM);
        QProcess netlab;
        netlab.setProcessChannelMode(QProcess::ForwardedChannels);
        netlab.start("sh", {Script, "down", down.dir});
        netlab.waitForFinished(120000);
        QDir(down.dir).removeRecursively();
    }

    QString namespaceOf(const QString &host) const { return lab->prefix + "-" + host; }

    // The host's smb.conf, with the lines added when there are any.
    QString configOf(const QString &host, const QStringList &added)
    {
        const QString base = lab->dir + "/" + host + "/smb.conf";
        if (added.isEmpty())
            return base;
        QFile original(base);
        QFile changed(lab->dir + "/" + host + "/changed.conf");
        if (!original.open(QIODevice::ReadOnly) || !changed.open(QIODevice::WriteOnly))
            return base;
        changed.write(original.readAll() + added.join(u'\n').toUtf8() + "\n");
        return changed.fileName();
    }

    // Runs net send RECEIVER MESSAGE in the sender's namespace. The message goes as the bytes
    // given (a shell reads them from a file into the argument), and net gets a home, inboxes
    // and a spool of the lab's own for what it delivers on this computer.
    Run net(const QString &receiver, const QByteArray &message, const Sending &how = {})
    {
        QFile file(lab->dir + "/message");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(message) < 0)
            return {};
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NET_SEND_SMB_CONF", configOf(how.sender, how.config));
        environment.insert("HOME", lab->dir + "/home");
        environment.insert("XDG_DATA_HOME", lab->dir + "/home/data");
        environment.insert("VELUMO_SPOOL", lab->dir + "/inboxes");
        if (!how.path.isEmpty())
            environment.insert("PATH", how.path + ":" + environment.value("PATH"));
        // The shell reads the message into net's last argument (without trailing line feeds),
        // then becomes net, or prlimit running net.
        const QString reader = "message=$(cat \"$1\"); shift; exec \"$@\" \"$message\"";
        QStringList command = {"netns", "exec", namespaceOf(how.sender), "sh", "-c", reader, "sh"};
        command << file.fileName();
        if (how.openFiles > 0)
            command << "prlimit" << QStringLiteral("--nofile=%1:%1").arg(how.openFiles);
        command.append({bin + "/net", "send", receiver});
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        process.start("ip", command);
        process.waitForFinished(120000);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                QString::fromLocal8Bit(process.readAllStandardError()), clock.elapsed()};
    }

    // Samba's smbclient -M RECEIVER in the sender's namespace, with the sender's smb.conf and
    // a name cache of its own: Samba keeps the names it found in gencache.tdb, in the lock
    // directory, and would otherwise find a name again where it can no longer look.
    Run smbclient(const QString &sender, const QString &receiver, QStringList config,
                  const QByteArray &message)
    {
        const QString cache = lab->dir + "/" + sender + "/checked";
        QDir(cache).removeRecursively();
        QDir().mkpath(cache);
        config.append("lock directory = " + cache);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("ip", {"netns", "exec", namespaceOf(sender), "smbclient", "-s",
                             configOf(sender, config), "-M", receiver, "-U", "root", "-N"});
        process.write(message);
        process.closeWriteChannel();
        process.waitForFinished(60000);
        return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()), {}, 0};
    }

    // When the messages a receiver has spooled arrived, in ms of the wall clock: the time its
    // message command named the file with.
    QList<qint64> arrivals(const QString &host) const
    {
        QList<qint64> times;
        const QDir spool(lab->dir + "/spool/" + host);
        for (const QString &name : spool.entryList(QDir::Files, QDir::Name)) {
            if (name.section(u'-', 1, 1) != "marker")
                times.append(name.section(u'-', 0, 0).toLongLong() / 1000000);
        }
        return times;
    }

    // What a receiver has spooled, oldest first; the lab's own markers are left out unless
    // asked for.
    QList<Spooled> spooled(const QString &host, bool markers = false) const
    {
        QList<Spooled> messages;
        const QDir spool(lab->dir + "/spool/" + host);
        for (const QString &name : spool.entryList(QDir::Files, QDir::Name)) {
            QFile file(spool.filePath(name));
            const Spooled message{name.section(u'-', 1, 1), name.section(u'-', 2),
                                  file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()};
            if ((message.sender == "marker") == markers)
                messages.append(message);
        }
        return messages;
    }

    // A marker through every receiver that takes connections, from itself to itself, and a wait
    // until each has spooled it: smbd runs its message command to the end before it answers,
    // so whatever reached it before is in the spool by then. The markers are removed again.
    void settle()
    {
        QStringList marked;
        for (const auto &[host, address] : std::as_const(lab->receivers)) {
            if (lab->firewalled.contains(host))
                continue;
            QProcess marker;
            marker.setProcessChannelMode(QProcess::MergedChannels);
            marker.start("ip", {"netns", "exec", namespaceOf(host), "smbclient", "-s",
                                lab->dir + "/" + host + "/smb.conf", "-M", host.toUpper(), "-I",
                                address, "-p", "139", "-U", "marker", "-N"});
            marker.write("marker");
            marker.closeWriteChannel();
            QVERIFY2(marker.waitForFinished(30000) && marker.exitCode() == 0,
                     qPrintable(host + ": " + QString::fromLocal8Bit(marker.readAll())));
            marked.append(host);
        }
        for (const QString &host : std::as_const(marked)) {
            QTRY_VERIFY2_WITH_TIMEOUT(!spooled(host, true).isEmpty(), qPrintable(host), 10000);
            const QDir spool(lab->dir + "/spool/" + host);
            for (const QString &name : spool.entryList({"*-marker-*"}, QDir::Files))
                QFile::remove(spool.filePath(name));
        }
    }

    // Each receiver named in arrivals ("host", or "host:NAME" when it must have been sent to
    // that NetBIOS name) has the text once; every other receiver of the lab has nothing.
    void checkArrivals(const QStringList &arrivals, const QByteArray &text)
    {
        for (const QString &arrival : arrivals) {
            const QString host = arrival.section(u':', 0, 0);
            QTRY_VERIFY2_WITH_TIMEOUT(!spooled(host).isEmpty(), qPrintable(host), 10000);
        }
        settle();
        if (QTest::currentTestFailed())
            return;
        for (const auto &receiver : std::as_const(lab->receivers)) {
            const QString &host = receiver.first;
            QStringList names;
            for (const QString &arrival : arrivals) {
                if (arrival.section(u':', 0, 0) == host)
                    names.append(arrival.section(u':', 1));
            }
            const QList<Spooled> messages = spooled(host);
            QVERIFY2(messages.size() == names.size(),
                     qPrintable(QStringLiteral("%1 has %2 message(s), not %3")
                                    .arg(host)
                                    .arg(messages.size())
                                    .arg(names.size())));
            for (int i = 0; i < messages.size(); ++i) {
                QCOMPARE(messages[i].text, text);
                if (!names[i].isEmpty())
                    QCOMPARE(messages[i].calledName.toUpper(), names[i]);
            }
        }
    }

    // A failure: the exit code, and one line on stderr that starts "net: " and says each of says.
    static void checkFailure(const Run &sent, int exitCode, const QStringList &says)
    {
        QVERIFY2(sent.exitCode == exitCode,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        QVERIFY2(linesOf(sent.err).size() == 1 && sent.err.startsWith("net: "),
                 qPrintable(sent.err));
        for (const QString &phrase : says)
            QVERIFY2(sent.err.contains(phrase), qPrintable(sent.err));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the networks are made of network namespaces, which need root");
        // Descriptors this test was handed beyond the standard three (ctest hands on its log,
        // for one) go to none of the programs it runs: localFailures limits how many files net
        // may have open, and counts on net having only the three.
        for (const QString &entry :
             QDir("/proc/self/fd")
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const int fd = entry.toInt();
            if (fd > 2)
                ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        work = QDir::tempPath() + "/netnetworks-" +
               QString::number(QCoreApplication::applicationPid());
        QVERIFY(QDir().mkpath(work));
        chmodOpen(work);
    }

    void cleanupTestCase()
    {
        for (const QString &layout : labs.keys())
            takeDown(layout);
        if (!work.isEmpty())
            QDir(work).removeRecursively();
    }

    // Each network as Samba's own tools see it from the sender, with its smb.conf: smbclient -M
    // finds the receiver, or does not. Where it does, net must; where it does not, net must not
    // deliver either.
    void theNetworksAsSambaSeesThem_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<QString>("arrival"); // "host:NAME"; empty when it must not arrive
        QTest::addColumn<QString>("says");    // smbclient's words when it does not deliver
        const auto row = [](const char *name, const QString &layout, const QString &sender,
                            const QString &receiver, const QStringList &config,
                            const QString &arrival, const QString &says = {}) {
            QTest::newRow(name) << layout << sender << receiver << config << arrival << says;
        };

        const QString notFound = QStringLiteral("NT_STATUS_NOT_FOUND");
        const QStringList eth1{"interfaces = eth1"};
        const QStringList bound{"interfaces = 198.18.3.10/24", "bind interfaces only = yes"};
        row("segments: ONE, past eth0's missing broadcast address", "segments", "snd", "ONE", {},
            "one:ONE");
        row("segments: TWO", "segments", "snd", "TWO", {}, "two:TWO");
        row("segments: interfaces = eth1, TWO", "segments", "snd", "TWO", eth1, "two:TWO");
        row("segments: interfaces = eth1, not ONE", "segments", "snd", "ONE", eth1, "", notFound);
        row("segments: bound to eth1's address, TWO", "segments", "snd", "TWO", bound, "two:TWO");
        row("segments: bound to eth1's address, not ONE", "segments", "snd", "ONE", bound, "",
            notFound);

        const QStringList wins{"wins server = 198.18.4.2"};
        const QStringList bcast{"name resolve order = bcast"};
        row("routed: NEAR by broadcast", "routed", "snd", "NEAR", {}, "near:NEAR");
        row("routed: not FAR by broadcast", "routed", "snd", "FAR", {}, "", notFound);
        row("routed: FAR through WINS", "routed", "snd", "FAR", wins, "far:FAR");
        row("routed: NEAR, which WINS does not know", "routed", "snd", "NEAR", wins, "near:NEAR");
        row("routed: FAR through lmhosts", "routed", "lmh", "FAR", {}, "far:FAR");
        row("routed: bcast alone, not FAR through WINS", "routed", "snd", "FAR", wins + bcast, "",
            notFound);
        row("routed: bcast alone, not FAR through lmhosts", "routed", "lmh", "FAR", bcast, "",
            notFound);
        row("routed: wins bcast, lmhosts not read", "routed", "lmh", "FAR",
            {"name resolve order = wins bcast"}, "", notFound);

        // Samba asks DNS ("host") only for names of type 0x20; a messaging name is looked for
        // by broadcast at once, whatever DNS does.
        row("dns: R1, one silent DNS server", "dns", "snd", "R1", {}, "r1:R1");
        row("dns: R1, two silent DNS servers", "dns", "snd2", "R1", {}, "r1:R1");

        row("triad: T1", "triad", "snd", "T1", {}, "t1:T1");
        row("triad: T2 takes no connection", "triad", "snd", "T2", {}, "", "NT_STATUS_IO_TIMEOUT");

        row("aliases: BOX", "aliases", "snd", "BOX", {}, "box:BOX");
        row("aliases: ALPHA", "aliases", "snd", "ALPHA", {}, "box:ALPHA");
        row("aliases: BETA", "aliases", "snd", "BETA", {}, "box:BETA");

        row("plain: R1", "plain", "snd", "R1", {}, "r1:R1");
    }

    void theNetworksAsSambaSeesThem()
    {
        QFETCH(QString, layout);
        QFETCH(QString, sender);
        QFETCH(QString, receiver);
        QFETCH(QStringList, config);
        QFETCH(QString, arrival);
        QFETCH(QString, says);
        QVERIFY2(use(layout), "the network did not come up");
        const QByteArray text("as Samba sends it");
        const Run sent = smbclient(sender, receiver, config, text);
        if (arrival.isEmpty()) {
            QVERIFY2(sent.exitCode != 0 && sent.out.contains(says), qPrintable(sent.out));
            checkArrivals({}, text);
        } else {
            QVERIFY2(sent.exitCode == 0, qPrintable(sent.out));
            checkArrivals({arrival}, text);
        }
    }

    // net finding its receivers as Samba would from the same computer with the same smb.conf,
    // and sending each computer one message: by broadcast on every interface Samba uses, a
    // missing broadcast address notwithstanding, and on no other; through WINS and lmhosts in
    // Samba's name resolve order; past DNS servers that never answer; once to a computer with
    // aliases.
    void findingTheReceiver_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("arrivals"); // "host" or "host:NAME", one message each
        QTest::addColumn<QStringList>("says");     // on stderr when it fails
        QTest::addColumn<bool>("withinTenSeconds");
        // A delivery, and a failure.
        const auto sent = [](const char *name, const QString &layout, const QString &sender,
                             const QString &receiver, const QStringList &config,
                             const QStringList &arrivals, bool withinTenSeconds = false) {
            QTest::newRow(name) << layout << sender << receiver << config << 0 << arrivals
                                << QStringList{} << withinTenSeconds;
        };
        const auto failed = [](const char *name, const QString &layout, const QString &sender,
                               const QString &receiver, const QStringList &config, int exitCode,
                               const QStringList &says, bool withinTenSeconds = false) {
            QTest::newRow(name) << layout << sender << receiver << config << exitCode
                                << QStringList{} << says << withinTenSeconds;
        };

        const QStringList eth1{"interfaces = eth1"};
        const QStringList bound{"interfaces = 198.18.3.10/24", "bind interfaces only = yes"};
        sent("segments: ONE, on eth0 without a broadcast address", "segments", "snd", "ONE", {},
             {"one:ONE"});
        sent("segments: TWO, on eth1", "segments", "snd", "TWO", {}, {"two:TWO"});
        sent("segments: * on both", "segments", "snd", "*", {}, {"one", "two"});
        sent("segments: interfaces = eth1, * on eth1's alone", "segments", "snd", "*", eth1,
             {"two"});
        sent("segments: interfaces = eth1, TWO", "segments", "snd", "TWO", eth1, {"two:TWO"});
        failed("segments: interfaces = eth1, ONE not found", "segments", "snd", "ONE", eth1, 3,
               {"ONE"});
        sent("segments: bound to eth1's address, * on eth1's alone", "segments", "snd", "*", bound,
             {"two"});
        failed("segments: bound to eth1's address, ONE not found", "segments", "snd", "ONE", bound,
               3, {"ONE"});

        const QStringList wins{"wins server = 198.18.4.2"};
        const QStringList bcast{"name resolve order = bcast"};
        sent("routed: FAR through WINS", "routed", "snd", "FAR", wins, {"far:FAR"});
        sent("routed: far, in small letters, through WINS", "routed", "snd", "far", wins,
             {"far:FAR"});
        sent("routed: NEAR by broadcast, which WINS does not know", "routed", "snd", "NEAR", wins,
             {"near:NEAR"});
        failed("routed: NOBODY, unknown to WINS and on no segment", "routed", "snd", "NOBODY", wins,
               3, {"NOBODY"});
        failed("routed: no WINS server, FAR not found", "routed", "snd", "FAR", {}, 3, {"FAR"});
        sent("routed: FAR through lmhosts", "routed", "lmh", "FAR", {}, {"far:FAR"});
        failed("routed: name resolve order = bcast, WINS server set, FAR not found", "routed",
               "snd", "FAR", wins + bcast, 3, {"FAR"});
        failed("routed: name resolve order = bcast, FAR in lmhosts not found", "routed", "lmh",
               "FAR", bcast, 3, {"FAR"});
        failed("routed: name resolve order = wins bcast, lmhosts not read", "routed", "lmh", "FAR",
               {"name resolve order = wins bcast"}, 3, {"FAR"});

        // NOBODY could be a NetBIOS name or a DNS one; it is neither.
        failed("dns, one silent server: NOBODY not found", "dns", "snd", "NOBODY", {}, 3,
               {"NOBODY"}, true);
        failed("dns, two silent servers: NOBODY not found", "dns", "snd2", "NOBODY", {}, 3,
               {"NOBODY"}, true);
        failed("dns, one silent server: a DNS name not found", "dns", "snd", "somehost.example", {},
               3, {"somehost.example"}, true);
        sent("dns, one silent server: R1 by broadcast", "dns", "snd", "R1", {}, {"r1:R1"}, true);
        failed("dns, two silent servers: a DNS name not found", "dns", "snd2", "somehost.example",
               {}, 3, {"somehost.example"}, true);
        sent("dns, two silent servers: R1 by broadcast", "dns", "snd2", "R1", {}, {"r1:R1"}, true);

        sent("aliases: * sends BOX one message", "aliases", "snd", "*", {}, {"box", "pc"});
        sent("aliases: BETA", "aliases", "snd", "BETA", {}, {"box:BETA"});
        sent("aliases: ALPHA", "aliases", "snd", "ALPHA", {}, {"box:ALPHA"});
        sent("aliases: BOX", "aliases", "snd", "BOX", {}, {"box:BOX"});

        failed("plain: a .local name with no mDNS in the resolver", "plain", "snd", "printer.local",
               {}, 3, {"mDNS", "libnss-mdns"});
    }

    void findingTheReceiver()
    {
        QFETCH(QString, layout);
        QFETCH(QString, sender);
        QFETCH(QString, receiver);
        QFETCH(QStringList, config);
        QFETCH(int, exitCode);
        QFETCH(QStringList, arrivals);
        QFETCH(QStringList, says);
        QFETCH(bool, withinTenSeconds);
        QVERIFY2(use(layout), "the network did not come up");
        const QByteArray text("Lunch is ready");
        Sending how;
        how.sender = sender;
        how.config = config;
        const Run sent = net(receiver, text, how);
        if (exitCode == 0) {
            QVERIFY2(
                sent.exitCode == 0,
                qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
            QCOMPARE(sent.err, QString());
        } else {
            checkFailure(sent, exitCode, says);
        }
        if (withinTenSeconds)
            QVERIFY2(sent.ms < 10500, qPrintable(QString::number(sent.ms)));
        checkArrivals(arrivals, text);
    }

    // Workgroup TRIAD, two of whose three members answer name queries but take no connection:
    // delivered (one has it), the two listed, one line each, and all within the 10 seconds of
    // one delivery.
    void aGroupWithTwoFirewalled()
    {
        QVERIFY2(use("triad"), "the network did not come up");
        const Run sent = net("/DOMAIN:TRIAD", "to the triad");
        QVERIFY2(sent.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        const QStringList errors = linesOf(sent.err);
        QVERIFY2(errors.size() == 2, qPrintable(sent.err));
        for (const QString &line : errors)
            QVERIFY2(line.startsWith("net: "), qPrintable(line));
        for (const auto &[name, address] :
             {std::pair{"T2", "198.18.8.12"}, std::pair{"T3", "198.18.8.13"}}) {
            QVERIFY2(std::any_of(errors.begin(), errors.end(),
                                 [&](const QString &line) {
                                     return line.contains(name) && line.contains(address);
                                 }),
                     qPrintable(sent.err));
        }
        QVERIFY2(sent.ms < 10500, qPrintable(QString::number(sent.ms)));
        checkArrivals({"t1"}, "to the triad");
    }

    // A workgroup of eight that all take messages: net ends once their answers are over and
    // each has its message, not when a fixed time for the answers has passed. net is done
    // before one second from its start, the whole time it once listened for answers; a send
    // to one of them alone shows what a delivery takes here.
    void aGroupEndsWithItsAnswers()
    {
        QVERIFY2(use("group 8"), "the network did not come up");
        const Run alone = net("M1", "one of eight");
        QVERIFY2(alone.exitCode == 0, qPrintable(alone.err));
        checkArrivals({"m1"}, "one of eight");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(use("group 8")); // its spools emptied
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        const Run sent = net("*", "to all eight");
        QVERIFY2(sent.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        QCOMPARE(sent.err, QString());
        qint64 last = started;
        for (const auto &[host, address] : std::as_const(lab->receivers)) {
            const QList<qint64> times = arrivals(host);
            QVERIFY2(times.size() == 1, qPrintable(host));
            last = std::max(last, times.front());
        }
        // The answers came within milliseconds of the query, and the deliveries with them: net
        // ends with the last arrival, not a second after its query, nor half of one after the
        // last arrival.
        const QString times =
            QStringLiteral("%1 ms to exit, last arrival at %2 ms, one alone %3 ms")
                .arg(sent.ms)
                .arg(last - started)
                .arg(alone.ms);
        QVERIFY2(sent.ms < 1000, qPrintable(times));
        QVERIFY2(sent.ms - (last - started) < 500, qPrintable(times));
        checkArrivals({"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}, "to all eight");
    }

    // A workgroup of 64, 40 of whom answer name queries but drop connections to port 139: more
    // than net delivers to at once. Every one of the 24 that take connections has the message
    // before the connection to any of the 40 could have given up (5 seconds, as smbclient's),
    // each of the 40 is listed as not answering, and all within the send's 10 seconds.
    void reachableMembersDoNotWaitBehindDroppedOnes()
    {
        QVERIFY2(use("group 64 40"), "the network did not come up");
        const auto down = qScopeGuard([this] { takeDown("group 64 40"); });
        QCOMPARE(lab->firewalled.size(), qsizetype(40));
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        const Run sent = net("*", "past the firewalls");
        QVERIFY2(sent.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        QVERIFY2(sent.ms < 10500, qPrintable(QString::number(sent.ms)));
        qint64 last = started;
        for (const auto &[host, address] : std::as_const(lab->receivers)) {
            const QList<qint64> times = arrivals(host);
            if (lab->firewalled.contains(host)) {
                QVERIFY2(times.isEmpty(), qPrintable(host));
                continue;
            }
            QVERIFY2(times.size() == 1, qPrintable(host));
            last = std::max(last, times.front());
        }
        QVERIFY2(last - started < 5000, qPrintable(QString::number(last - started)));
        const QStringList errors = linesOf(sent.err);
        QVERIFY2(errors.size() == 40, qPrintable(sent.err));
        for (const auto &[host, address] : std::as_const(lab->receivers)) {
            if (!lab->firewalled.contains(host))
                continue;
            const QString name = host.toUpper();
            QVERIFY2(std::any_of(errors.begin(), errors.end(),
                                 [&](const QString &line) {
                                     return line.startsWith("net: not delivered: " + name + " (" +
                                                            address + ") did not answer in time");
                                 }),
                     qPrintable(name + "\n" + sent.err));
        }
        QStringList taking;
        for (const auto &[host, address] : std::as_const(lab->receivers)) {
            if (!lab->firewalled.contains(host))
                taking.append(host);
        }
        checkArrivals(taking, "past the firewalls");
    }

    // A computer of the LAN that answers every name query with a full datagram of addresses
    // of nobody (332 in 2,048 bytes), once or again and again: the send to the workgroup still
    // reaches T1 within its 10 seconds, and the answerer's addresses cost it no more than the
    // 16 one computer may bring, each listed as not reached.
    void aHostileAnswerCannotStallTheGroup_data()
    {
        QTest::addColumn<int>("answers");
        QTest::newRow("one full answer to each query") << 1;
        QTest::newRow("twenty full answers to each query") << 20;
    }

    void aHostileAnswerCannotStallTheGroup()
    {
        QFETCH(int, answers);
        QVERIFY2(use("triad"), "the network did not come up");
        QProcess hostile;
        hostile.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hostile.start("ip", {"netns", "exec", namespaceOf("evil"), "/usr/bin/python3",
                             QStringLiteral(VELUMO_SOURCE_DIR "/tests/hostile_nbns.py"),
                             QString::number(answers)});
        QVERIFY(hostile.waitForStarted());
        const auto stop = qScopeGuard([&] {
            hostile.kill();
            hostile.waitForFinished();
        });
        QVERIFY(hostile.waitForReadyRead(10000));
        QCOMPARE(hostile.readLine().trimmed(), QByteArray("ready"));

        const Run sent = net("/DOMAIN:TRIAD", "despite the noise");
        QVERIFY2(sent.exitCode == 0,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        QVERIFY2(sent.ms < 10500, qPrintable(QString::number(sent.ms)));
        const QStringList errors = linesOf(sent.err);
        const qsizetype fakes =
            std::count_if(errors.begin(), errors.end(), [](const QString &line) {
                return line.contains("198.18.8.") && !line.contains("T2") && !line.contains("T3");
            });
        QVERIFY2(fakes > 0 && fakes <= 16, qPrintable(sent.err));
        QVERIFY2(errors.size() == fakes + 2, qPrintable(sent.err)); // and T2 and T3
        checkArrivals({"t1"}, "despite the noise");
    }

    // The bytes given on the command line, in the sender's unix charset, against what reaches a
    // Samba receiver whose unix charset is UTF-8, net having sent them in CP850.
    void whatArrives_data()
    {
        QTest::addColumn<QStringList>("config");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("arrived"); // null: nothing arrives
        QTest::addColumn<int>("lines");          // on stderr; -1: any
        QTest::addColumn<QStringList>("says");
        const auto row = [](const char *name, const QStringList &config, const QByteArray &message,
                            int exitCode, const QByteArray &arrived, int lines,
                            const QStringList &says = {}) {
            QTest::newRow(name) << config << message << exitCode << arrived << lines << says;
        };

        const QStringList warning{"warning"};
        row("bytes that are not UTF-8, in the middle", {}, "caf\xe9 na\xefve", 0, "caf? na?ve", 1,
            warning);
        row("a sender whose unix charset is Latin-1", {"unix charset = ISO-8859-1"}, "caf\xe9", 0,
            "café", 0);
        row("a combining accent, composed", {}, "cafe\xcc\x81", 0, "café", 0);
        row("close substitutes for what CP850 lacks", {}, "’ “ ” … — €", 0, "' \" \" ... -- EUR",
            -1);
        row("mostly characters CP850 lacks: refused", {}, "你好世界, ok", 9, QByteArray(), 1,
            {"cannot be written in CP850"});
        row("a few characters CP850 lacks", {}, "Lunch at noon in the 食堂, ok?", 0,
            "Lunch at noon in the ??, ok?", 1, warning);
        row("an empty message", {}, "", 1, QByteArray(), 1, {"the message is empty"});
        row("a blank message", {}, "   ", 1, QByteArray(), 1, {"the message is empty"});
    }

    void whatArrives()
    {
        QFETCH(QStringList, config);
        QFETCH(QByteArray, message);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, arrived);
        QFETCH(int, lines);
        QFETCH(QStringList, says);
        QVERIFY2(use("plain"), "the network did not come up");
        Sending how;
        how.config = config;
        const Run sent = net("R1", message, how);
        QVERIFY2(sent.exitCode == exitCode,
                 qPrintable(QStringLiteral("exit code %1: %2").arg(sent.exitCode).arg(sent.err)));
        const QStringList errors = linesOf(sent.err);
        if (lines >= 0)
            QVERIFY2(errors.size() == lines, qPrintable(sent.err));
        for (const QString &line : errors)
            QVERIFY2(line.startsWith("net: "), qPrintable(line));
        for (const QString &phrase : says)
            QVERIFY2(sent.err.contains(phrase), qPrintable(sent.err));
        checkArrivals(arrived.isNull() ? QStringList{} : QStringList{"r1:R1"}, arrived);
    }

    // What fails on this computer, not on the network: exit code 10, and the system's own
    // reason.
    void localFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("says");
        QTest::newRow("an smbclient that cannot be run")
            << "smbclient" << QStringList{"smbclient", "Exec format error"};
        // Four open files: standard input, output and error, and one more. Enough to load the
        // libraries, read smb.conf and ask the network, one file at a time; never enough for a
        // pipe, which takes two. (A net that held two files at once before its pipes would meet
        // the limit there instead; it must say the same.)
        QTest::newRow("too few open files for the pipes")
            << "files" << QStringList{"Too many open files"};
    }

    void localFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QStringList, says);
        QVERIFY2(use("plain"), "the network did not come up");
        Sending how;
        if (failure == "smbclient") {
            // Bytes that begin as a program would and go on as none does.
            how.path = lab->dir + "/broken";
            QDir().mkpath(how.path);
            QFile program(how.path + "/smbclient");
            QVERIFY(program.open(QIODevice::WriteOnly));
            program.write("\x7f"
                          "ELF\x02\x01\x01 this is not a program\n");
            program.close();
            QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                           QFile::ExeOther));
        } else {
            how.openFiles = 4;
        }
        const Run sent = net("R1", "hi", how);
        checkFailure(sent, 10, says);
        checkArrivals({}, {});
    }
};

QTEST_GUILESS_MAIN(TestNetNetworks)
#include "tst_net_networks.moc"
