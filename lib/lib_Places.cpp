#include "lib_Places.h"

#include "velumo_config.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SettingsName = QStringLiteral("Velumo") + QStringLiteral(".ini");

// The group is the owner's private one: the owner's primary group, of the owner's name, with
// nobody else in it.
bool IsPrivateGroup(uid_t owner, gid_t group)
{
    const passwd *account = ::getpwuid(owner);
    if (!account || account->pw_gid != group)
        return false;
    const std::string name = account->pw_name;
    const struct group *entry = ::getgrgid(group);
    if (!entry || name != entry->gr_name)
        return false;
    for (char **member = entry->gr_mem; member && *member; ++member) {
        if (name != *member)
            return false;
    }
    return true;
}

// Belongs to the user or root, and nobody else can write it. A folder above the one in question
// may be writable by all when it is sticky: others then cannot rename what is in it.
bool OwnedSafely(const struct stat &info, uid_t user, bool above)
{
    if (info.st_uid != user && info.st_uid != 0)
        return false;
    if (above && (info.st_mode & S_ISVTX))
        return true;
    if (info.st_mode & S_IWOTH)
        return false;
    return !(info.st_mode & S_IWGRP) || IsPrivateGroup(info.st_uid, info.st_gid);
}

std::string RealPath(const std::string &path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : std::string();
}

std::string Parent(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The folder and every folder above it, given as a real path.
bool TrustedFolderChain(std::string folder, uid_t user)
{
    struct stat info = {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        !OwnedSafely(info, user, false))
        return false;
    while (folder != "/") {
        folder = Parent(folder);
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !OwnedSafely(info, user, true))
            return false;
    }
    return true;
}

std::string Native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

uid_t User()
{
    return ::geteuid();
}

QString Canonical(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool IsSystemProgramFolder(const QString &programDir)
{
    static const char *const folders[] = {
        "/bin",
        "/sbin",
        "/usr/bin",
        "/usr/sbin",
        "/usr/local/bin",
        "/usr/local/sbin",
        "/usr/games",
        "/usr/local/games",
        VELUMO_INSTALL_BINDIR,
    };
    const QString here = Canonical(programDir);
    for (const char *folder : folders) {
        if (Canonical(QString::fromUtf8(folder)) == here)
            return true;
    }
    return false;
}

// The folder of the user's own: it belongs to them (root's to root) and is trusted.
bool IsOwnFolder(const QString &programDir)
{
    struct stat info = {};
    return ::stat(Native(programDir).c_str(), &info) == 0 && info.st_uid == User() &&
           IsTrustedFolder(programDir, User());
}

// Nothing there, or something the user may trust: a link only as IsTrustedFile says, anything
// else when it belongs to the user or root and nobody else can write it (a folder in its place
// is then the user's own mistake, which reads as no settings, as it always has).
bool AbsentOrTrusted(const QString &path)
{
    struct stat info = {};
    if (::lstat(Native(path).c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISLNK(info.st_mode) ? IsTrustedFile(path, User()) : OwnedSafely(info, User(), false);
}

QString BesideOrEmpty(const QString &folder, const QString &file)
{
    const QString path = folder + u'/' + file;
    return IsTrustedFile(path, User()) && QFileInfo(path).isExecutable() ? path : QString();
}

QString OnPath(const QString &file)
{
    return QStandardPaths::findExecutable(file);
}

} // namespace

bool IsTrustedFolder(const QString &path, uid_t user)
{
    const std::string real = RealPath(Native(path));
    return !real.empty() && TrustedFolderChain(real, user);
}

bool IsTrustedFile(const QString &path, uid_t user)
{
    const std::string native = Native(path);
    struct stat info = {};
    if (::lstat(native.c_str(), &info) != 0)
        return false;
    if (S_ISLNK(info.st_mode) && info.st_uid != user && info.st_uid != 0)
        return false;
    const std::string real = RealPath(native);
    if (real.empty() || ::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !OwnedSafely(info, user, false))
        return false;
    return TrustedFolderChain(Parent(real), user);
}

bool IsInstalledCopy(const QString &programDir)
{
    return QFileInfo(programDir + u'/' + QStringLiteral(VELUMO_PRIVATE_FROM_BIN)).isDir() ||
           IsSystemProgramFolder(programDir);
}

QString SettingsFileName(const QString &programDir)
{
    const QString beside = programDir + u'/' + SettingsName;
    if (!IsInstalledCopy(programDir) && IsOwnFolder(programDir) && AbsentOrTrusted(beside))
        return beside;
    return UserSettingsFolder() + u'/' + SettingsName;
}

QString UserSettingsFolder()
{
    // Qt takes XDG_CONFIG_HOME as it is; the XDG rules say a relative one is to be ignored.
    const QString set = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString config = QDir::isAbsolutePath(set) ? set : QDir::homePath() + "/.config";
    return QDir::cleanPath(config) + QStringLiteral("/Velumo");
}

bool MakeSettingsFolder(const QString &settingsFile)
{
    const std::string folder = Native(QFileInfo(settingsFile).absolutePath());
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info = {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

QString FindPrivateProgram(const QString &file, const QString &programDir)
{
    if (file.isEmpty())
        return {};
    if (file.contains(u'/')) {
        const QFileInfo info(file);
        return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
    }
    const bool installed = IsInstalledCopy(programDir);
    QString found;
    if (!installed && IsTrustedFolder(programDir, User()))
        found = BesideOrEmpty(programDir, file);
    if (found.isEmpty())
        found = BesideOrEmpty(programDir + u'/' + QStringLiteral(VELUMO_PRIVATE_FROM_BIN), file);
    if (found.isEmpty())
        found = BesideOrEmpty(QStringLiteral(VELUMO_INSTALL_PRIVATE_DIR), file);
    if (found.isEmpty() && file == u"net")
        found = OnPath(QStringLiteral("velumo-net"));
    if (found.isEmpty() && (!installed || file != u"net"))
        found = OnPath(file);
    return found;
}
