/*
 * Keeps the user's choice to receive messages in an ini file and opens or closes the inbox folder
 * by changing its mode; neither step calls the other.
 */
#include "msg_Receiving.h"

#include "Inbox.h"
#include "lib_IniFiles.h"
#include "lib_Places.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Section = QStringLiteral("Messenger");
const QString ReceiveKey = QStringLiteral("Receive");

} // namespace

QString MessengerSettingsFile()
{
    return UserSettingsFolder() + QStringLiteral("/Messenger.ini");
}

bool ReceivingOn(const QString &settingsFile)
{
    // A missing or empty value counts as on, so a new user receives without any settings file.
    return IniReadString(settingsFile, Section, ReceiveKey).isEmpty() ||
           IniReadBool(settingsFile, Section, ReceiveKey);
}

bool SaveReceiving(const QString &settingsFile, bool on)
{
    return MakeSettingsFolder(settingsFile) &&
           IniWriteBool(settingsFile, Section, ReceiveKey, on, true);
}

bool SetInboxOpen(const QString &inbox, bool open, QString *error)
{
    // The checks and the change go through one descriptor, so they concern the same folder even if
    // the path is replaced meanwhile. A symbolic link is refused.
    const int fd = ::open(QFile::encodeName(inbox).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true; // no inbox (receiving is not set up here), or none of a folder
    struct stat info = {};
    const mode_t from = open ? InboxClosedMode : InboxOpenMode;
    bool done = true;
    // The mode must match exactly, special bits included; otherwise fchmod is not reached and the
    // result stays true, as in a second call with the same choice.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) == from &&
        ::fchmod(fd, open ? InboxOpenMode : InboxClosedMode) != 0) {
        done = false;
        if (error)
            *error = inbox + QStringLiteral(": cannot be ") +
                     (open ? QStringLiteral("opened") : QStringLiteral("closed")) +
                     QStringLiteral(" to messages: ") +
                     QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return done;
}
