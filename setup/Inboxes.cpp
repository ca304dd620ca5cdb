#include "Inboxes.h"

#include "Files.h"
#include "Inbox.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <unistd.h>

namespace {

// Makes or mends the spool and returns it open, or -1; changed says whether it was made or mended.
int openSpool(const std::string &spool, bool exists, bool &changed, std::string &error)
{
    changed = !exists;
    if (!exists) {
        if (::mkdir(spool.c_str(), 0755) != 0 && errno != EEXIST) {
            error = SystemError(spool);
            return -1;
        }
    }
    const int fd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info = {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = SystemError(spool);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    if ((info.st_mode & 07777) != 0755)
        changed = true;
    if ((!exists && ::fchown(fd, 0, 0) != 0) ||
        ((info.st_mode & 07777) != 0755 && ::fchmod(fd, 0755) != 0)) {
        error = SystemError(spool);
        ::close(fd);
        return -1;
    }
    return fd;
}

// A folder of root's alone in the spool, under a hidden name, where the inboxes are made before
// they are renamed into place: nobody else can get into it, so an inbox appears under its name
// whole (its owner, group and mode final) and empty, and one that cannot be put in place is
// taken away again with a plain rmdir. Made when first needed, removed at the end.
class InboxWorkshop
{
public:
    explicit InboxWorkshop(int spool) : m_spool(spool) {}
    InboxWorkshop(const InboxWorkshop &) = delete;
    InboxWorkshop &operator=(const InboxWorkshop &) = delete;

    ~InboxWorkshop()
    {
        if (m_fd < 0)
            return;
        ::close(m_fd);
        ::unlinkat(m_spool, m_name.c_str(), AT_REMOVEDIR);
    }

    // The folder, open; -1 with error when it cannot be made.
    int fd(std::string &error)
    {
        if (m_fd >= 0)
            return m_fd;
        unsigned char raw[8] = {};
        if (::getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) {
            error = SystemError("random bytes for a hidden name");
            return -1;
        }
        std::string name = ".inbox-new-";
        for (const unsigned char byte : raw) {
            name += "0123456789abcdef"[byte >> 4];
            name += "0123456789abcdef"[byte & 0x0f];
        }
        if (::mkdirat(m_spool, name.c_str(), 0700) != 0) {
            error = SystemError(name);
            return -1;
        }
        m_fd = ::openat(m_spool, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info = {};
        if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || info.st_uid != 0 ||
            (info.st_mode & 07777) != 0700) {
            error = SystemError(name);
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            ::unlinkat(m_spool, name.c_str(), AT_REMOVEDIR);
            return -1;
        }
        m_name = name;
        return m_fd;
    }

private:
    int m_spool;
    int m_fd = -1;
    std::string m_name;
};

// Renames the folder into place unless something has the name already (false, with EEXIST or
// another reason in errno). A file system without RENAME_NOREPLACE gets a plain rename, which
// still replaces nothing but an empty folder.
bool renameIntoPlace(int fromDir, const char *from, int toDir, const char *to)
{
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::renameat(fromDir, from, toDir, to) == 0)
        return true;
    if (errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR)
        errno = EEXIST;
    return false;
}

// Makes a user's inbox whole in the workshop and renames it into place; "made", or an empty
// string with errno (EEXIST: something took the name meanwhile) and error.
std::string makeInbox(int spool, InboxWorkshop &workshop, const Account &account,
                      std::string &error)
{
    const int dir = workshop.fd(error);
    if (dir < 0)
        return {};
    const char *name = account.name.c_str();
    if (::mkdirat(dir, name, 0700) != 0) {
        error = SystemError(account.name);
        return {};
    }
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The owner first: a change of owner clears the set-group-id bit.
    const bool ready =
        fd >= 0 && ::fchown(fd, account.uid, account.gid) == 0 && ::fchmod(fd, 03733) == 0;
    if (ready && renameIntoPlace(dir, name, spool, name)) {
        ::close(fd);
        return "made";
    }
    const int saved = errno;
    error = saved == EEXIST ? account.name + " appeared meanwhile" : SystemError(account.name);
    if (fd >= 0)
        ::close(fd);
    ::unlinkat(dir, name, AT_REMOVEDIR);
    errno = saved;
    return {};
}

// Makes or mends a user's inbox: owner the user, group the user's, mode 3733. A new one appears
// whole (InboxWorkshop); one that is there is mended in place, messages and all. What was done,
// or an empty string and error.
std::string setUpInbox(int spool, InboxWorkshop &workshop, const Account &account,
                       std::string &error)
{
    // Twice at most: a name that appears while the inbox is being made is looked at as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd =
            ::openat(spool, account.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            const std::string made = makeInbox(spool, workshop, account, error);
            if (!made.empty() || errno != EEXIST)
                return made;
            continue;
        }
        struct stat info = {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            error = SystemError(account.name) + " (not a folder)";
            if (fd >= 0)
                ::close(fd);
            return {};
        }
        const bool right = info.st_uid == account.uid && info.st_gid == account.gid &&
                           (info.st_mode & 07777) == 03733;
        // The owner first: a change of owner clears the set-group-id bit.
        if (!right && (::fchown(fd, account.uid, account.gid) != 0 || ::fchmod(fd, 03733) != 0)) {
            error = SystemError(account.name);
            ::close(fd);
            return {};
        }
        ::close(fd);
        return right ? "already set up" : "mended (owner, group and mode)";
    }
    return {};
}

} // namespace

