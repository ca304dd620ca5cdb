// Shared pieces of the tests with nothing but Qt Core: a home of the test's own, a watch on the
// real user's messages, whole files read and written, and programs run to their end.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// A home of its own, in one fresh temporary folder that goes with the object: HOME and the XDG
// folders (data, configuration, cache, state and a private runtime folder), the spool of the
// users' inboxes (VELUMO_SPOOL) and the Samba configuration that net and the messenger read
// (NET_SEND_SMB_CONF; missing until a test writes it, which gives Samba's defaults). A program
// run in it keeps its messages, settings and single-instance rendezvous there, never in those
// of the user who runs the tests, and never reads this computer's smb.conf, which the package's
// test changes while it runs.
class Sandbox
{
public:
    Sandbox()
    {
        for (const auto &[variable, folder] : Folders) {
            if (qstrcmp(variable, "NET_SEND_SMB_CONF") != 0)
                QDir().mkpath(m_dir.filePath(QLatin1String(folder)));
        }
        ::chmod(QFile::encodeName(path("XDG_RUNTIME_DIR")).constData(), 0700);
    }
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    // The folder (or file) a variable names here: HOME, XDG_DATA_HOME, ..., VELUMO_SPOOL,
    // NET_SEND_SMB_CONF.
    QString path(const char *variable) const
    {
        for (const auto &[name, folder] : Folders) {
            if (qstrcmp(name, variable) == 0)
                return m_dir.filePath(QLatin1String(folder));
        }
        return {};
    }
    QString home() const { return path("HOME"); }

    // A file or folder of the test's own beside the home, in the sandbox's folder, which holds
    // the home and the other folders (root()).
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString root() const { return m_dir.path(); }

    // The environment given with the sandbox's folders in it.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        for (const auto &[variable, folder] : Folders)
            base.insert(QLatin1String(variable), m_dir.filePath(QLatin1String(folder)));
        return base;
    }

    // The variables set in the test's own environment: for the test itself and everything it
    // starts from now on.
    void apply() const
    {
        for (const auto &[variable, folder] : Folders)
            qputenv(variable, QFile::encodeName(m_dir.filePath(QLatin1String(folder))));
    }

private:
    static constexpr std::array<std::pair<const char *, const char *>, 8> Folders{{
        {"HOME", "home"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"VELUMO_SPOOL", "spool"},
        {"NET_SEND_SMB_CONF", "smb.conf"},
    }};
    QTemporaryDir m_dir;
};

// The environment the test program was started with, before its sandbox took the place of the
// home, the XDG folders and the spool: where the things of the user who runs the tests are.
inline const QProcessEnvironment &StartingEnvironment()
{
    static const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    return environment;
}

// Every test program runs in a sandbox of its own from its start, before its first test: what it
// and the programs it starts write to a home, to the XDG folders or to the spool lands there,
// whatever a test forgets to set. Tests that need a fresh home for one case make a Sandbox of
// their own.
inline const Sandbox &ProgramSandbox = []() -> const Sandbox & {
    (void)StartingEnvironment(); // kept before the sandbox replaces it
    static const Sandbox sandbox;
    sandbox.apply();
    return sandbox;
}();

// What a test that sends to this computer must leave as it was: the inbox and the store of the
// user who runs the tests (Velumo's data folder in the XDG_DATA_HOME and the HOME the test
// program was started with), and every inbox in the system's spool. The watch looks when it is
// made, with the test object before the first case, and changes() says what differs since.
class RealUserWatch
{
public:
    RealUserWatch() : m_before(look()) {}

    // One line for each entry that came, went or changed since; none when all is as it was.
    QStringList changes() const
    {
        const QMap<QString, QString> now = look();
        QStringList paths = m_before.keys() + now.keys();
        paths.removeDuplicates();
        paths.sort();
        QStringList lines;
        for (const QString &path : std::as_const(paths)) {
            const QString was = m_before.value(path, QStringLiteral("nothing"));
            const QString is = now.value(path, QStringLiteral("nothing"));
            if (was != is)
                lines.append(path + QStringLiteral(": was ") + was + QStringLiteral(", is ") + is);
        }
        return lines;
    }

    // The folders watched, whether they are there or not.
    static QStringList places()
    {
        const QProcessEnvironment &started = StartingEnvironment();
        QStringList places;
        const QString data = started.value(QStringLiteral("XDG_DATA_HOME"));
        if (data.startsWith(u'/'))
            places.append(data + QStringLiteral("/Velumo"));
        QString home = started.value(QStringLiteral("HOME"));
        if (home.isEmpty()) {
            if (const passwd *user = ::getpwuid(::getuid()))
                home = QFile::decodeName(user->pw_dir);
        }
        if (!home.isEmpty())
            places.append(home + QStringLiteral("/.local/share/Velumo"));
        places.append(QStringLiteral("/var/spool/velumo"));
        places.removeDuplicates();
        return places;
    }

private:
    // Every entry in the places and below, not following links, with its type and mode, its
    // size and its time of change.
    static QMap<QString, QString> look()
    {
        QMap<QString, QString> seen;
        for (const QString &place : places()) {
            seen.insert(place, describe(place));
            QDirIterator entries(
                place, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (entries.hasNext()) {
                const QString path = entries.next();
                seen.insert(path, describe(path));
            }
        }
        return seen;
    }

    static QString describe(const QString &path)
    {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return QStringLiteral("nothing");
        return QStringLiteral("mode %1, %2 bytes, changed at %3.%4")
            .arg(qulonglong(info.st_mode), 0, 8)
            .arg(qlonglong(info.st_size))
            .arg(qlonglong(info.st_mtim.tv_sec))
            .arg(qlonglong(info.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
    }

    QMap<QString, QString> m_before;
};

// What the file holds; ifMissing when it cannot be read.
inline QByteArray ReadFile(const QString &path, const QByteArray &ifMissing = {})
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifMissing;
}

// Makes content the whole of the file; false when that failed.
inline bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// What a program did, once it ended.
struct Run
{
    int exitCode = -1; // -1 when it crashed or did not end
    QString out;
    QString err;
    qint64 ms = 0; // how long it ran
};

// Runs a program to its end, two minutes at the most.
inline Run
RunProgram(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        process.kill();
    process.waitForFinished();
    const qint64 ms = clock.elapsed();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError()), ms};
}

// Runs a program to its end, two minutes at the most, what it prints going to the test's own
// output (the commands the tests need where Qt has no call: chattr, mount, netlab.sh); true when
// it exited with 0.
inline bool Succeeds(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
