// Where a copy of Velumo keeps its settings and which net it runs: the trust rules for files
// beside the executable, on real folders and files that belong to users the test makes, and the
// choice between a copy of its own folder and an installed one. Needs root (chown, useradd).
#include "ReceivingSupport.h"
#include "lib_Places.h"
#include "velumo_config.h"

#include <QTest>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owner plays the user whose trust is asked about and Other a stranger. Both join SharedGroup, so
// that group has a member who is not Owner. initTestCase makes all three.
const QString Owner = QStringLiteral("velumoplacea");
const QString Other = QStringLiteral("velumoplaceb");
const QString SharedGroup = QStringLiteral("velumoplaces");

uid_t UidOf(const QString &user)
{
    // An unknown name gives uid_t(-1), which chown and lchown take as "leave the owner as it is".
    // The account must therefore exist before Set is called with it. GidOf works the same way for
    // groups.
    const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
    return entry ? entry->pw_uid : uid_t(-1);
}

gid_t GidOf(const QString &group)
{
    const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
    return entry ? entry->gr_gid : gid_t(-1);
}

// Gives path to the user (and group) and sets its mode; a link itself, when it is one.
bool Set(const QString &path, const QString &user, const QString &group, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    // lstat looks at a link itself, so a link to nothing can still be given away.
    if (::lstat(native.constData(), &info) != 0)
        return false;
    // chown and chmod would follow the link and change its target. Only the link's owner and group
    // are set here, and mode is ignored.
    if (S_ISLNK(info.st_mode))
        return ::lchown(native.constData(), UidOf(user), GidOf(group)) == 0;
    // chmod sets the mode exactly, while modes given at creation are cut by the umask, so 0777 and
    // 01777 arrive whole.
    return ::chown(native.constData(), UidOf(user), GidOf(group)) == 0 &&
           ::chmod(native.constData(), mode) == 0;
}

// A program that does nothing.
bool WriteProgram(const QString &path)
{
    return WriteFile(path, "#!/bin/sh\nexit 0\n") &&
           ::chmod(QFile::encodeName(path).constData(), 0755) == 0;
}

} // namespace