std::string SpoolProblem(const std::string &spool, bool &exists)
{
    struct stat info = {};
    exists = false;
    if (::lstat(spool.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return SystemError(spool);
        struct stat parent = {};
        if (::stat(ParentPath(spool).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
            return "the folder " + ParentPath(spool) + " for the spool " + spool +
                   " does not exist";
    } else {
        exists = true;
        if (spool == "/")
            return "the spool cannot be the root folder";
        if (S_ISLNK(info.st_mode))
            return spool + " is a symbolic link; give the folder itself with --spool";
        if (!S_ISDIR(info.st_mode))
            return spool + " is not a folder";
        if (info.st_uid != 0)
            return spool + " belongs to user " + std::to_string(info.st_uid) +
                   ", not to root: the inboxes need a spool that only root can change";
        if (info.st_mode & (S_IWGRP | S_IWOTH))
            return spool + " can be written by others than root: the inboxes need a spool that "
                           "only root can change";
    }
    const std::string reach = OthersCannotReach(ParentPath(spool), false);
    if (!reach.empty())
        return "Samba's guest account could not get to the inboxes in " + spool + ": " + reach;
    return {};
}

std::string InboxPlaceProblem(const std::string &spool, const std::string &user)
{
    struct stat info = {};
    const std::string path = InboxUserDir(spool, user);
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string() : SystemError(path);
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link, not an inbox folder; remove it and run enable again";
    if (!S_ISDIR(info.st_mode))
        return path + " is not a folder; remove it and run enable again";
    return {};
}

InboxSetUp SetUpInboxes(const std::string &spool, bool spoolExists,
                        const std::vector<Account> &users)
{
    InboxSetUp setUp;
    const int spoolFd = openSpool(spool, spoolExists, setUp.spoolChanged, setUp.spoolError);
    if (spoolFd < 0)
        return setUp;
    {
        InboxWorkshop workshop(spoolFd);
        for (const Account &account : users) {
            const std::string what = setUpInbox(spoolFd, workshop, account, setUp.error);
            if (what.empty()) {
                setUp.failed = account.name;
                break;
            }
            if (what != "already set up")
                setUp.done.push_back(account.name + " " + what);
        }
    }
    ::close(spoolFd);
    return setUp;
}

SpoolCleanUp RemoveEmptyInboxes(const std::string &spool)
{
    SpoolCleanUp cleanUp;
    struct stat spoolInfo = {};
    const int spoolFd = ::open(spool.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (spoolFd < 0) {
        cleanUp.spool = SpoolCleanUp::NoSpool;
        return cleanUp;
    }
    if (::fstat(spoolFd, &spoolInfo) != 0 || spoolInfo.st_uid != 0) {
        ::close(spoolFd);
        cleanUp.spool = SpoolCleanUp::NotRoots;
        return cleanUp;
    }
    for (const std::string &name : InboxList(spool)) {
        struct stat entry = {};
        const std::optional<Account> account = FindAccount(name);
        if (!account || ::fstatat(spoolFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(entry.st_mode) || entry.st_uid != account->uid ||
            (entry.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
            continue;
        const std::string path = InboxUserDir(spool, name);
        if (::unlinkat(spoolFd, name.c_str(), AT_REMOVEDIR) == 0)
            cleanUp.removed.push_back(name);
        else if (errno == ENOTEMPTY || errno == EEXIST)
            cleanUp.kept.push_back({path, InboxList(path).size(), {}});
        else
            cleanUp.kept.push_back({path, 0, SystemError(path)});
    }
    ::close(spoolFd);
    if (::rmdir(spool.c_str()) == 0)
        cleanUp.spoolRemoved = true;
    else if (errno == ENOTEMPTY || errno == EEXIST)
        cleanUp.spoolNotEmpty = true;
    return cleanUp;
}
