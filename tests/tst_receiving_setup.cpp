// velumo-receiving, the set-up for receiving messages from the network: the real program run on
// smb.conf files and spools of the test's own, with real users made for the test, Samba's own
// testparm as the judge of what the files say, and the inbox library's view of the inboxes.
// Needs root (it makes users, and the set-up refuses to run without).
#include "ReceivingSupport.h"
#include "SambaModel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs a program in the C locale. Its VELUMO_SPOOL is the test program's own spool, which no case
// sets up: a case's inboxes are in the spool it names with --spool or in the one its message
// command names, and a velumo-receiving that took the spool from elsewhere would miss them, never
// reaching the system's spool.
Run run(const QString &program, const QStringList &arguments)
{
    // The system's environment is copied first and the two values put in afterwards, so they
    // replace values of the same name that the caller's shell may have set. LC_ALL outranks LANG
    // and the other LC_ variables, which keeps the wording of programs such as testparm the same
    // on every computer.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELUMO_SPOOL"), ProgramSandbox.path("VELUMO_SPOOL"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return RunProgram(program, arguments, environment);
}

// Runs a program as the user.
Run runAs(const QString &user, const QString &program, const QStringList &arguments)
{
    // A user who is not there is caught before any program starts. The exit code -1 is one no
    // program ends with, so a check for 0 fails and the text says why, rather than some message of
    // the program that changes users.
    if (!::getpwnam(user.toLocal8Bit().constData()))
        return {-1, {}, QStringLiteral("no user ") + user};
    // AsUser() gives the front part of a command line; the program and its arguments follow it.
    // The first word of the whole is then the program to start and the rest its arguments, so
    // run() and its environment serve here too.
    const QStringList command = AsUser(user) + QStringList{program} + arguments;
    return run(command.first(), command.mid(1));
}

// For commands where only success counts, such as useradd and groupdel. What they print is
// dropped, so a check on the result shows that the command failed but not why.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    return run(program, arguments).exitCode == 0;
}

// What lstatOf() found at a path. When there is nothing, info stays all zero: a mode of 0 is no
// kind of file, so S_ISDIR and the like say no, but an owner of 0 reads as root. The checks on
// owners here therefore go together with one on the mode.
struct Status
{
    bool exists = false;
    struct stat info = {};
};

// Looks at the path itself and does not follow a symbolic link at its end. refusedUsers() depends
// on that: with stat a link planted at an inbox's place would look like the folder it leads to.
Status lstatOf(const QString &path)
{
    Status status;
    status.exists = ::lstat(path.toLocal8Bit().constData(), &status.info) == 0;
    return status;
}

// What Samba makes of a file: testparm's dump, section by section.
using Dump = QMap<QString, QMap<QString, QString>>;

// Runs Samba's testparm on the file and sorts its output into sections. The exit code is given
// only to callers who pass a pointer; the others get whatever was printed, which is an empty dump
// if testparm printed nothing of use. -s and --suppress-prompt keep it from waiting for a key.
Dump testparm(const QString &config, int *exitCode = nullptr)
{
    const Run result = run(QStringLiteral("testparm"),
                           {QStringLiteral("-s"), QStringLiteral("--suppress-prompt"), config});
    if (exitCode)
        *exitCode = result.exitCode;
    Dump dump;
    QString section;
    for (const QString &line : result.out.split(u'\n')) {
        const QString text = line.trimmed();
        if (text.startsWith(u'[')) {
            // For "[share]" the bracket is found at 6, so mid(1, 5) gives "share".
            section = text.mid(1, text.indexOf(u']') - 1);
            // Looking the section up makes it, so one without parameters is still among the keys
            // that compareApartFromSetUp() compares.
            dump[section];
        } else if (const qsizetype equals = text.indexOf(u'='); equals > 0 && !section.isEmpty()) {
            // The line is cut at its first '=', so "message command = a = b" gives the value "a =
            // b". Blanks around the value are lost here, which is why sambaModel(), where they
            // matter, reads testparm's output on its own.
            dump[section][text.left(equals).trimmed()] = text.mid(equals + 1).trimmed();
        }
    }
    return dump;
}

// Keeps the order in which the inbox library gives the users, and the tests compare whole lists:
// inboxes() enables bob before alice and still expects alice first.
QStringList receivingUsers(const QString &spool)
{
    QStringList users;
    for (const std::string &user : InboxReceivingUsers(spool.toStdString()))
        users.append(QString::fromStdString(user));
    return users;
}