// Asks the functions of lib_Places about real folders and files, and compares their answers with
// tables of expected ones. Qt Test runs initTestCase first, then each test once per row of its
// _data function, and cleanupTestCase last. The rows share one temporary folder, so each builds
// its own tree there, named after its row or layout. Ownership matters throughout, so the accounts
// have to exist before the first row.
class TestPlaces : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // mkpath also makes missing parents and accepts a folder that is there already, but only the
    // last folder gets the owner and mode. A parent that needs its own is made by a call of its
    // own.
    bool folder(const QString &name, const QString &user, const QString &group, mode_t mode)
    {
        return QDir().mkpath(path(name)) && Set(path(name), user, group, mode);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("the test gives files to users it makes, which needs root");
        // QTemporaryDir makes its folder for its owner alone. Mode 0755 lets the other users pass
        // through, while only root can write in it.
        QVERIFY(dir.isValid());
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        QVERIFY(MakeUser(Owner));
        QVERIFY(MakeUser(Other));
        // Clears away a group left by an interrupted run, which would make groupadd fail. The exit
        // code is ignored, as there is usually no such group.
        RunProgram("groupdel", {SharedGroup});
        QCOMPARE(RunProgram("groupadd", {SharedGroup}).exitCode, 0);
        // With -a the group is added to the user's others; -G alone would replace them.
        QCOMPARE(RunProgram("usermod", {"-aG", SharedGroup, Owner}).exitCode, 0);
        QCOMPARE(RunProgram("usermod", {"-aG", SharedGroup, Other}).exitCode, 0);
    }

    void cleanupTestCase()
    {
        // Qt Test calls this even when initTestCase has skipped the tests, so root is checked for
        // again.
        if (::geteuid() != 0)
            return;
        RemoveUser(Owner);
        RemoveUser(Other);
        RunProgram("groupdel", {SharedGroup});
    }

    // Folders as the owner may trust them, also for what is above them.
    void trustedFolder_data()
    {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("aboveMode"); // of the folder that holds it, owned by root
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the user's, 0755") << Owner << Owner << 0755 << 0755 << true;
        QTest::newRow("the user's, 0700") << Owner << Owner << 0700 << 0755 << true;
        QTest::newRow("root's, 0755") << "root"
                                      << "root" << 0755 << 0755 << true;
        // This row and the next differ only in the group: 0775 lets in nobody else through Owner's
        // own group, but lets Other write through SharedGroup.
        QTest::newRow("group-writable, private group") << Owner << Owner << 0775 << 0755 << true;
        QTest::newRow("group-writable, shared group")
            << Owner << SharedGroup << 0775 << 0755 << false;
        QTest::newRow("writable by all") << Owner << Owner << 0777 << 0755 << false;
        // The sticky bit keeps users from removing or renaming each other's files, but anyone can
        // still add new ones, so the folder itself is refused.
        QTest::newRow("sticky, writable by all") << "root"
                                                 << "root" << 01777 << 0755 << false;
        QTest::newRow("another user's") << Other << Other << 0755 << 0755 << false;
        // Here the sticky folder is the one above: others cannot rename or replace Owner's bin in
        // it. In the next row, without that bit, they can, although bin itself is 0755.
        QTest::newRow("in a sticky folder for all") << Owner << Owner << 0755 << 01777 << true;
        QTest::newRow("in a folder writable by all") << Owner << Owner << 0755 << 0777 << false;
    }

    void trustedFolder()
    {
        QFETCH(QString, owner);
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(int, aboveMode);
        QFETCH(bool, trusted);
        // The row's name becomes a folder name, so row names must be unique and hold no slash.
        const QString above = QTest::currentDataTag();
        QVERIFY(folder(above, "root", "root", mode_t(aboveMode)));
        QVERIFY(folder(above + "/bin", owner, group, mode_t(mode)));
        QCOMPARE(IsTrustedFolder(path(above + "/bin"), UidOf(Owner)), trusted);
    }

    // Files in a folder of the owner's own.
    void trustedFile_data()
    {
        QTest::addColumn<QString>("kind"); // file, link or folder
        QTest::addColumn<QString>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("target"); // of a link, in a folder of its own
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the user's file") << "file" << Owner << 0644 << "" << true;
        QTest::newRow("root's file") << "file"
                                     << "root" << 0755 << "" << true;
        QTest::newRow("a file writable by all") << "file" << Owner << 0666 << "" << false;
        QTest::newRow("another user's file") << "file" << Other << 0644 << "" << false;
        // The mode is 0 in the link rows because Set does not use it for links.
        QTest::newRow("the user's link to their file") << "link" << Owner << 0 << "safe" << true;
        QTest::newRow("another user's link") << "link" << Other << 0 << "safe" << false;
        // The link and real.ini are both Owner's, and real.ini is 0644; the 0777 folder around the
        // target is what decides.
        QTest::newRow("a link into a folder for all") << "link" << Owner << 0 << "open" << false;
        QTest::newRow("a link to nothing") << "link" << Owner << 0 << "none" << false;
        QTest::newRow("a folder") << "folder" << Owner << 0755 << "" << false;
        QTest::newRow("nothing") << "none" << Owner << 0 << "" << false;
    }

    void trustedFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, owner);
        QFETCH(int, mode);
        QFETCH(QString, target);
        QFETCH(bool, trusted);
        // The prefix keeps these folders apart from those of trustedFolder in the same temporary
        // folder.
        const QString here = QStringLiteral("file-") + QTest::currentDataTag();
        QVERIFY(folder(here, Owner, Owner, 0755));
        QVERIFY(folder(here + "/safe", Owner, Owner, 0755));
        QVERIFY(folder(here + "/open", Owner, Owner, 0777));
        const QString file = path(here + "/Velumo.ini");
        // A kind of "none" matches no branch, so nothing is made and the question is about a
        // missing file.
        if (kind == "file") {
            QVERIFY(WriteFile(file, "[Settings]\n"));
            QVERIFY(Set(file, owner, owner, mode_t(mode)));
        } else if (kind == "folder") {
            QVERIFY(folder(here + "/Velumo.ini", owner, owner, mode_t(mode)));
        } else if (kind == "link") {
            const QString to = path(here + u'/' + target + "/real.ini");
            // For "none" neither the folder nor real.ini exists, and the link made below dangles.
            if (target != "none") {
                QVERIFY(WriteFile(to, "[Settings]\n"));
                QVERIFY(Set(to, Owner, Owner, 0644));
            }
            QVERIFY(QFile::link(to, file));
            QVERIFY(Set(file, owner, owner, 0));
        }
        QCOMPARE(IsTrustedFile(file, UidOf(Owner)), trusted);
    }

    // Where the settings go for the user running the copy (root, here) and which net it runs.
    void settingsAndNet_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("beside"); // Velumo.ini beside the executable
        QTest::addColumn<QString>("net"); // which net runs: beside, private or none
        QTest::newRow("a folder of its own") << "own" << true << "beside";
        // Settings and net are judged separately: the folder still holds the settings, but a net
        // with mode 0777 is not run.
        QTest::newRow("a folder of its own, net writable by all")
            << "own-open-net" << true << "none";
        QTest::newRow("a folder another user can write") << "shared" << false << "none";
        QTest::newRow("a folder with another user's link") << "foreign-link" << false << "beside";
        QTest::newRow("an installed copy") << "installed" << false << "private";
    }

    void settingsAndNet()
    {
        QFETCH(QString, layout);
        QFETCH(bool, beside);
        QFETCH(QString, net);
        const QString root = QStringLiteral("copy-") + layout;
        QVERIFY(folder(root, "root", "root", 0755));
        const QString bin = root + "/bin";
        // A path relative to bin, joined as text; cleanPath evens out the result before the
        // comparison.
        const QString priv = bin + u'/' + QStringLiteral(VELUMO_PRIVATE_FROM_BIN);
        QVERIFY(folder(bin, "root", "root", layout == "shared" ? 0777 : 0755));
        // Every layout gets this net, so the installed row also shows that the private one is
        // preferred to it.
        QVERIFY(WriteProgram(path(bin + "/net"))); // Samba's, in an installed copy's bindir
        if (layout == "own-open-net")
            QVERIFY(Set(path(bin + "/net"), "root", "root", 0777));
        if (layout == "foreign-link") {
            // elsewhere.ini is never made. The link belongs to Other, so the settings move to the
            // configuration folder, while net beside it still runs.
            QVERIFY(QFile::link(path("elsewhere.ini"), path(bin + "/Velumo.ini")));
            QVERIFY(Set(path(bin + "/Velumo.ini"), Other, Other, 0));
        }
        if (layout == "installed") {
            QVERIFY(QDir().mkpath(path(priv)));
            QVERIFY(WriteProgram(path(priv + "/net")));
        }

        // No velumo-net on PATH, and a plain net only where no copy of Velumo's would be.
        const QByteArray path0 = qgetenv("PATH");
        // PATH is put back before any comparison, because a failed one leaves the function at once
        // and later programs, such as groupdel, are looked up by it.
        qputenv("PATH", QFile::encodeName(path("no-programs")));
        const QString found = FindPrivateProgram("net", path(bin));
        qputenv("PATH", path0);
        const QString configHome = path("config-" + layout);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
        const QString settings = SettingsFileName(path(bin));
        qunsetenv("XDG_CONFIG_HOME");

        QCOMPARE(settings, beside ? path(bin + "/Velumo.ini") : configHome + "/Velumo/Velumo.ini");
        // For "none" an empty string is expected, and cleanPath leaves an empty result empty.
        const QString expected = net == "beside"    ? path(bin + "/net")
                                 : net == "private" ? QDir::cleanPath(path(priv + "/net"))
                                                    : QString();
        QCOMPARE(QDir::cleanPath(found), expected);
    }

    // The configuration folder: XDG_CONFIG_HOME when it is absolute, else ~/.config; made for
    // the user alone.
    void configurationFolder()
    {
        const QString installed = QStringLiteral(VELUMO_INSTALL_BINDIR);
        // A relative value counts as unset, so the path falls back to the home folder, just as it
        // does below with the variable removed.
        qputenv("XDG_CONFIG_HOME", "relative/config");
        QCOMPARE(SettingsFileName(installed), QDir::homePath() + "/.config/Velumo/Velumo.ini");
        qunsetenv("XDG_CONFIG_HOME");
        QCOMPARE(SettingsFileName("/usr/bin"), QDir::homePath() + "/.config/Velumo/Velumo.ini");

        const QString file = path("fresh/config/Velumo/Velumo.ini");
        QVERIFY(MakeSettingsFolder(file));
        // Both levels were missing, so both must have been made private, not just the innermost.
        for (const QString &made : {path("fresh/config/Velumo"), path("fresh/config")}) {
            QFileInfo info(made);
            QVERIFY2(info.isDir(), qPrintable(made));
            // Qt's permission flags use one hex digit per class, with group and others in the last
            // two. A 0755 folder would leave 0x0055 here, a 0700 one leaves 0.
            QCOMPARE(int(info.permissions() & 0x0077), 0); // nothing for group and others
        }
        QVERIFY(MakeSettingsFolder(file)); // there already
        // A plain file stands where a folder is needed, so making the folder fails even for root.
        QVERIFY(WriteFile(path("plain"), ""));
        QVERIFY(!MakeSettingsFolder(path("plain/Velumo/Velumo.ini")));
    }
};

// The guiless main creates no GUI application, so this test needs no display.
QTEST_GUILESS_MAIN(TestPlaces)
#include "tst_places.moc"
