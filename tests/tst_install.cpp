// Velumo installed: the build installed into a staging folder (DESTDIR), its velumo run as two
// users and as root on one X display, with a fake net in the staged private program folder while
// Samba's /usr/bin/net is on PATH. And a copy in a folder that everyone can write to, where
// another user has put a net and a link in place of Velumo.ini. Needs root.
#include "ReceivingSupport.h"
#include "TestSupport.h"
#include "velumo_config.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <sys/stat.h>

namespace {

const QString BuildDir = QStringLiteral(VELUMO_BUILD_DIR);
const QString FakeNetProgram = QStringLiteral(TEST_BIN_DIR "/net");

struct Account
{
    QString name; // root, or a user the test makes
    QString home;
    QString runtime;
};

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString stage;
    std::unique_ptr<FakeNet> net;
    Account ann{"velumoinsta", {}, {}};
    Account ben{"velumoinstb", {}, {}};
    Account root{"root", {}, {}};
    std::unique_ptr<QProcess> velumo;

    QString staged(const QString &installed) const { return stage + installed; }

    // Starts program as the account, in a clean environment of the account's own, and returns
    // its window.
    QString start(const Account &account, const QString &program,
                  const QString &path = QStringLiteral("/usr/bin:/bin"))
    {
        QStringList command = account.name == "root" ? QStringList() : AsUser(account.name);
        command << "env"
                << "-i"
                << "PATH=" + path << "HOME=" + account.home << "USER=" + account.name
                << "DISPLAY=" + qEnvironmentVariable("DISPLAY")
                << "XDG_RUNTIME_DIR=" + account.runtime << "QT_QPA_PLATFORM=xcb"
                << "FAKE_NET_LOG_DIR=" + net->dir() << program;
        velumo = std::make_unique<QProcess>();
        velumo->setProcessChannelMode(QProcess::ForwardedChannels);
        velumo->start(command.first(), command.mid(1));
        if (!velumo->waitForStarted())
            return {};
        // setpriv and env replace themselves with velumo: the process id stays.
        const QString window = FindWindow(
            {"--onlyvisible", "--pid", QString::number(velumo->processId()), "--name", "^Velumo$"});
        const bool active = !window.isEmpty() &&
                            QTest::qWaitFor([&] { return Xdotool({"getactivewindow"}) == window; });
        return active ? window : QString();
    }

    // Types what is given into the window (the computer only when given) and sends it.
    void send(const QString &window, const QString &computer, const QString &message)
    {
        if (!computer.isEmpty()) {
            Xdotool({"type", "--delay", "5", computer});
            Xdotool({"key", "Tab"});
        }
        Xdotool({"type", "--delay", "5", message});
        Xdotool({"key", "ctrl+Return"});
        QTRY_COMPARE_WITH_TIMEOUT(Xdotool({"getwindowname", window}),
                                  QStringLiteral("Velumo [Sent!]"), 15000);
    }

    void close()
    {
        Xdotool({"key", "Escape"});
        QVERIFY(velumo->waitForFinished(10000));
        QCOMPARE(velumo->exitCode(), 0);
    }

    static QString settingsOf(const Account &account)
    {
        return account.home + "/.config/Velumo/Velumo.ini";
    }

    // Every Velumo.ini under the folder.
    static QStringList settingsFilesIn(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, {"Velumo.ini"}, QDir::Files | QDir::System | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test runs the installed Velumo as users it makes, which needs root");
        QVERIFY(QFileInfo("/usr/bin/net").isExecutable()); // Samba's, which must not be run
        QVERIFY(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        stage = dir.filePath("stage");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DESTDIR", stage);
        const Run install = RunProgram("cmake", {"--install", BuildDir}, environment);
        QVERIFY2(install.exitCode == 0, qPrintable(install.err));

        const QString privateNet = staged(VELUMO_INSTALL_PRIVATE_DIR "/net");
        QVERIFY(QFile::remove(privateNet));
        QVERIFY(QFile::copy(FakeNetProgram, privateNet));

        net = std::make_unique<FakeNet>();
        ::chmod(QFile::encodeName(net->dir()).constData(), 01777); // every user's net records
        for (Account *account : {&ann, &ben}) {
            QVERIFY(MakeUser(account->name));
            account->home = HomeOf(account->name);
        }
        root.home = dir.filePath("root-home"); // the machine's own root stays out of it
        QVERIFY(QDir().mkpath(root.home));
        for (Account *account : {&ann, &ben, &root}) {
            account->runtime = dir.filePath("run-" + account->name);
            QVERIFY(MakeFolderOf(account->runtime, account->name));
        }
    }

    void cleanupTestCase()
    {
        if (::geteuid() != 0)
            return;
        if (velumo && velumo->state() != QProcess::NotRunning) {
            velumo->kill();
            velumo->waitForFinished();
        }
        RemoveUser(ann.name);
        RemoveUser(ben.name);
    }

    // A user's first start of the installed velumo writes nothing, not even the configuration
    // folder; the first save (here Always on top, by its key) makes it, the user's own and
    // closed to others.
    void theFirstSaveMakesTheFolder()
    {
        const QString program = staged(VELUMO_INSTALL_BINDIR "/velumo");
        const QString folder = QFileInfo(settingsOf(ben)).path();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(!start(ben, program).isEmpty());
        close();
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));