// Watches a folder with inotify, in a thread of its own, for an entry of one name: each time it
// appears there or changes, its owner, group and mode are looked at at once, and every sighting
// that is not the inbox it is to be is kept.
class EntryWatch
{
public:
    // Everything the thread needs is opened before it starts. If a step fails the constructor
    // returns without a thread, and watching() is then false, so a test has to ask it before it
    // relies on the watch. Changes made after the constructor returns are queued by the kernel
    // even if the thread has not run yet.
    EntryWatch(const QString &folder, const QString &name, uid_t uid, gid_t gid, mode_t mode)
        : m_name(name.toStdString()), m_uid(uid), m_gid(gid), m_mode(mode)
    {
        // The open folder is what look() starts from, so each look finds the name in this very
        // folder, without walking the path again.
        m_folder =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Non-blocking, as watch() reads until nothing is left; a blocking read would hang there
        // once stop() has been asked for and no event is queued.
        m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_folder < 0 || m_inotify < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
            ::inotify_add_watch(m_inotify, QFile::encodeName(folder).constData(),
                                IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR) < 0)
            return;
        // Started in the body and not in the initialiser list: m_sightings and m_wrong are
        // declared after m_thread, so a thread started there could use them before they are
        // initialised.
        m_thread = std::thread([this] { watch(); });
    }

    // The thread is ended before its descriptors are closed, since it polls and reads them, and
    // since destroying a std::thread that is still joinable ends the program. Descriptors still at
    // -1 were never opened.
    ~EntryWatch()
    {
        stop();
        for (const int fd : {m_folder, m_inotify, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    // True from a constructor that got through until stop() has joined the thread.
    bool watching() const { return m_thread.joinable(); }

    // Ends the watch once the events so far are read.
    void stop()
    {
        // Lets stop() be called twice, as happens when a test stops the watch to read its results
        // and the destructor stops it again.
        if (!m_thread.joinable())
            return;
        // The byte's value does not matter; its arrival makes the pipe's read end ready and wakes
        // the poll in watch(). Joining then waits until the queued events are read, and it is also
        // what lets the test read m_sightings and m_wrong without a lock.
        const char byte = 0;
        if (::write(m_stop[1], &byte, 1) == 1)
            m_thread.join();
    }

    // How often the name was there when the thread looked, right or wrong. The thread counts
    // without a lock, so ask after stop().
    int sightings() const { return m_sightings; }
    // What was seen wrong, each kind once.
    QStringList wrong() const
    {
        // Works on a copy, so that m_wrong keeps the full list. Like sightings(), it is for use
        // after stop().
        QStringList kinds = m_wrong;
        kinds.removeDuplicates();
        return kinds;
    }

private:
    // Takes one event for the watched name. The look comes a little after the event, so a wrong
    // state may be mended by then; that is why the mask is judged as well, which still tells what
    // happened. A folder made elsewhere and renamed into place comes as IN_MOVED_TO, and that
    // alone is not held against it.
    void look(uint32_t mask)
    {
        // Made under its name (mkdir makes a folder of its maker's, root's, and never with the
        // set-group-id bit), or its owner or mode changed under its name: either way the name
        // stood for something else first, if only for a moment.
        if (mask & IN_CREATE)
            m_wrong.append(QStringLiteral("made under its own name"));
        if (mask & IN_ATTRIB)
            m_wrong.append(QStringLiteral("owner or mode changed under its name"));
        // Relative to the open folder and without following links, so a link put under the name is
        // judged as a link and not as the folder it points to.
        struct stat info = {};
        if (::fstatat(m_folder, m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return; // gone again
        // Counted before the judgement, so a sighting that turns out wrong counts as well.
        ++m_sightings;
        // The mask 07777 keeps the set-group-id and sticky bits, which belong to the expected
        // 03733; 0777 would let a folder without them pass. The mode is written in octal with four
        // digits, so 0755 appears as "0755".
        if (info.st_uid != m_uid || info.st_gid != m_gid || (info.st_mode & 07777) != m_mode ||
            !S_ISDIR(info.st_mode))
            m_wrong.append(QStringLiteral("owner %1, group %2, mode %3")
                               .arg(info.st_uid)
                               .arg(info.st_gid)
                               .arg(info.st_mode & 07777, 4, 8, QChar(u'0')));
    }

    // The thread's loop. Until stop() it sleeps in poll, with no time limit, for an event or the
    // stop byte. After that it polls only inotify, without waiting, and reads on until the queue
    // is empty, so events from before stop() are still judged.
    void watch()
    {
        // Events are read in place through a cast, so the buffer needs the alignment of
        // inotify_event. One read can bring many events.
        alignas(inotify_event) char buffer[64 * 1024];
        bool stopping = false;
        for (;;) {
            // Made anew in each round so that revents starts at 0. Once stopping, poll is given
            // the first entry only and leaves the second alone, and the test of fds[1] below still
            // finds 0 there.
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            // An interrupted poll is no reason to give up: the read below finds nothing and the
            // loop goes round again. Any other failure ends the thread.
            if (::poll(fds, stopping ? 1 : 2, stopping ? 0 : -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN)
                stopping = true;
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            // Nothing to read is normal after the stop byte or an interrupted poll. It ends the
            // thread only when a stop was asked for, as the queue is then known to be drained.
            if (n <= 0) {
                if (stopping)
                    return;
                continue;
            }
            // Events differ in length: a fixed header, then len bytes of name, filled up with
            // NULs. Comparing with a C string stops at the first NUL, so the filling does not
            // matter. Events about the folder itself carry no name and have len 0, and they are
            // passed over.
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len && m_name == event->name)
                    look(event->mask);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string m_name;
    uid_t m_uid;
    gid_t m_gid;
    mode_t m_mode;
    // -1 marks what was not opened, which the destructor relies on when the constructor stopped
    // half-way.
    int m_folder = -1, m_inotify = -1, m_stop[2] = {-1, -1};
    std::thread m_thread;
    int m_sightings = 0;
    QStringList m_wrong;
};

// The Samba parameters the set-up is there to change.
const QStringList ChangedParameters = {"message command", "server min protocol", "netbios aliases",
                                       "disable netbios", "smb ports"};

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test and each row of its
// data, and cleanupTestCase() last. The users are therefore shared by all tests, while the file,
// spool and message command are new for each row, and no test may count on what another left
// behind.
class TestReceivingSetup : public QObject
{
    Q_OBJECT

private:
    // The directories come from the build as string macros and are joined to the names by the
    // compiler.
    const QString m_program = QStringLiteral(VELUMO_BIN_DIR "/velumo-receiving");
    // Puts a message into an inbox and prints the name of its file without ".msg";
    // messagesStayPrivate() and disableKeepsMessages() run it as other users.
    const QString m_dropper = QStringLiteral(TEST_BIN_DIR "/inbox_drop");
    const RealUserWatch m_realUser;

    // The users made for the test: private groups unless said otherwise.
    QString m_alice, m_bob;
    QString m_carol;    // no login shell; a member of m_group
    QString m_shared;   // primary group m_group, which lists carol as a member
    QString m_nogroup;  // primary group nogroup, which is the guest account's too
    QString m_longName; // too long for a NetBIOS name
    QString m_group;
    QStringList m_made;

    // Each test's own folder (mode 0755, so that other users get through), with a stand-in
    // message command program and the file and spool it works on.
    std::unique_ptr<QTemporaryDir> m_dir;
    // init() sets these for each row, so a test may point them elsewhere, as refusedSpool() does
    // with the spool and deliverProgram() with the program, and the next row is not affected.
    QString m_config, m_spool, m_deliver;

    // Only for use between init() and cleanup(), while m_dir is there.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The set-up's arguments with the test's file, spool and message command.
    QStringList receivingArguments(const QStringList &arguments) const
    {
        // The command and the user names come first and the options after them. The three options
        // are read from the members at the time of the call, so a test that changes a member has
        // to do so before it.
        return arguments +
               QStringList{"--config", m_config, "--spool", m_spool, "--deliver", m_deliver};
    }

    Run receiving(const QStringList &arguments) const
    {
        return run(m_program, receivingArguments(arguments));
    }

    // The set-up on a computer without Samba's testparm: in a mount namespace of its own, where
    // /dev/null hides it.
    Run withoutTestparm(const QStringList &arguments) const
    {
        // In the shell command "sh" is $0, the path of testparm $1 and the real command the rest.
        // After the shift, exec replaces the shell, so the exit code is that of velumo-receiving
        // itself. Private propagation keeps the mount out of the rest of the system. The arguments
        // are taken as given, so callers add the file and spool themselves.
        const QString testparm = QStandardPaths::findExecutable("testparm");
        return run("unshare", QStringList{"--mount", "--propagation", "private", "sh", "-c",
                                          "mount --bind /dev/null \"$1\" && shift && exec \"$@\"",
                                          "sh", testparm, m_program} +
                                  arguments);
    }

    // The message command as enable is expected to write it and testparm to show it, so a change
    // to the written line has to be made here too. It holds for paths that need no quotes;
    // deliverProgram() adds them for its own case. The '%I' at the end is what the files in
    // earlierVersionsFiles_data() lack.
    QString command() const
    {
        return m_deliver + " --spool " + m_spool + " --config " + m_config +
               " '%s' '%f' '%m' '%L' '%I'";
    }

    static gid_t groupOf(const QString &user)
    {
        // getpwnam returns a buffer that its next call overwrites, so the number is copied out at
        // once. Without such a user the result is gid_t(-1), which no real group has, so a
        // comparison with a file's group fails.
        const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
        return entry ? entry->pw_gid : gid_t(-1);
    }

    static uid_t uidOf(const QString &user)
    {
        // uid_t(-1) for a missing user, and not 0, which would be taken for root.
        const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
        return entry ? entry->pw_uid : uid_t(-1);
    }

    // A program copied into the test's folder, where every user can run it.
    QString reachableCopy(const QString &program)
    {
        const QString copy = path(QFileInfo(program).fileName());
        // QFile::copy does not overwrite, so an older copy has to go first.
        QFile::remove(copy);
        if (!QFile::copy(program, copy))
            return {};
        // Reading and running is opened to everyone on top of the program's own permissions.
        // Together with the folder's mode 0755 from init() this lets other users start it, even
        // when the build's directory is closed to them. An empty result means that the copy
        // failed.
        QFile::setPermissions(copy,
                              QFile::permissions(program) | QFile::ExeOther | QFile::ReadOther);
        return copy;
    }

    bool makeUser(const QString &name, const QStringList &options)
    {
        // -M makes no home folder, so there is none to remove later. The name is noted only after
        // useradd succeeded: cleanupTestCase() deletes what is noted, and an account that was
        // there before must not get onto that list.
        if (!runQuietly("useradd", QStringList{"-M"} + options + QStringList{name}))
            return false;
        m_made.append(name);
        return true;
    }

    // The file's lines as Samba reads them, without the set-up's: what must be left as it was.
    static void compareApartFromSetUp(const Dump &before, const Dump &after)
    {
        // The set-up may neither add nor lose a section that testparm shows. QCOMPARE returns from
        // this function only, so the caller goes on after a failure here, although the test is
        // already marked as failed.
        QCOMPARE(after.keys(), before.keys());
        for (auto section = before.cbegin(); section != before.cend(); ++section) {
            // Both are copies, from which the set-up's own parameters are taken out whether they
            // are there or not. What remains has to be equal, names and values alike.
            QMap<QString, QString> was = section.value(), now = after.value(section.key());
            for (const QString &name : ChangedParameters) {
                was.remove(name);
                now.remove(name);
            }
            QCOMPARE(now, was);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here skips the whole test program, as nothing in it works without the users.
        if (::geteuid() != 0)
            QSKIP("the test makes users with useradd and the set-up runs as root: run it as root");
        QVERIFY2(!QStandardPaths::findExecutable("testparm").isEmpty(), "testparm is missing");
        QVERIFY(QFileInfo(m_program).isExecutable());
        QString prefix;
        // Six characters, for example "vtqkzm", drawn again while the user "vtqkzma" or the group
        // "vtqkzmgrp" exists. The other names are not looked up; should one exist, useradd fails
        // for it and the check on makeUser() stops the test.
        do {
            prefix = QStringLiteral("vt");
            for (int i = 0; i < 4; ++i)
                prefix += QChar(u'a' + QRandomGenerator::global()->bounded(26));
        } while (::getpwnam((prefix + "a").toLatin1().constData()) ||
                 ::getgrnam((prefix + "grp").toLatin1().constData()));
        m_alice = prefix + "a";
        m_bob = prefix + "b";
        m_carol = prefix + "c";
        m_shared = prefix + "s";
        m_nogroup = prefix + "n";
        // Six characters of prefix and twelve more make 18, above the 15 that longUserName()
        // expects to be told about. The one-letter names have 7 and fit.
        m_longName = prefix + "longername12";
        m_group = prefix + "grp";
        // The group comes first, since carol and the shared user are made with it.
        QVERIFY(runQuietly("groupadd", {m_group}));
        // -U gives a user a group of the same name, -g makes an existing group the primary one and
        // -G adds a further membership. So m_group is the shared user's primary group with carol
        // as another member, which is the case refusedUsers() wants refused.
        QVERIFY(makeUser(m_alice, {"-U", "-s", "/bin/sh"}));
        QVERIFY(makeUser(m_bob, {"-U", "-s", "/bin/bash"}));
        QVERIFY(makeUser(m_carol, {"-U", "-s", "/usr/sbin/nologin", "-G", m_group}));
        QVERIFY(makeUser(m_shared, {"-g", m_group, "-s", "/bin/sh"}));
        QVERIFY(makeUser(m_nogroup, {"-g", "nogroup", "-s", "/bin/sh"}));
        QVERIFY(makeUser(m_longName, {"-U", "-s", "/bin/sh"}));
    }

    void cleanupTestCase()
    {
        // Only users recorded by makeUser() are deleted. userdel often takes the private group
        // along, and groupdel then fails, which does no harm as its result is not looked at.
        for (const QString &user : std::as_const(m_made)) {
            runQuietly("userdel", {user});
            runQuietly("groupdel", {user}); // a private group userdel left
        }
        // After the users, because groupdel refuses a group that is still some user's primary one,
        // as m_group is the shared user's. The name is empty when initTestCase() ended before
        // choosing it.
        if (!m_group.isEmpty())
            runQuietly("groupdel", {m_group});
        // The user who runs the tests and the system's spool got nothing of it.
        const QStringList touched = m_realUser.changes();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(u'\n')));
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadGroup |
                                                         QFile::ExeGroup | QFile::ReadOther |
                                                         QFile::ExeOther));
        // Only names so far: neither smb.conf nor the spool is made here. Each test writes its own
        // file, and several check that a refused run did not make the spool.
        m_config = path("smb.conf");
        m_spool = path("spool");
        m_deliver = path("velumo-deliver");
        // It only has to be a program that the guest account may run, since enable checks that;
        // these tests never have Samba run it. The mode is set explicitly so that it does not
        // depend on how the file was written.
        QVERIFY(WriteFile(m_deliver, "#!/bin/sh\nexit 0\n"));
        QVERIFY(::chmod(m_deliver.toLocal8Bit().constData(), 0755) == 0);
    }

    // Deleting the object removes the folder with everything in it: file, backup, spool and
    // copies.
    void cleanup() { m_dir.reset(); }

    // enable on files of many shapes: Samba then reads the message command, SMB1 and the
    // aliases, and the rest of the file as it was; a second run changes nothing; disable gives
    // back the very bytes; the backup is the file as it was.
    void configFiles_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("aliases");     // as testparm shows them; empty: none
        QTest::addColumn<QString>("minProtocol"); // as testparm shows it
        QTest::addColumn<int>("setAside");        // physical lines commented out
        QTest::addColumn<QString>("indent");      // of the block's lines

        // Debian's file as installed is the most useful sample. Where it is missing, a shortened
        // text of the same shape takes its place, with the same expected values.
        QByteArray debian = ReadFile("/usr/share/samba/smb.conf");
        if (debian.isEmpty())
            debian = "#======================= Global Settings =======================\n\n"
                     "[global]\n\n## Browsing/Identification ###\n\n"
                     "   workgroup = WORKGROUP\n   server role = standalone server\n"
                     "   map to guest = bad user\n   usershare allow guests = yes\n\n"
                     "#======================= Share Definitions =======================\n\n"
                     "[homes]\n   comment = Home Directories\n   browseable = no\n"
                     ";   write list = root, @lpadmin\n";
        const QString a = m_alice;
        // The last column is the indent the block has to take from the lines around it. Where
        // there is no [global] section with lines to copy from, as in "no [global] section" and
        // "empty file", a tab is expected.
        QTest::newRow("Debian's smb.conf") << debian << a << "NT1" << 0 << "   ";
        QTest::newRow("server min protocol above SMB1 set aside")
            << QByteArray("[global]\n   workgroup = LAB\n   server min protocol = SMB2\n\n"
                          "[data]\n   path = /srv\n")
            << a << "NT1" << 1 << "   ";
        // Names count whatever their case and run of blanks, and "min protocol" is the same
        // parameter as "server min protocol", so the line has to be found and set aside.
        QTest::newRow("its other name, odd case and blanks")
            << QByteArray("[ Global ]\n\tMin  Protocol = smb3_11\n\tWorkgroup = LAB\n") << a
            << "NT1" << 1 << "\t";
        // LANMAN2 is a dialect of SMB1 and already lets messages in, so the set-up must not raise
        // it to NT1.
        QTest::newRow("SMB1 already on is left alone")
            << QByteArray("[global]\n server min protocol = LANMAN2\n workgroup = LAB\n") << a
            << "LANMAN2" << 0 << " ";
        // The count is of physical lines: one parameter over two lines gives 2. The value is
        // written anew on one line, without the comma, with the new user at its end.
        QTest::newRow("netbios aliases merged, continuation line")
            << QByteArray("[global]\n  netbios aliases = files, \\\n     print\n"
                          "  workgroup = LAB\n[share]\n  path = /tmp\n")
            << "files print " + a << "NT1" << 2 << "  ";
        // The second [global] counts as well, and its later lines would win over the block. Its
        // aliases, its disable netbios and both lines of smb ports are set aside, which makes 4.
        QTest::newRow("a later [global] section")
            << QByteArray("[global]\n workgroup = LAB\n[share]\n path = /tmp\n[global]\n"
                          " netbios aliases = late\n disable netbios = yes\n smb ports = 445\n"
                          " smb ports = 445\n")
            << "late " + a << "NT1" << 4 << " ";
        // Port 139 is among the ports and NetBIOS is on, so neither line stands in the way and
        // nothing is set aside.
        QTest::newRow("ports with 139 and netbios on stay")
            << QByteArray("[global]\n smb ports = 139 445\n disable netbios = no\n") << a << "NT1"
            << 0 << " ";
        // Samba takes lines ahead of any header as global ones. The block goes with them and, like
        // them, has no indent.
        QTest::newRow("lines before any section")
            << QByteArray("workgroup = LAB\nnetbios name = box\n[share]\npath = /tmp\n") << a
            << "NT1" << 0 << "";
        QTest::newRow("no [global] section")
            << QByteArray("# shares only\n[share]\n   path = /tmp\n") << a << "NT1" << 0 << "\t";
        QTest::newRow("empty file") << QByteArray() << a << "NT1" << 0 << "\t";
        QTest::newRow("CRLF line endings")
            << QByteArray("[global]\r\n   workgroup = LAB\r\n   server min protocol = SMB2_02\r\n"
                          "\r\n[share]\r\n   path = /tmp\r\n")
            << a << "NT1" << 1 << "   ";
        QTest::newRow("no line ending at the end")
            << QByteArray("[global]\n   workgroup = LAB") << a << "NT1" << 0 << "   ";
        // An empty message command belongs to no other program, so it is set aside rather than
        // refused, unlike the ones in refusedFiles_data().
        QTest::newRow("an empty message command set aside")
            << QByteArray("[global]\n   message command =\n") << a << "NT1" << 1 << "   ";
        // Samba's reading, as testparm shows it.
        QTest::newRow("[ GLOBALS ] and [glo bal] are [global] too")
            << QByteArray("[global]\n workgroup = LAB\n[share]\n path = /tmp\n[ GLOBALS ]\n"
                          " server min protocol = SMB2\n[glo bal]\n disable netbios = yes\n")
            << a << "NT1" << 2 << " ";
        QTest::newRow("a header going on in the next line")
            << QByteArray("[glo\\\nbal]\n   server min protocol = SMB2\n") << a << "NT1" << 1
            << "   ";
        // The header still opens [share] although it continues the line with the backslash. The
        // message command below it is therefore the share's: it is neither set aside nor a reason
        // to refuse, as a global one would be.
        QTest::newRow("a backslash alone goes on into the next header")
            << QByteArray("[global]\n   workgroup = LAB\n\\\n[share]\n"
                          "   Message Command = logger %s\n   path = /tmp\n")
            << a << "NT1" << 0 << "   ";
        // The line ending in two backslashes takes in the empty line and goes on from there, so
        // "server min protocol = SMB2" is part of the server string's value. Setting it aside
        // would change that value; hence 0.
        QTest::newRow("two backslashes go on past an empty line")
            << QByteArray("[global]\n   server string = x\\\\\n\n   server min protocol = "
                          "SMB2\n")
            << a << "NT1" << 0 << "   ";
        // Whatever follows this line would be read as more of the server string. The block has to
        // be added so that Samba still sees its first line as one of its own, and disable has to
        // give back the backslash as it was.
        QTest::newRow("the last line ends in a backslash")
            << QByteArray("[global]\n   workgroup = LAB\n   server string = LAB \\\n") << a << "NT1"
            << 0 << "   ";
        QTest::newRow("... without a line ending")
            << QByteArray("[global]\n   workgroup = LAB\n   server string = LAB \\") << a << "NT1"
            << 0 << "   ";
        // The old value ends in a backslash that is text, as nothing follows it. The user is
        // already among the aliases and is not added again, so the value stays as it was, while
        // the line itself is replaced and set aside.
        QTest::newRow("... in the aliases the block takes over")
            << ("[global]\n   netbios aliases = " + a.toUtf8() + " \\") << a + " \\"
            << "NT1" << 1 << "   ";
        // Samba passes over blanks inside these words: "Y es" is yes, so that line is set aside,
        // and "nt 1" is NT1, so that line stays. Hence 1 and not 2.
        QTest::newRow("words of booleans and protocols with blanks")
            << QByteArray("[global]\n   disable netbios = Y es\n   server min protocol = nt 1\n")
            << a << "NT1" << 1 << "   ";
        // The open quote runs to the end of the line, so the old value is a single alias with a
        // blank in it. The user's name inside it is no alias of its own and has to be added after
        // it.
        QTest::newRow("aliases in quotes")
            << ("[global]\n   netbios aliases = \"files " + a.toUtf8() + "\n")
            << "\"files " + a + "\" " + a << "NT1" << 1 << "   ";
        QTest::newRow("the last line ends in a CR")
            << QByteArray("[global]\n   workgroup = LAB\r") << a << "NT1" << 0 << "   ";
        // The file already has three comments that begin with Velumo's mark. Each is set aside
        // once more, with a second mark in front, so that disable takes off one mark and brings
        // back the comment instead of turning it into a setting.
        QTest::newRow("comments that look like Velumo's lines")
            << QByteArray("# Velumo: was: # Velumo: receiving messages\n"
                          "# Velumo: was: server min protocol = SMB3\n[global]\n"
                          "# Velumo: was: # Velumo: receiving messages; \"velumo-receiving "
                          "disable\" removes this\n   workgroup = LAB\n[share]\n   path = /tmp\n")
            << a << "NT1" << 3 << "   ";
    }

    void configFiles()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, aliases);
        QFETCH(QString, minProtocol);
        QFETCH(int, setAside);
        QFETCH(QString, indent);
        QVERIFY(WriteFile(m_config, original));
        // A mode other than the usual 0644, so the check further down shows that a rewritten file
        // keeps the mode it had.
        QVERIFY(::chmod(m_config.toLocal8Bit().constData(), 0640) == 0);
        const Dump before = testparm(m_config);

        Run result = receiving({"enable", m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // enable has to say that it turns SMB1 on, whatever the file.
        QVERIFY2(result.out.contains("SMB1"), qPrintable(result.out));
        const QByteArray enabled = ReadFile(m_config);
        int testparmExit = -1;
        const Dump after = testparm(m_config, &testparmExit);
        QCOMPARE(testparmExit, 0);
        const QMap<QString, QString> global = after.value("global");
        QCOMPARE(global.value("message command"), command());
        QCOMPARE(global.value("server min protocol"), minProtocol);
        QCOMPARE(global.value("netbios aliases"), aliases);
        // testparm leaves out parameters at their default, so a missing one has to pass: NetBIOS
        // is on by default, and port 139 is among the default ports.
        QVERIFY(global.value("disable netbios", "No") == "No");
        QVERIFY(global.value("smb ports", "139").split(u' ').contains("139"));
        compareApartFromSetUp(before, after);
        // The difference and not the plain count, since one row starts with three such marks:
        // there 6 minus 3 gives 3.
        QCOMPARE(enabled.count("# Velumo: was: ") - original.count("# Velumo: was: "), setAside);
        int commands = 0; // Samba's, not in comments
        for (const QByteArray &line : enabled.split('\n')) {
            // Lines set aside begin with '#', and a share's "Message Command" differs in case, so
            // what is left is the block's own line. Its indent is whatever stands before the first
            // 'm'.
            if (line.trimmed().startsWith("message command")) {
                ++commands;
                QCOMPARE(QString::fromUtf8(line.left(line.indexOf('m'))), indent);
            }
        }
        QCOMPARE(commands, 1);
        // New lines end the way the file's lines do.
        const QByteArray block = enabled.mid(enabled.indexOf("# Velumo: receiving"));
        if (!original.contains("\r\n"))
            QVERIFY(!block.left(block.indexOf("# Velumo: end")).contains('\r'));
        if (original.contains("\r\n"))
            QCOMPARE(enabled.count('\n'), enabled.count("\r\n"));
        // Byte for byte, and also after disable below: a later run keeps a backup that is there
        // and does not replace it by the file as it finds it.
        QCOMPARE(ReadFile(m_config + ".velumo-backup"), original);
        struct stat info = {};
        QVERIFY(::stat(m_config.toLocal8Bit().constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0640));

        // The very same bytes are asked for, so a second enable may not set the block's own lines
        // aside or write a second block.
        result = receiving({"enable", m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), enabled);

        result = receiving({"disable"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
        QCOMPARE(ReadFile(m_config + ".velumo-backup"), original);
    }

    // Files as the earlier velumo-receiving left them after enable, with its block and the lines it
    // set aside (the message command's program named anew): disable gives back the file as it
    // was, and so does enable over them followed by disable.
    void earlierVersionsFiles_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("enabled");
        // The text under "enabled" is kept as it is and not made by the present program: it pins
        // down what disable has to understand. Its alias is a fixed "alice", which need not be a
        // user here, as disable only reads the text.
        QTest::newRow("set aside, all kinds")
            << QByteArray("[global]\n   workgroup = LAB\n   server min protocol = SMB2\n   netbios "
                          "aliases = files\n   disable netbios = yes\n   smb ports = "
                          "445\n\n[data]\n   path = /srv\n")
            << QByteArray("[global]\n   workgroup = LAB\n# Velumo: was:    server min protocol = "
                          "SMB2\n# Velumo: was:    netbios aliases = files\n# Velumo: was:    "
                          "disable netbios = yes\n# Velumo: was:    smb ports = 445\n   # Velumo: "
                          "receiving messages; \"velumo-receiving disable\" removes this\n   "
                          "message command = /usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' "
                          "'%L'\n   server min protocol = NT1\n   netbios aliases = files alice\n  "
                          " # Velumo: end\n\n[data]\n   path = /srv\n");
        QTest::newRow("CRLF")
            << QByteArray("[global]\r\n   workgroup = LAB\r\n   min protocol = "
                          "SMB2_02\r\n\r\n[share]\r\n   path = /tmp\r\n")
            << QByteArray(
                   "[global]\r\n   workgroup = LAB\r\n# Velumo: was:    min protocol = SMB2_02\r\n "
                   "  # Velumo: receiving messages; \"velumo-receiving disable\" removes this\r\n  "
                   " message command = /usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' '%L'\r\n  "
                   " server min protocol = NT1\r\n   netbios aliases = alice\r\n   # Velumo: "
                   "end\r\n\r\n[share]\r\n   path = /tmp\r\n");
        // The original has no line ending, and neither does the last line of the block. The line
        // ending put in ahead of the block therefore has to go with it, or disable would give back
        // one byte too many.
        QTest::newRow("no line ending at the end")
            << QByteArray("[global]\n   workgroup = LAB")
            << QByteArray("[global]\n   workgroup = LAB\n   # Velumo: receiving messages; "
                          "\"velumo-receiving disable\" removes this\n   message command = "
                          "/usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' '%L'\n   server min "
                          "protocol = NT1\n   netbios aliases = alice\n   # Velumo: end");
        // Here the block brings its own [global] header and stands before everything else, outside
        // of any older section. Taking it out has to take the header along.
        QTest::newRow("no [global]")
            << QByteArray("# shares only\n[share]\n   path = /tmp\n")
            << QByteArray("# Velumo: receiving messages; \"velumo-receiving disable\" removes "
                          "this\n[global]\n\tmessage command = /usr/libexec/velumo/velumo-deliver "
                          "'%s' '%f' '%m' '%L'\n\tserver min protocol = NT1\n\tnetbios aliases = "
                          "alice\n# Velumo: end\n# shares only\n[share]\n   path = /tmp\n");
        // Each physical line of the continued parameter has a mark of its own, and the backslash
        // is kept at the end of the first, so taking off both marks joins them again.
        QTest::newRow("continued aliases")
            << QByteArray("[global]\n  netbios aliases = files, \\\n     print\n  workgroup = "
                          "LAB\n[share]\n  path = /tmp\n")
            << QByteArray(
                   "[global]\n# Velumo: was:   netbios aliases = files, \\\n# Velumo: was:      "
                   "print\n  workgroup = LAB\n  # Velumo: receiving messages; \"velumo-receiving "
                   "disable\" removes this\n  message command = /usr/libexec/velumo/velumo-deliver "
                   "'%s' '%f' '%m' '%L'\n  server min protocol = NT1\n  netbios aliases = files "
                   "print alice\n  # Velumo: end\n[share]\n  path = /tmp\n");
        // "LAB\r\r\n" is the file's own CR followed by a line ending that was added. disable may
        // take away only the added "\r\n"; the first CR belongs to the original.
        QTest::newRow("CRLF, last line ends in a CR")
            << QByteArray("[global]\r\n   workgroup = LAB\r")
            << QByteArray("[global]\r\n   workgroup = LAB\r\r\n   # Velumo: receiving messages; "
                          "\"velumo-receiving disable\" removes this\r\n   message command = "
                          "/usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' '%L'\r\n   server min "
                          "protocol = NT1\r\n   netbios aliases = alice\r\n   # Velumo: end");
        QTest::newRow("empty")
            << QByteArray("")
            << QByteArray("# Velumo: receiving messages; \"velumo-receiving disable\" removes "
                          "this\n[global]\n\tmessage command = /usr/libexec/velumo/velumo-deliver "
                          "'%s' '%f' '%m' '%L'\n\tserver min protocol = NT1\n\tnetbios aliases = "
                          "alice\n# Velumo: end\n");
        QTest::newRow("header alone")
            << QByteArray("[global]")
            << QByteArray(
                   "[global]\n\t# Velumo: receiving messages; \"velumo-receiving disable\" removes "
                   "this\n\tmessage command = /usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' "
                   "'%L'\n\tserver min protocol = NT1\n\tnetbios aliases = alice\n\t# Velumo: end");
        QTest::newRow("lines before any section")
            << QByteArray("workgroup = LAB\nnetbios name = box\n[share]\npath = /tmp\n")
            << QByteArray(
                   "workgroup = LAB\nnetbios name = box\n# Velumo: receiving messages; "
                   "\"velumo-receiving disable\" removes this\nmessage command = "
                   "/usr/libexec/velumo/velumo-deliver '%s' '%f' '%m' '%L'\nserver min protocol = "
                   "NT1\nnetbios aliases = alice\n# Velumo: end\n[share]\npath = /tmp\n");
    }

    void earlierVersionsFiles()
    {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, enabled);
        QVERIFY(WriteFile(m_config, enabled));
        // Its message command passes on no address: status says to enable again.
        const QString outdated = "does not pass on the address each message comes from: run "
                                 "velumo-receiving enable again";
        // Asked before anything is changed, as both disable and enable rewrite the file.
        Run result = receiving({"status"});
        QVERIFY2(result.out.contains(outdated), qPrintable(result.out));
        result = receiving({"disable"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);

        // The earlier file is written again, so that enable has the old block to deal with and not
        // the original that disable just gave back.
        QVERIFY(WriteFile(m_config, enabled));
        result = receiving({"enable", m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // Equal to the present command, with its '%I', so the old block was replaced and not
        // merely added to.
        QCOMPARE(testparm(m_config).value("global").value("message command"), command());
        result = receiving({"status"});
        QVERIFY2(!result.out.contains(outdated), qPrintable(result.out));
        result = receiving({"disable"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
    }

    // More users later: they join those set up before, and only the aliases line changes; the
    // backup stays the file as it first was.
    void moreUsersJoin()
    {
        const QByteArray original = "[global]\n   workgroup = LAB\n   netbios aliases = files\n";
        QVERIFY(WriteFile(m_config, original));
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        const QList<QByteArray> first = ReadFile(m_config).split('\n');
        const Run result = receiving({"enable", m_bob});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        const QList<QByteArray> second = ReadFile(m_config).split('\n');
        // The same number of lines, so comparing them one by one is sound and no line was put in
        // between.
        QCOMPARE(second.size(), first.size());
        QStringList changed;
        for (qsizetype i = 0; i < first.size(); ++i) {
            if (first[i] != second[i])
                changed.append(QString::fromUtf8(second[i]).trimmed());
        }
        // The old alias first, then the users in the order they joined. Any other line that
        // changed would be in the list too and make it longer.
        QCOMPARE(changed, QStringList{"netbios aliases = files " + m_alice + " " + m_bob});
        QCOMPARE(receivingUsers(m_spool), (QStringList{m_alice, m_bob}));
        QCOMPARE(ReadFile(m_config + ".velumo-backup"), original);

        // Naming one of them again changes nothing.
        const QByteArray both = ReadFile(m_config);
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        QCOMPARE(ReadFile(m_config), both);
        QCOMPARE(receivingUsers(m_spool), (QStringList{m_alice, m_bob}));
    }

    // A run that stops while it writes the backup leaves none, or a whole one, never a part of
    // one that later runs would keep. Here the limit on the size of the files it writes stops it
    // (SIGXFSZ): disable writes the file as it was first, the smaller, then the backup of the
    // larger enabled file, and the limit lies between.
    void backupIsWholeOrNone()
    {
        const QByteArray original = "[global]\n   workgroup = LAB\n";
        QVERIFY(WriteFile(m_config, original));
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        const QString backup = m_config + ".velumo-backup";
        // Without a backup, disable has to write a new one, and that is the write the limit is
        // meant to stop.
        QVERIFY(QFile::remove(backup));
        const QByteArray enabled = ReadFile(m_config);
        // The original has 28 bytes and the enabled file more, so half of their sum lies above the
        // one and below the other: writing the original fits and writing the backup does not.
        const qint64 limit = (original.size() + enabled.size()) / 2;
        // The limit on core files is set to 0, so that the signal leaves no core file behind.
        const Run stopped = run(
            "prlimit", QStringList{QStringLiteral("--fsize=%1").arg(limit), "--core=0", m_program} +
                           receivingArguments({"disable"}));
        QVERIFY2(stopped.exitCode == -1, qPrintable(stopped.err)); // ended by the limit
        // The file itself has to be unchanged still: the new contents may take its place only once
        // the backup is complete.
        QCOMPARE(ReadFile(m_config), enabled);
        if (QFile::exists(backup))
            QCOMPARE(ReadFile(backup), enabled);

        // A run without the limit has to get through whatever the stopped one left. The backup it
        // leaves is the enabled file, as that is what smb.conf was when no backup existed.
        const Run result = receiving({"disable"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
        QCOMPARE(ReadFile(backup), enabled);
    }

    // Files the set-up must not touch: nothing changes, not even the spool or a backup. Each is
    // refused with Samba's testparm installed, and without it, as velumo-receiving follows the
    // files itself; @DIR@ is the test's folder, where included.conf is.
    void refusedFiles_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QByteArray>("included"); // included.conf; none when empty
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("testparmOnly"); // only testparm finds it
        // The text expected in the error holds the line number and the command itself, so that
        // people can see which program they would be switching off.
        QTest::newRow("another program's message command")
            << QByteArray("[global]\n   workgroup = LAB\n   message command = /usr/local/bin/popup "
                          "'%s' &\n[share]\n   path = /tmp\n")
            << QByteArray()
            << "(line 3), which Samba runs for every message:\n"
               "    message command = /usr/local/bin/popup '%s' &"
            << false;
        QTest::newRow("... in a later [global] section")
            << QByteArray("[global]\n   workgroup = LAB\n[share]\n   path = /tmp\n[global]\n"
                          "   Message Command = logger %s\n")
            << QByteArray() << "logger %s" << false;
        QTest::newRow("... before any section")
            << QByteArray("message command = cat %s\n[share]\n   path = /tmp\n") << QByteArray()
            << "cat %s" << false;
        // The message has to name both places: the line in the included file and the line that
        // includes it.
        QTest::newRow("... in an included file")
            << QByteArray("[global]\n   workgroup = LAB\n   include = @DIR@/included.conf\n")
            << QByteArray("[global]\n   message command = logger %s\n")
            << "@DIR@/included.conf (line 2, included at @DIR@/smb.conf line 3) has a message "
               "command, which Samba runs for every message:\n    message command = logger %s"
            << false;
        // The include stands after the place where the block would go. Its SMB2 would be read last
        // and win over the block's NT1, and the set-up changes smb.conf only, so it has to refuse.
        QTest::newRow("an include in a later [global] sets SMB2")
            << QByteArray("[global]\n   workgroup = LAB\n[share]\n   path = /tmp\n[global]\n"
                          "   include = @DIR@/included.conf\n")
            << QByteArray("server min protocol = SMB2\n")
            << "server min protocol = SMB2 is in force, set in @DIR@/included.conf line 1, "
               "included at @DIR@/smb.conf line 6, and Samba takes messages only over SMB1"
            << false;
        // The include is in a share, but the file it brings opens [global] itself, so its setting
        // is a global one and is read last.
        QTest::newRow("an include at the end, in a share, sets SMB2")
            << QByteArray("[global]\n   workgroup = LAB\n[share]\n   path = /tmp\n"
                          "   include = @DIR@/included.conf")
            << QByteArray("[global]\nmin protocol = SMB2_10\n")
            << "server min protocol = SMB2_10 is in force, set in @DIR@/included.conf line 2"
            << false;
        // In smb.conf an empty message command is set aside, but in an included file it stays in
        // force after the block and would switch Velumo's off, so here it is refused.
        QTest::newRow("an include empties the message command")
            << QByteArray("[global]\n   workgroup = LAB\n[x]\n   path = /tmp\n"
                          "   include = @DIR@/included.conf\n")
            << QByteArray("[global]\n   message command =\n")
            << "an empty message command, which switches Velumo's off, is in force, set in "
               "@DIR@/included.conf line 2"
            << false;
        QTest::newRow("... under [glo bal]")
            << QByteArray(
                   "[global]\n   workgroup = LAB\n[glo bal]\n   message command = logger %s\n")
            << QByteArray() << "(line 4), which Samba runs for every message" << false;
        // The line looks like a comment but continues the server string. disable could not tell it
        // from one set aside and would take away its mark, changing the value.
        QTest::newRow("a line like Velumo's going on a parameter")
            << QByteArray("[global]\n   server string = x \\\n# Velumo: was: y\n") << QByteArray()
            << "line 3 looks like a line of Velumo's own" << false;
        QTest::newRow("a header without its ]")
            << QByteArray("[global]\n   workgroup = LAB\n[share\n   path = /tmp\n") << QByteArray()
            << "line 3 starts a section header without its ']'" << false;
        // Whether a value is allowed is something only Samba's own program is asked about, hence
        // testparmOnly: this row is run with testparm alone.
        QTest::newRow("testparm finds fault")
            << QByteArray("[global]\n   security = bogus\n") << QByteArray() << "testparm" << true;
    }

    void refusedFiles()
    {
        QFETCH(QByteArray, original);
        QFETCH(QByteArray, included);
        QFETCH(QString, said);
        QFETCH(bool, testparmOnly);
        const QByteArray dir = QFile::encodeName(m_dir->path());
        original.replace("@DIR@", dir);
        said.replace("@DIR@", m_dir->path());
        QVERIFY(WriteFile(m_config, original));
        if (!included.isEmpty())
            QVERIFY(WriteFile(path("included.conf"), included));
        // Both rounds use the same file, so the second also depends on the first having left
        // nothing behind.
        for (const bool withTestparm : {true, false}) {
            if (!withTestparm && testparmOnly)
                continue;
            const Run result = withTestparm
                                   ? receiving({"enable", m_alice})
                                   : withoutTestparm(receivingArguments({"enable", m_alice}));
            // 2 is the exit code for a file the set-up will not change.
            QCOMPARE(result.exitCode, 2);
            QVERIFY2(result.err.contains(said), qPrintable(result.err));
            QCOMPARE(ReadFile(m_config), original);
            QVERIFY(!QFile::exists(m_config + ".velumo-backup"));
            QVERIFY(!QFile::exists(m_spool));
            QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(),
                     included.isEmpty() ? 2 : 3);
        }
    }

    // Users who are refused, and nothing is changed for anyone: a user that does not exist, one
    // whose primary group others read through, and something other than a folder where the
    // inbox goes.
    void refusedUsers_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("planted"); // at the inbox's place: "", "link" or "file"
        QTest::addColumn<QString>("said");
        QTest::newRow("no such user") << "vtnosuchuser1"
                                      << ""
                                      << "there is no user vtnosuchuser1";
        // The group is refused because carol could read through it, so the error has to give her
        // name and not only that of the group.
        QTest::newRow("group with another member") << m_shared << "" << m_carol;
        // This user shares its primary group with the guest account, which would give the account
        // that delivers messages the group's rights on the inbox.
        QTest::newRow("group that is another account's primary") << m_nogroup << ""
                                                                 << "nobody";
        QTest::newRow("symbolic link at the inbox") << m_bob << "link"
                                                    << "symbolic link";
        QTest::newRow("file at the inbox") << m_bob << "file"
                                           << "not a folder";
    }

    void refusedUsers()
    {
        QFETCH(QString, user);
        QFETCH(QString, planted);
        QFETCH(QString, said);
        const QByteArray original = "[global]\n   workgroup = LAB\n";
        QVERIFY(WriteFile(m_config, original));
        const QString target = path("elsewhere");
        const QString inbox = m_spool + "/" + user;
        if (!planted.isEmpty()) {
            // The spool has to exist for something to stand in it. The target of the link is
            // private and root's, so a run that followed the link and gave the folder to the user
            // would show in its owner or mode.
            QVERIFY(QDir().mkdir(m_spool));
            QVERIFY(QDir().mkdir(target));
            QVERIFY(::chmod(target.toLocal8Bit().constData(), 0700) == 0);
            if (planted == "link")
                QVERIFY(QFile::link(target, inbox));
            else
                QVERIFY(WriteFile(inbox, "x"));
        }
        // alice comes first and is fine by herself. The checks of all users have to be done before
        // anything is made, or her inbox would be there when the second name is refused.
        const Run result = receiving({"enable", m_alice, user});
        QCOMPARE(result.exitCode, 4);
        QVERIFY2(result.err.contains(said), qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
        QVERIFY(!QFile::exists(m_config + ".velumo-backup"));
        if (planted.isEmpty()) {
            // Nothing was there before, so not even the spool may have been made. In the other
            // case the spool was made by the test, and alice's inbox is what must not be in it.
            QVERIFY(!QFile::exists(m_spool));
        } else {
            QVERIFY(!QFile::exists(m_spool + "/" + m_alice));
            const Status place = lstatOf(inbox);
            // What was planted is still what it was, neither replaced by a folder nor removed.
            QVERIFY(planted == "link" ? S_ISLNK(place.info.st_mode) : S_ISREG(place.info.st_mode));
            const Status elsewhere = lstatOf(target);
            QCOMPARE(elsewhere.info.st_mode & 07777, mode_t(0700));
            QCOMPARE(elsewhere.info.st_uid, uid_t(0));
        }
    }

    // The spool and the inboxes: made, or mended when they are there with the wrong owner or
    // mode; and the inbox library counts the users as receiving.
    void inboxes()
    {
        QVERIFY(WriteFile(m_config, "[global]\n"));
        QVERIFY(QDir().mkdir(m_spool));
        // A spool that is closed to other users, and below an inbox that is root's with mode 0755:
        // both are there but wrong, and enable has to put them right. alice's inbox is missing and
        // has to be made, so the one run covers both ways.
        QVERIFY(::chmod(m_spool.toLocal8Bit().constData(), 0700) == 0);
        const QString bobInbox = m_spool + "/" + m_bob;
        QVERIFY(QDir().mkdir(bobInbox));
        QVERIFY(::chmod(bobInbox.toLocal8Bit().constData(), 0755) == 0);
        // A folder with the user's name is not enough for the library; with this owner and mode
        // bob does not count as receiving.
        QCOMPARE(receivingUsers(m_spool), QStringList());

        const Run result = receiving({"enable", m_bob, m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(m_alice) && result.out.contains(m_spool),
                 qPrintable(result.out));
        const Status spool = lstatOf(m_spool);
        QCOMPARE(spool.info.st_uid, uid_t(0));
        QCOMPARE(spool.info.st_mode & 07777, mode_t(0755));
        for (const QString &user : {m_alice, m_bob}) {
            const Status inbox = lstatOf(m_spool + "/" + user);
            QVERIFY(S_ISDIR(inbox.info.st_mode));
            QCOMPARE(inbox.info.st_uid, uidOf(user));
            QCOMPARE(inbox.info.st_gid, groupOf(user));
            // 03733: the owner may do everything; others may put files in but not list them. The
            // set-group-id bit gives new files the inbox's group, which is the user's own, and the
            // sticky bit keeps the writers from removing each other's files.
            QCOMPARE(inbox.info.st_mode & 07777, mode_t(03733));
        }
        QCOMPARE(receivingUsers(m_spool), (QStringList{m_alice, m_bob}));
    }

    // An inbox appears whole: while enable makes it and disable takes it away again, over and
    // over, nobody ever sees its name in the spool with another owner, group or mode (a running
    // messenger would call it "not an inbox of yours"), and nothing hidden is left beside it.
    void inboxAppearsWhole()
    {
        QVERIFY(WriteFile(m_config, "[global]\n"));
        QVERIFY(QDir().mkdir(m_spool));
        // disable removes a spool that is empty. With this file in it the folder stays the same
        // one through all rounds, and the watch, which is tied to that folder, goes on seeing what
        // happens in it.
        QVERIFY(WriteFile(m_spool + "/.keep", "keeps the spool through disable\n"));
        EntryWatch watch(m_spool, m_alice, uidOf(m_alice), groupOf(m_alice), 03733);
        QVERIFY(watch.watching());
        constexpr int Rounds = 40;
        for (int round = 0; round < Rounds; ++round) {
            Run result = receiving({"enable", m_alice});
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
            // Hidden names are listed as well, so a folder prepared under another name and left
            // behind would be found.
            QCOMPARE(
                QDir(m_spool).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                (QStringList{".keep", m_alice}));
            result = receiving({"disable"});
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
            QCOMPARE(
                QDir(m_spool).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{".keep"});
        }
        // The results are read after this, when the thread has ended and its last events are
        // counted.
        watch.stop();
        QVERIFY2(watch.wrong().isEmpty(), qPrintable(watch.wrong().join(u'\n')));
        // Without a lower bound the test would also pass if the watch had seen nothing at all.
        QVERIFY(watch.sightings() >= Rounds);
    }

    // A message dropped into alice's inbox, by the guest account as Samba's message command or
    // by another user as net: alice reads and removes it; a third user can neither read it nor
    // list the inbox.
    void messagesStayPrivate_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("the guest account") << "nobody";
        QTest::newRow("another user") << m_bob;
    }

    void messagesStayPrivate()
    {
        QFETCH(QString, writer);
        QVERIFY(WriteFile(m_config, "[global]\n"));
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        const QString dropper = reachableCopy(m_dropper);
        QVERIFY(!dropper.isEmpty());
        const QString inbox = m_spool + "/" + m_alice;

        // The first argument is the inbox and the last the text; the three between them are passed
        // on as the message's other details. Running it as the writer tests the inbox's
        // permissions and not root's rights.
        const Run dropped =
            runAs(writer, dropper, {inbox, "tester", "LAB", "someone", "for alice only"});
        QVERIFY2(dropped.exitCode == 0, qPrintable(dropped.err));
        const QString file = inbox + "/" + dropped.out.trimmed() + ".msg";
        QVERIFY(QFile::exists(file));

        // The file was made by another user, so that alice can read it at all is due to how the
        // inbox and the message are made.
        const Run read = runAs(m_alice, "cat", {file});
        QCOMPARE(read.exitCode, 0);
        // The text has to be the end of the file, after an empty line.
        QVERIFY(read.out.endsWith("\n\nfor alice only"));
        const Run snooped = runAs(m_carol, "cat", {file});
        QVERIFY(snooped.exitCode != 0);
        QVERIFY(!snooped.out.contains("alice"));
        QVERIFY(runAs(m_carol, "ls", {inbox}).exitCode != 0);
        // The file is not hers but the inbox is: in a folder with the sticky bit the folder's
        // owner may remove files of others too.
        QCOMPARE(runAs(m_alice, "rm", {"-f", file}).exitCode, 0);
        QVERIFY(!QFile::exists(file));
    }

    // A user whose name is no NetBIOS name gets an inbox and no alias, and is told so.
    void longUserName()
    {
        QVERIFY(WriteFile(m_config, "[global]\n   workgroup = LAB\n"));
        const Run result = receiving({"enable", m_longName, m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        // The message has to name the user and the limit of 15 characters.
        QVERIFY2(result.err.contains(m_longName) && result.err.contains("15"),
                 qPrintable(result.err));
        // The whole value is compared, so a shortened form of the long name would not pass either.
        QCOMPARE(testparm(m_config).value("global").value("netbios aliases"), m_alice);
        QCOMPARE(receivingUsers(m_spool), (QStringList{m_alice, m_longName}));
    }

    // Without names: the people's accounts; no account without a login shell, and those whose
    // group is not their own left out with a warning. enable says that their login names are
    // now published on the LAN, and how to publish fewer; with names it does not.
    void everyPerson()
    {
        QVERIFY(WriteFile(m_config, "[global]\n"));
        const QString published = "Every person's login name here is now a NetBIOS name of this "
                                  "computer (";
        const QString limit = "To publish only some, name them: velumo-receiving enable alice "
                              "bob. To take a user out again: velumo-receiving disable, then "
                              "velumo-receiving enable with the names you want";
        // First with names, where the two texts about publishing must not appear; then disable, so
        // that the run without names starts from the plain file.
        Run result = receiving({"enable", m_alice, m_bob});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(!result.out.contains(published) && !result.out.contains(limit),
                 qPrintable(result.out));
        QCOMPARE(receiving({"disable"}).exitCode, 0);

        result = receiving({"enable"});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(published) && result.out.contains(limit),
                 qPrintable(result.out));
        // Only the first line of the notice is taken, the one with the names. The long name is
        // missing there since it gets no alias, although the user does get an inbox.
        const QString line = result.out.mid(result.out.indexOf(published)).section(u'\n', 0, 0);
        QVERIFY2(line.contains(m_alice) && line.contains(m_bob) && !line.contains(m_longName),
                 qPrintable(line));
        // Next to the warning about SMB1.
        QVERIFY2(result.out.indexOf("SMB1 is now on") < result.out.indexOf(published),
                 qPrintable(result.out));
        const QStringList users = receivingUsers(m_spool);
        // contains() and not a whole list, because the computer's real people get inboxes in this
        // spool as well and the test does not know who they are.
        QVERIFY(users.contains(m_alice) && users.contains(m_bob) && users.contains(m_longName));
        QVERIFY(!users.contains(m_carol));
        // With names such users end the run with exit code 4, as refusedUsers() shows. Without
        // names they are left out, the run goes on, and the error output has to mention them.
        QVERIFY(!users.contains(m_shared) && !users.contains(m_nogroup));
        QVERIFY2(result.err.contains(m_shared) && result.err.contains(m_nogroup),
                 qPrintable(result.err));
        QVERIFY(!users.contains("nobody") && !users.contains("root"));

        // The way back to fewer names that enable gives: disable, then enable with the names.
        QCOMPARE(receiving({"disable"}).exitCode, 0);
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        // Whole values this time: after disable nothing of the earlier users may come back.
        QCOMPARE(testparm(m_config).value("global").value("netbios aliases"), m_alice);
        QCOMPARE(receivingUsers(m_spool), QStringList{m_alice});
    }

    // A spool that others than root could change, or that the guest account cannot get into.
    void refusedSpool_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("symbolic link") << "link"
                                       << "symbolic link";
        QTest::newRow("a user's") << "user's"
                                  << "not to root";
        QTest::newRow("writable by all") << "0777"
                                         << "written by others";
        QTest::newRow("in a private folder") << "private"
                                             << "guest account";
    }

    void refusedSpool()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        const QByteArray original = "[global]\n";
        QVERIFY(WriteFile(m_config, original));
        const QString real = path("real");
        QVERIFY(QDir().mkdir(real));
        // Each kind breaks one rule only. "private" leaves the spool unmade in a folder the guest
        // account cannot pass through; "user's" and "0777" make the existing folder itself the
        // spool, with a wrong owner or a wrong mode.
        if (kind == "link") {
            QVERIFY(QFile::link(real, m_spool));
        } else if (kind == "private") {
            QVERIFY(::chmod(real.toLocal8Bit().constData(), 0700) == 0);
            m_spool = real + "/spool";
        } else {
            m_spool = real;
            if (kind == "user's")
                QVERIFY(::chown(real.toLocal8Bit().constData(), uidOf(m_alice), 0) == 0);
            else
                QVERIFY(::chmod(real.toLocal8Bit().constData(), 0777) == 0);
        }
        const Run result = receiving({"enable", m_alice});
        // 5 is the exit code for places that do not serve, here the spool and in deliverProgram()
        // the program.
        QCOMPARE(result.exitCode, 5);
        QVERIFY2(result.err.contains(said), qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
        // This is the folder behind all four kinds, so an inbox or a spool made before the refusal
        // would be found in it.
        QVERIFY(QDir(real).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // The message command must be a program the guest account can run, at a path Samba leaves
    // as it is; a blank in it is quoted.
    void deliverProgram_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("programMode");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("in a private folder") << "build" << 0700 << 0755 << 5;
        QTest::newRow("not for others to run") << "bin" << 0755 << 0750 << 5;
        // Samba replaces $ and % sequences in the command, so a path with either would not reach
        // it as written.
        QTest::newRow("a $ in the path") << "a$b" << 0755 << 0755 << 5;
        QTest::newRow("a % in the path") << "50%" << 0755 << 0755 << 5;
        QTest::newRow("a blank in the path") << "my bin" << 0755 << 0755 << 0;
        // Samba makes a run of blanks into one, as the rows of sambaModel_data() show, so such a
        // path would name another file even in quotes.
        QTest::newRow("two blanks in a row") << "my  bin" << 0755 << 0755 << 5;
    }

    void deliverProgram()
    {
        QFETCH(QString, folder);
        QFETCH(int, folderMode);
        QFETCH(int, programMode);
        QFETCH(int, exitCode);
        const QByteArray original = "[global]\n";
        QVERIFY(WriteFile(m_config, original));
        QVERIFY(QDir().mkdir(path(folder)));
        QVERIFY(::chmod(path(folder).toLocal8Bit().constData(), mode_t(folderMode)) == 0);
        const QString program = path(folder) + "/velumo-deliver";
        QVERIFY(QFile::rename(m_deliver, program));
        QVERIFY(::chmod(program.toLocal8Bit().constData(), mode_t(programMode)) == 0);
        m_deliver = program;
        const Run result = receiving({"enable", m_alice});
        QCOMPARE(result.exitCode, exitCode);
        if (exitCode != 0) {
            // The fault may lie with the folder or with the program, so the error may name either.
            QVERIFY2(result.err.contains(program) || result.err.contains(path(folder)),
                     qPrintable(result.err));
            QCOMPARE(ReadFile(m_config), original);
            QVERIFY(!QFile::exists(m_spool));
        } else {
            // command() begins with the bare path, so cutting off as many characters as the path
            // has leaves the arguments; only the path gets quotes around it.
            QCOMPARE(testparm(m_config).value("global").value("message command"),
                     "'" + program + "'" + command().mid(program.size()));
        }
    }

    // disable keeps an inbox that holds a message and says so, removes the empty ones, and finds
    // the spool in the message command it takes out; a second disable has nothing to do.
    void disableKeepsMessages()
    {
        const QByteArray original = "[global]\n   server min protocol = SMB3\n";
        QVERIFY(WriteFile(m_config, original));
        QCOMPARE(receiving({"enable", m_alice, m_bob}).exitCode, 0);
        const QString dropper = reachableCopy(m_dropper);
        QVERIFY(runAs("nobody", dropper,
                      {m_spool + "/" + m_alice, "tester", "LAB", "someone", "unread"})
                    .exitCode == 0);
        // Its owner and mode are not those of an inbox, so although it is empty and carries a
        // user's name it is not disable's to remove.
        QVERIFY(QDir().mkdir(m_spool + "/" + m_carol)); // empty, but not an inbox

        // Run without --spool: the spool can be learned only from the message command in the file,
        // so it has to be read before the block is taken out.
        Run result = run(m_program, {"disable", "--config", m_config});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(ReadFile(m_config), original);
        QVERIFY2(result.out.contains("Kept the inbox " + m_spool + "/" + m_alice),
                 qPrintable(result.out));
        QCOMPARE(QDir(m_spool + "/" + m_alice).entryList(QDir::Files).size(), 1);
        QVERIFY(!QFile::exists(m_spool + "/" + m_bob));
        QVERIFY(QFile::exists(m_spool + "/" + m_carol));
        // The spool stays, as alice's inbox and carol's folder are still in it.
        QVERIFY(QFile::exists(m_spool));
        // The original's SMB3 line is in force again, and the output has to give the setting that
        // is now true.
        QVERIFY2(result.out.contains("SMB1: off (server min protocol = SMB3)"),
                 qPrintable(result.out));

        result = run(m_program, {"disable", "--config", m_config});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("not set up"), qPrintable(result.out));
        QCOMPARE(ReadFile(m_config), original);
    }

    // Lines that start like the ones Velumo sets aside, without Velumo's block: not Velumo's,
    // so disable leaves them as they are and says so.
    void disableWithoutBlock()
    {
        // The mark is there but the block is not. Taking off the mark would switch on a setting
        // that the file's owner has as a comment.
        const QByteArray original = "[global]\n# Velumo: was: server min protocol = SMB2\n";
        QVERIFY(WriteFile(m_config, original));
        const Run result = receiving({"disable"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("not set up") && result.out.contains("left as they are"),
                 qPrintable(result.out));
        QCOMPARE(ReadFile(m_config), original);
    }

    // disable after the last message is read removes the spool too.
    void disableRemovesEmptySpool()
    {
        QVERIFY(WriteFile(m_config, "[global]\n"));
        QCOMPARE(receiving({"enable", m_alice}).exitCode, 0);
        QVERIFY(QFile::exists(m_spool + "/" + m_alice));
        QCOMPARE(receiving({"disable"}).exitCode, 0);
        QVERIFY(!QFile::exists(m_spool));
    }

    void status()
    {
        QVERIFY(WriteFile(m_config, "[global]\n   server min protocol = SMB2\n"));
        // Here the spool is named, since a file that is not set up has no message command to learn
        // it from. Below, after enable, status has to find it by itself.
        Run result = run(m_program, {"status", "--config", m_config, "--spool", m_spool});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("not set up"), qPrintable(result.out));
        QVERIFY2(result.out.contains("SMB1: off"), qPrintable(result.out));
        QCOMPARE(receiving({"enable", m_alice, m_bob}).exitCode, 0);
        result = run(m_program, {"status", "--config", m_config});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("set up in " + m_config), qPrintable(result.out));
        QVERIFY2(result.out.contains(m_alice + ", " + m_bob), qPrintable(result.out));
        QVERIFY2(result.out.contains("SMB1: on"), qPrintable(result.out));
    }

    // A firewall that would keep the messages out, in a network and mount namespace of its own
    // (gone with the program, so nothing is left behind): an nftables ruleset of the test's
    // own, or the real ufw enabled on a copy of /etc/ufw. enable says which ports to open, with
    // ufw's commands when ufw is active, else with nft's for the table and chain that drops or
    // rejects on IPv4 input; nothing when no firewall would keep them out.
    void firewall_data()
    {
        QTest::addColumn<QByteArray>("ruleset");
        QTest::addColumn<bool>("ufw");          // enabled in the namespace
        QTest::addColumn<QStringList>("lines"); // the commands enable gives; empty: none
        // For "inet filter input" the first line is "nft insert rule inet filter input udp dport
        // 137-138 accept". insert puts a rule at the start of the chain, ahead of the rules that
        // drop or reject; one added at the end would come after them.
        const auto nft = [](const QString &chain) {
            return QStringList{"nft insert rule " + chain + " udp dport 137-138 accept",
                               "nft insert rule " + chain + " tcp dport 139 accept"};
        };
        QTest::newRow("no rules") << QByteArray() << false << QStringList();
        QTest::newRow("input chain with policy drop")
            << QByteArray("table inet filter {\n chain input {\n"
                          "  type filter hook input priority 0; policy drop;\n"
                          "  ct state established,related accept\n  tcp dport 22 accept\n }\n}\n")
            << false << nft("inet filter input");
        // The chain accepts by default and a single rule rejects port 139, so looking at the
        // policy alone would miss it. The named set and the odd names show that the commands use
        // the table and chain as they are found.
        QTest::newRow("a reject rule in an ip table")
            << QByteArray("table ip fw {\n set open { type inet_service; elements = { 22 } }\n"
                          " chain in_lan {\n  type filter hook input priority 10; policy accept;\n"
                          "  tcp dport @open accept\n  tcp dport { 139, 445 } reject\n }\n}\n")
            << false << nft("ip fw in_lan");
        // The word drop is only in a comment, so searching the text for it would give a false
        // alarm.
        QTest::newRow("accepting, a comment saying drop")
            << QByteArray("table inet filter {\n chain input {\n"
                          "  type filter hook input priority 0; policy accept;\n"
                          "  tcp dport 22 accept comment \"drop the rest later\"\n }\n}\n")
            << false << QStringList();
        // Only the input hook decides about messages to this computer; the two dropping chains are
        // for other traffic.
        QTest::newRow("dropping output and forward chains")
            << QByteArray("table inet filter {\n chain out {\n"
                          "  type filter hook output priority 0; policy drop;\n }\n"
                          " chain forwarding {\n"
                          "  type filter hook forward priority 0; policy drop;\n }\n"
                          " chain input {\n  type filter hook input priority 0; policy accept;\n"
                          " }\n}\n")
            << false << QStringList();
        QTest::newRow("IPv6 only (NetBIOS has none)")
            << QByteArray("table ip6 filter {\n chain input {\n"
                          "  type filter hook input priority 0; policy drop;\n }\n}\n")
            << false << QStringList();
        QTest::newRow("ufw active")
            << QByteArray() << true << QStringList{"ufw allow 137:138/udp", "ufw allow 139/tcp"};
    }

    void firewall()
    {
        QFETCH(QByteArray, ruleset);
        QFETCH(bool, ufw);
        QFETCH(QStringList, lines);
        // Looked for in the system folders, as these are often not in the PATH.
        const QString nft = QStandardPaths::findExecutable("nft", {"/usr/sbin", "/sbin"});
        if (nft.isEmpty())
            QSKIP("nft is not installed (apt install nftables)");
        if (ufw && QStandardPaths::findExecutable("ufw", {"/usr/sbin", "/sbin"}).isEmpty())
            QSKIP("ufw is not installed (apt install ufw)");
        // The computer's own rules, compared at the end to show that nothing left the namespace.
        const QString hostRules = run(nft, {"list", "ruleset"}).out;
        QVERIFY(WriteFile(m_config, "[global]\n"));
        const QString rules = path("rules.nft");
        QVERIFY(WriteFile(rules, ruleset));
        // ufw's settings are a copy, and it sets none of this computer's sysctls.
        const QString ufwCopy = path("ufw");
        const QByteArray ufwSettings = ReadFile("/etc/ufw/ufw.conf");
        if (ufw) {
            QVERIFY(QDir().mkpath(ufwCopy));
            QCOMPARE(run("cp", {"-a", "/etc/ufw/.", ufwCopy + "/"}).exitCode, 0);
            QVERIFY(WriteFile(ufwCopy + "/sysctl.conf", ""));
        }
        // The shell gets the rules as $1 and the copy of ufw's settings as $2, and after shift 2
        // the rest is the command to run. An empty rules file is not loaded. 99 is none of the
        // exit codes checked for velumo-receiving, so a failed preparation can be told from a
        // refusal.
        const QString setUp =
            QStringLiteral("mount -t tmpfs velumo /run || exit 99; "
                           "[ ! -s \"$1\" ] || nft -f \"$1\" || exit 99; ") +
            (ufw ? "mount --bind \"$2\" /etc/ufw && ufw --force enable >/dev/null || exit 99; "
                 : "") +
            "shift 2; exec \"$@\"";
        // The "sh" after the script is $0, so the rules are $1 and the copy $2; the copy is passed
        // even when it is not used, as the script always shifts by two.
        const Run result = run(
            "unshare", QStringList{"--net",  "--mount", "--propagation", "private",   "--",
                                   "sh",     "-c",      setUp,           "sh",        rules,
                                   ufwCopy,  m_program, "enable",        m_alice,     "--config",
                                   m_config, "--spool", m_spool,         "--deliver", m_deliver});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        if (lines.isEmpty()) {
            // Where no firewall is in the way the word must not occur at all, so that nobody goes
            // looking for one.
            QVERIFY2(!result.out.contains("firewall"), qPrintable(result.out));
        } else {
            QVERIFY2(result.out.contains(ufw ? "A firewall is active here (ufw)"
                                             : "A firewall is active here (nftables: the chain "),
                     qPrintable(result.out));
            QVERIFY2(result.out.contains("UDP ports 137 and 138") &&
                         result.out.contains("TCP port 139"),
                     qPrintable(result.out));
            // Commands to copy are the lines with four blanks in front. They are compared as a
            // whole list, so an extra command or another order fails too.
            QStringList given;
            for (const QString &line : result.out.split(u'\n')) {
                if (line.startsWith("    "))
                    given.append(line.trimmed());
            }
            QCOMPARE(given, lines);
        }
        QCOMPARE(run(nft, {"list", "ruleset"}).out, hostRules);
        QCOMPARE(ReadFile("/etc/ufw/ufw.conf"), ufwSettings);
    }

    // smbd and nmbd of the test's configuration, the real ones, each in a network namespace of
    // its own with a /run/samba of its own: status says which are installed and run, and enable
    // says how to start those that do not (for a configuration of one's own, the programs with
    // -s); a pid file left by one that ended does not count.
    void sambaDaemons()
    {
        // Folders of the test's own for what the daemons write, so that they run beside a Samba
        // already on this computer without using its files. Each is named in the configuration
        // below.
        for (const char *folder : {"lock", "state", "cache", "pid", "private", "ncalrpc"})
            QVERIFY(QDir().mkpath(path(QStringLiteral("samba/") + folder)));
        QByteArray conf = "[global]\n   netbios name = VTDAEMONS\n   smb ports = 139\n";
        for (const char *folder : {"lock", "state", "cache", "pid"})
            conf += "   " + QByteArray(folder) +
                    " directory = " + path(QStringLiteral("samba/") + folder).toUtf8() + "\n";
        conf += "   private dir = " + path("samba/private").toUtf8() +
                "\n   ncalrpc dir = " + path("samba/ncalrpc").toUtf8() +
                "\n   log file = " + path("samba/log.%m").toUtf8() +
                "\n   load printers = no\n   printcap name = /dev/null\n"
                "   disable spoolss = yes\n";
        QVERIFY(WriteFile(m_config, conf));
        const auto status = [this] {
            return run(m_program, {"status", "--config", m_config, "--spool", m_spool}).out;
        };
        // Starts a daemon in the foreground (-F), so that it stays the process that QProcess
        // started. unshare and the shell each replace themselves by the next program, which keeps
        // the pid: processId() is the daemon's own. A new network namespace has its loopback
        // interface down, hence the first command. Deleting the QProcess on an early return kills
        // the daemon.
        const auto start = [this](const QString &program) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start("unshare",
                           {"--net", "--mount", "--propagation", "private", "--", "sh", "-c",
                            "ip link set lo up && mount -t tmpfs velumo /run/samba && "
                            "exec \"$0\" -F -s \"$1\"",
                            program, m_config});
            return process;
        };
        const QString startBoth =
            "start smbd and nmbd with smbd -D -s " + m_config + "; nmbd -D -s " + m_config + ".";

        QString said = status();
        QVERIFY2(said.contains("Samba: smbd is installed but does not run, nmbd is installed but "
                               "does not run. Messages from the network need both: " +
                               startBoth),
                 qPrintable(said));
        Run result = receiving({"enable", m_alice});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(result.out.contains(startBoth), qPrintable(result.out));

        std::unique_ptr<QProcess> smbd = start("smbd");
        QVERIFY(smbd->waitForStarted());
        // Kept in a variable, as processId() no longer gives it once the process has ended, and
        // the pid file written below needs it.
        const qint64 smbdPid = smbd->processId();
        const QString smbdRuns = QStringLiteral("smbd runs (pid %1)").arg(smbdPid);
        // The daemon takes a while to write its pid file, so status is asked again and again for
        // up to 20 seconds. The last answer stays in said for the checks that follow.
        QTRY_VERIFY_WITH_TIMEOUT((said = status()).contains(smbdRuns), 20000);
        QVERIFY2(said.contains("nmbd is installed but does not run") &&
                     said.contains("start nmbd with nmbd -D -s " + m_config + "."),
                 qPrintable(said));
        std::unique_ptr<QProcess> nmbd = start("nmbd");
        QVERIFY(nmbd->waitForStarted());
        const QString nmbdRuns = QStringLiteral("nmbd runs (pid %1)").arg(nmbd->processId());
        QTRY_VERIFY_WITH_TIMEOUT((said = status()).contains(smbdRuns + ", " + nmbdRuns), 20000);
        // With both running there is nothing left to start, and enable below says nothing about
        // Samba either.
        QVERIFY2(!said.contains("start"), qPrintable(said));
        result = receiving({"enable", m_alice, m_bob});
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QVERIFY2(!result.out.contains("Samba: "), qPrintable(result.out));

        for (QProcess *daemon : {smbd.get(), nmbd.get()}) {
            daemon->terminate();
            // Waiting also collects the ended process, so its number no longer stands for a
            // running one when the pid files are written.
            QVERIFY(daemon->waitForFinished(20000));
        }
        // A pid file whose process ended, or whose number another program has now.
        QVERIFY(WriteFile(path("samba/pid/smbd.pid"), QByteArray::number(smbdPid) + "\n"));
        // The test program's own pid: a process that certainly runs but is not nmbd, so that
        // checking for a live process alone is not enough.
        QVERIFY(WriteFile(path("samba/pid/nmbd.pid"), QByteArray::number(::getpid()) + "\n"));
        said = status();
        QVERIFY2(said.contains("Messages from the network need both: " + startBoth),
                 qPrintable(said));
    }

    // Without Samba's daemons (here: smbd hidden in a mount namespace of its own), status and
    // enable say to install Samba.
    void sambaNotInstalled()
    {
        const QString smbd = QStandardPaths::findExecutable("smbd", {"/usr/sbin", "/sbin"});
        if (smbd.isEmpty())
            QSKIP("smbd is not installed");
        QVERIFY(WriteFile(m_config, "[global]\n"));
        for (const QString command : {"status", "enable"}) {
            // The same way as in withoutTestparm(), with smbd hidden instead. nmbd is left in
            // place, and so the expected text tells the two apart. The user's name is added for
            // enable only.
            const Run result =
                run("unshare", QStringList{"--mount", "--propagation", "private", "--", "sh", "-c",
                                           "mount --bind /dev/null \"$1\" && shift && exec \"$@\"",
                                           "sh", smbd, m_program, command, "--config", m_config,
                                           "--spool", m_spool, "--deliver", m_deliver} +
                                   (command == "enable" ? QStringList{m_alice} : QStringList{}));
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
            QVERIFY2(result.out.contains("smbd is not installed, nmbd is installed but does not "
                                         "run. Messages from the network need both: install "
                                         "Samba with apt install samba"),
                     qPrintable(result.out));
        }
    }

    // status says what is in force as Samba reads the configuration, the files it includes
    // too, with testparm and without it; @DIR@ is the test's folder, where included.conf is.
    void statusInForce_data()
    {
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<bool>("enable");         // run enable on it first
        QTest::addColumn<QByteArray>("appended"); // then add this to the file
        QTest::addColumn<QByteArray>("included");
        QTest::addColumn<QString>("said");
        QTest::newRow("an include sets SMB2 after SMB1")
            << QByteArray("[global]\n   server min protocol = NT1\n"
                          "   include = @DIR@/included.conf\n")
            << false << QByteArray() << QByteArray("server min protocol = SMB2\n")
            << "SMB1: off (server min protocol = SMB2, set in @DIR@/included.conf line 1, "
               "included at @DIR@/smb.conf line 3).";
        QTest::newRow("an include sets SMB1")
            << QByteArray("[global]\n   include = @DIR@/included.conf\n") << false << QByteArray()
            << QByteArray("[global]\n   min protocol = LANMAN2\n")
            << "SMB1: on (server min protocol = LANMAN2, set in @DIR@/included.conf line 2, "
               "included at @DIR@/smb.conf line 2).";
        QTest::newRow("set up, then an include at the end sets SMB2")
            << QByteArray("[global]\n   workgroup = LAB\n") << true
            << QByteArray("include = @DIR@/included.conf\n")
            << QByteArray("server min protocol = SMB2\n")
            << "SMB1: off (server min protocol = SMB2, set in @DIR@/included.conf line 1, "
               "included at @DIR@/smb.conf line 8).";
        QTest::newRow("set up, then an include sets another message command")
            << QByteArray("[global]\n   workgroup = LAB\n") << true
            << QByteArray("[share]\n   include = @DIR@/included.conf\n")
            << QByteArray("[global]\n   message command = logger %s\n")
            << "But a later line sets another: message command = logger %s, set in "
               "@DIR@/included.conf line 2, included at @DIR@/smb.conf line 9";
        QTest::newRow("another program's message command in an include")
            << QByteArray("[global]\n   include = @DIR@/included.conf\n") << false << QByteArray()
            << QByteArray("message command = logger %s\n")
            << "Its message command belongs to another program: logger %s, set in "
               "@DIR@/included.conf line 1, included at @DIR@/smb.conf line 2";
    }

    void statusInForce()
    {
        QFETCH(QByteArray, original);
        QFETCH(bool, enable);
        QFETCH(QByteArray, appended);
        QFETCH(QByteArray, included);
        QFETCH(QString, said);
        const QByteArray dir = QFile::encodeName(m_dir->path());
        said.replace("@DIR@", m_dir->path());
        // replace() changes the text in place, so the file gets the real folder before enable
        // reads it.
        QVERIFY(WriteFile(m_config, original.replace("@DIR@", dir)));
        if (enable) {
            const Run result = receiving({"enable", m_alice});
            QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        }
        // Without enable the appended text is empty and the file is written back as it was.
        QVERIFY(WriteFile(m_config, ReadFile(m_config) + appended.replace("@DIR@", dir)));
        // Written after enable, which never sees it; the rows are about a setting that comes to be
        // in force later.
        QVERIFY(WriteFile(path("included.conf"), included));
        // Both ways have to give the same answer, line numbers included, so status cannot leave
        // the following of includes to testparm.
        for (const bool withTestparm : {true, false}) {
            const QStringList arguments = {"status", "--config", m_config, "--spool", m_spool};
            const Run result =
                withTestparm ? run(m_program, arguments) : withoutTestparm(arguments);
            QCOMPARE(result.exitCode, 0);
            QVERIFY2(result.out.contains(said), qPrintable(result.out + result.err));
        }
    }

    // The model of Samba's reading that fuzz_confedit judges the editor by (fuzz/SambaModel.h),
    // against testparm on the cases where Samba's reading is not what one would guess: whether
    // Samba loads the file, its sections, and the values of parameters testparm shows as they
    // are (server string, message command, comment).
    void sambaModel_data()
    {
        QTest::addColumn<QByteArray>("conf");
        // All three spellings of global are one section and [x] and [ X ] another, so the later
        // comment replaces the earlier one.
        QTest::newRow("section names without case and blanks")
            << QByteArray("[glo bal]\nserver string = a\n[x]\ncomment = c\n[ G L O B A L S ]\n"
                          "message command = m\n[ X ]\ncomment = d\n");
        QTest::newRow("blanks made one, one blank off each end")
            << QByteArray("[global]\n  server   string\t=  a \t b  \n message\vcommand\f= m\n");
        QTest::newRow("a continuation whatever the next line holds")
            << QByteArray("[global]\nserver string = a \\\n# not a comment\n"
                          "message command = b\\  \t\n   c  \n");
        QTest::newRow("continuations in names and headers")
            << QByteArray("[glo\\\nbal]\nserver st\\\n  ring = a\n[x] \\\ncomment = swallowed\n");
        QTest::newRow("a backslash alone goes on into a header")
            << QByteArray("[global]\nserver string = a\n\\\n[x]\ncomment = c\n");
        QTest::newRow("a backslash at the start is text")
            << QByteArray("\\[x]\nserver string = a\n\\ message command = m\n");
        QTest::newRow("two backslashes go on past an empty line")
            << QByteArray("[global]\nserver string = x\\\\\n\nmessage command = m\n");
        QTest::newRow("a comment never goes on")
            << QByteArray("[global]\n# a \\\nserver string = a\n ; b \\\nmessage command = m\n");
        QTest::newRow("the last line ends in a backslash and a line ending")
            << QByteArray("[global]\nserver string = a \\\n");
        QTest::newRow("... in a backslash alone") << QByteArray("[global]\nserver string = a \\");
        QTest::newRow("CRs inside and at the ends")
            << QByteArray("[global]\r\nserver string = a\rb \r\nmessage command = m\r\r\r\n"
                          "[x]\r\ncomment = c\r");
        // The length is given because the text holds NULs: without it QByteArray would stop at the
        // first, after 26 bytes. A change to this text needs the count done again.
        QTest::newRow("a NUL ends what counts of a line")
            << QByteArray("[global]\nserver string = a\0b\n\0message command = m\ncomment", 57);
        QTest::newRow("lines before any section, the rest of a header line")
            << QByteArray("server string = a\n[x] comment = no\ncomment = c\n[global]]x\n"
                          "message command = m\n");
        QTest::newRow("a line without = is passed over")
            << QByteArray("[global]\nserver string\nmessage command = m = n\n");
        QTest::newRow("a header without its ]") << QByteArray("[global]\nserver string = a\n[x\n");
        QTest::newRow("a parameter without a name")
            << QByteArray("[global]\nserver string = a\n= b\n");
    }

    void sambaModel()
    {
        QFETCH(QByteArray, conf);
        QVERIFY(WriteFile(m_config, conf));
        QProcess testparm;
        // Started directly and read as bytes, because the values are compared with their blanks
        // and odd characters, which the function testparm() would trim.
        testparm.start("testparm", {"-s", "--suppress-prompt", m_config});
        QVERIFY(testparm.waitForFinished());
        const samba_model::File model = samba_model::Read(conf.toStdString());
        // First of all both have to agree on whether the file loads. If neither loads it there are
        // no values left to compare.
        QCOMPARE(model.loads, testparm.exitCode() == 0);
        if (!model.loads)
            return;
        // Spelled as samba_model::Comparable() gives names, in small letters without blanks.
        // testparm prints other parameters in its own way, so the rest are left out on both sides.
        const std::set<std::string> shown = {"serverstring", "messagecommand", "comment"};
        std::map<std::string, std::map<std::string, std::string>> read, expected;
        std::string section;
        for (const QByteArray &line : testparm.readAllStandardOutput().split('\n')) {
            if (line.startsWith('[')) {
                section = samba_model::Comparable(line.mid(1, line.indexOf(']') - 1).toStdString());
                read[section];
            } else if (const qsizetype equals = line.indexOf(" = ");
                       line.startsWith('\t') && equals > 0 && !section.empty()) {
                // For a tab followed by "server string = a" the separator is at 14: mid(1, 13) is
                // the name and mid(17) the value. The value is not trimmed, since blanks at its
                // ends are part of what is tested.
                const std::string name =
                    samba_model::Comparable(line.mid(1, equals - 1).toStdString());
                if (shown.count(name))
                    read[section][name] = line.mid(equals + 3).toStdString();
            }
        }
        // The model goes through the same filter, and a section is entered even if none of its
        // parameters is shown, as it is on the other side.
        for (const auto &[name, parameters] : model.sections) {
            expected[name];
            for (const auto &[key, value] : parameters) {
                if (shown.count(key))
                    expected[name][key] = value;
            }
        }
        // Makes one string of each side, so that a failure shows both in full. Latin-1 gives each
        // byte one character, so bytes that are not UTF-8 stay different from each other.
        const auto shownAs =
            [](const std::map<std::string, std::map<std::string, std::string>> &sections) {
                QStringList lines;
                for (const auto &[name, parameters] : sections) {
                    lines.append("[" + QString::fromStdString(name) + "]");
                    for (const auto &[key, value] : parameters)
                        lines.append(QString::fromStdString(key) + "=" +
                                     QString::fromLatin1(value.data(), qsizetype(value.size()))
                                         .toHtmlEscaped());
                }
                return lines.join(u' ');
            };
        QCOMPARE(shownAs(read), shownAs(expected));
    }

    // ... and the words of booleans and protocols, which Samba compares as it compares names.
    void sambaModelWords_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("value");
        for (const char *value : {"Y es", "tRu E", "o n", "1", "of f", "n o", "0"})
            QTest::addRow("disable netbios = %s", value) << "disable netbios" << value;
        // Four words for SMB1 dialects and two for SMB2, so the model is tested for saying no as
        // well as yes.
        for (const char *value : {"n t1", "Lan Man2", "CORE +", "core plus", "SMB 2", "smb2_02"})
            QTest::addRow("server min protocol = %s", value) << "server min protocol" << value;
    }

    void sambaModelWords()
    {
        QFETCH(QString, parameter);
        QFETCH(QString, value);
        QVERIFY(WriteFile(m_config, "[global]\n" + (parameter + " = " + value + "\n").toUtf8()));
        // With --parameter-name testparm prints the one value, in its own standard spelling,
        // whatever blanks and case the file has.
        const Run result =
            run("testparm", {"-s", "--suppress-prompt", "--parameter-name=" + parameter, m_config});
        QCOMPARE(result.exitCode, 0);
        const QString shown = result.out.trimmed();
        // Both sides are compared as yes or no, so it is a failure when the model says yes where
        // Samba says no, and the other way round.
        if (parameter == "disable netbios")
            QCOMPARE(samba_model::IsYes(value.toStdString()), shown == "Yes");
        else
            QCOMPARE(
                samba_model::IsSmb1(value.toStdString()),
                QStringList({"CORE", "COREPLUS", "LANMAN1", "LANMAN2", "NT1"}).contains(shown));
    }

    // Without root: enable and disable refuse with their own exit code, status works.
    void notRoot()
    {
        const QByteArray original = "[global]\n";
        QVERIFY(WriteFile(m_config, original));
        // alice has to be able to start the program, which the build's directory may not let her
        // do.
        const QString program = reachableCopy(m_program);
        for (const QString &command : QStringList{"enable", "disable"}) {
            const Run result =
                runAs(m_alice, program, {command, "--config", m_config, "--spool", m_spool});
            // The refusals have codes of their own: 1 for the command line, 2 for the file, 3 for
            // not being root, 4 for a user, 5 for the spool or the message command's program.
            // Scripts can tell them apart, so a change to one breaks the tests here.
            QCOMPARE(result.exitCode, 3);
            QVERIFY2(result.err.contains("run it as root: sudo velumo-receiving " + command),
                     qPrintable(result.err));
        }
        // status only reads, so it works for any user who can read the file.
        QCOMPARE(runAs(m_alice, program, {"status", "--config", m_config}).exitCode, 0);
        QCOMPARE(ReadFile(m_config), original);
        QVERIFY(!QFile::exists(m_spool));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        // These runs name no file of the test's own, so each row has to be one that ends at the
        // command line, before a configuration is touched. A row that got further would work on
        // the computer's real smb.conf, as root.
        QTest::newRow("nothing") << QStringList{} << 1 << "enable, disable or status";
        QTest::newRow("unknown command") << QStringList{"start"} << 1 << "unknown command start";
        QTest::newRow("unknown option") << QStringList{"status", "--quiet"} << 1 << "--quiet";
        QTest::newRow("option without value")
            << QStringList{"enable", "--spool"} << 1 << "--spool needs a value";
        QTest::newRow("users for disable")
            << QStringList{"disable", "alice"} << 1 << "takes no user names";
        QTest::newRow("help") << QStringList{"enable", "--help"} << 0 << "Exit codes";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        const Run result = run(m_program, arguments);
        QCOMPARE(result.exitCode, exitCode);
        // Help and errors need not go to the same output, so the text is looked for in both
        // together.
        QVERIFY2((result.out + result.err).contains(said), qPrintable(result.out + result.err));
    }
};

// Runs the tests with a QCoreApplication, which QProcess needs, and without a display.
QTEST_GUILESS_MAIN(TestReceivingSetup)
#include "tst_receiving_setup.moc"
