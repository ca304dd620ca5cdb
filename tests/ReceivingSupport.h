// Shared pieces of the receiving tests, with nothing but Qt Core: running programs to their end,
// as other users too, and messages for inboxes.
#pragma once

#include "CoreSupport.h"
#include "Inbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The start of a command line that runs what follows as the user, with the user's groups.
inline QStringList AsUser(const QString &user)
{
    const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
    return {QStringLiteral("setpriv"),
            QStringLiteral("--reuid=%1").arg(entry ? entry->pw_uid : uid_t(-1)),
            QStringLiteral("--regid=%1").arg(entry ? entry->pw_gid : gid_t(-1)),
            QStringLiteral("--init-groups"), QStringLiteral("--")};
}

// Makes a user of the test's own, with a home and a private group; one of the same name that an
// earlier run left goes first.
inline bool MakeUser(const QString &user)
{
    RunProgram(QStringLiteral("userdel"), {QStringLiteral("-r"), user});
    return RunProgram(QStringLiteral("useradd"),
                      {QStringLiteral("-m"), QStringLiteral("-U"), QStringLiteral("-s"),
                       QStringLiteral("/bin/sh"), user})
               .exitCode == 0;
}

inline void RemoveUser(const QString &user)
{
    RunProgram(QStringLiteral("userdel"), {QStringLiteral("-r"), user});
}

// Makes a folder for the user alone (a runtime folder, say).
inline bool MakeFolderOf(const QString &path, const QString &user)
{
    const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
    const QByteArray native = QFile::encodeName(path);
    return entry && QDir().mkpath(path) &&
           ::chown(native.constData(), entry->pw_uid, entry->pw_gid) == 0 &&
           ::chmod(native.constData(), 0700) == 0;
}

inline QString HomeOf(const QString &user)
{
    const passwd *entry = ::getpwnam(user.toLocal8Bit().constData());
    return entry ? QString::fromLocal8Bit(entry->pw_dir) : QString();
}

// The user the test runs as.
inline QString Me()
{
    return QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
}

inline InboxMessage
MakeMessage(const std::string &sender, const std::string &computer, const std::string &text,
            std::chrono::system_clock::time_point time = std::chrono::system_clock::now())
{
    InboxMessage message;
    message.sender = sender;
    message.computer = computer;
    message.receiver = "BOB";
    message.time = time;
    message.text = text;
    return message;
}

// Drops a message into the inbox folder; its id, or empty (with a warning) when it failed.
inline std::string Drop(const QString &inbox, const InboxMessage &message)
{
    std::string error;
    const std::string id = InboxDrop(QFile::encodeName(inbox).toStdString(), message, &error);
    if (id.empty())
        qWarning("InboxDrop: %s", error.c_str());
    return id;
}

// An id as an inbox gives one, for the nth message: they sort as n does.
inline std::string idFor(int n)
{
    return QStringLiteral("%1-%2")
        .arg(1797900000000000000LL + n * 1000LL, 20, 10, QLatin1Char('0'))
        .arg(n, 32, 16, QLatin1Char('0'))
        .toStdString();
}

// The permission bits of what is at path (not following a link), or -1 when nothing is.
inline mode_t modeOf(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777
                                                                    : mode_t(-1);
}