        const QString window = start(ben, program);
        QVERIFY(!window.isEmpty());
        Xdotool({"key", "alt+a"});
        QTRY_VERIFY(NetWmState(window).contains("_NET_WM_STATE_ABOVE"));
        QTRY_COMPARE(ReadFile(settingsOf(ben)), QByteArray("[Settings]\nAlwaysOnTop=1\n"));
        close();
        struct stat info = {};
        QVERIFY(::stat(QFile::encodeName(folder).constData(), &info) == 0);
        QCOMPARE(info.st_uid, ::getpwnam(qPrintable(ben.name))->pw_uid);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QVERIFY(QDir(folder).removeRecursively()); // Ben starts afresh below
    }

    // Each user and root send with the staged velumo: each runs the staged private net, keeps
    // a history of their own in their configuration folder, and starts again with their own
    // last name filled in; nothing is written beside the installed program.
    void eachUserKeepsTheirOwnHistory()
    {
        const QString program = staged(VELUMO_INSTALL_BINDIR "/velumo");
        const QList<std::pair<const Account *, QString>> sends = {
            {&ann, "ann-pc"}, {&ben, "ben-pc"}, {&root, "root-pc"}};
        for (const auto &[account, computer] : sends) {
            const qsizetype before = net->runs().size();
            const QString window = start(*account, program);
            QVERIFY2(!window.isEmpty(), qPrintable(account->name));
            send(window, computer, "from " + account->name);
            close();
            QCOMPARE(net->runs().size(), before + 1);
            QVERIFY(net->sends().contains(
                FakeNet::Sent{{"send", computer}, ("from " + account->name).toUtf8()}));

            const QString settings = settingsOf(*account);
            QVERIFY2(ReadFile(settings).contains("Computer0=" + computer.toUtf8()),
                     qPrintable(settings));
            const QFileInfo folder(QFileInfo(settings).path());
            QCOMPARE(folder.ownerId(), uint(::getpwnam(qPrintable(account->name))->pw_uid));
            QCOMPARE(int(folder.permissions() & 0x0077), 0); // the user's alone
        }
        for (const auto &[account, computer] : sends) {
            const QByteArray history = ReadFile(settingsOf(*account));
            for (const auto &[other, theirs] : sends) {
                if (other != account)
                    QVERIFY2(!history.contains(theirs.toUtf8()), qPrintable(account->name));
            }
        }
        QCOMPARE(settingsFilesIn(stage), QStringList());

        // Ann's window opens on her own last name, not on root's, which was sent last.
        const QString window = start(ann, program);
        send(window, QString(), "again");
        close();
        QVERIFY(net->sends().contains(FakeNet::Sent{{"send", "ann-pc"}, "again"}));
    }

    // A copy in a folder that everyone can write to (a shared tools folder, sticky and open to
    // all): another user has put a net beside it and, in place of Velumo.ini, a link to the
    // user's ~/.bashrc. The copy acts as an installed one: the planted net never runs, the link
    // is not followed, and the settings go to the user's configuration folder.
    void aFolderOthersCanWriteIsNotTrusted()
    {
        const QString shared = dir.filePath("srv-tools");
        QVERIFY(QDir().mkpath(shared));
        ::chmod(QFile::encodeName(shared).constData(), 01777);
        QVERIFY(QFile::copy(QStringLiteral(VELUMO_BIN_DIR "/velumo"), shared + "/velumo"));

        // Ben's net and link.
        const QString marker = dir.filePath("planted-net-ran");
        const Run planted =
            RunProgram(AsUser(ben.name).first(),
                       AsUser(ben.name).mid(1) +
                           QStringList{"sh", "-c",
                                       "printf '#!/bin/sh\\ntouch %s\\n' \"$1\" > \"$2/net\" && "
                                       "chmod 755 \"$2/net\" && ln -s \"$3\" \"$2/Velumo.ini\"",
                                       "sh", marker, shared, ann.home + "/.bashrc"});
        QCOMPARE(planted.exitCode, 0);
        const QByteArray bashrc = ReadFile(ann.home + "/.bashrc");
        QVERIFY(!bashrc.isEmpty());
        QFile::remove(settingsOf(ann));

        // Velumo's net on Ann's PATH, under its own name.
        const QString tools = dir.filePath("tools");
        QVERIFY(QDir().mkpath(tools));
        QVERIFY(QFile::copy(FakeNetProgram, tools + "/velumo-net"));

        const QString window = start(ann, shared + "/velumo", tools + ":/usr/bin:/bin");
        QVERIFY(!window.isEmpty());
        send(window, "pc9", "through velumo-net");
        close();
        QVERIFY(net->sends().contains(FakeNet::Sent{{"send", "pc9"}, "through velumo-net"}));
        QVERIFY(!QFile::exists(marker));
        QCOMPARE(ReadFile(ann.home + "/.bashrc"), bashrc);
        QVERIFY(ReadFile(settingsOf(ann)).contains("Computer0=pc9"));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
