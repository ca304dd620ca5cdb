#include "FileIo.h"

#include <cerrno>
#include <cstdint>
#include <cstdio> // renameat2
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

// An unnamed file gets its name through its link in /proc (a link straight from the descriptor
// needs a privilege): without /proc, files are named from the start.
bool CanNameUnnamed()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

// The folder written through to the disk, so that a name just made or changed in it stays; as
// far as it can be read.
void SyncFolderAt(int base, const std::string &folder)
{
    const int fd = ::openat(base, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// renameat2 with RENAME_NOREPLACE; where the file system does not have that, a new link and the
// old one removed, as a link is never made over another name either.
bool RenameNoReplaceAt(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    return ::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) == 0 &&
           ::unlinkat(fromFolder, from.c_str(), 0) == 0;
}

} // namespace

bool WriteAll(int fd, std::string_view data)
{
    for (size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

std::string ReadAtMost(int fd, size_t limit)
{
    std::string content(limit + 1, '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    content.resize(got);
    return content;
}

std::string ParentPath(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string RandomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : raw) {
        hex += digits[(uint8_t(c) >> 4) & 0x0f];
        hex += digits[uint8_t(c) & 0x0f];
    }
    return hex;
}

PendingFile::~PendingFile()
{
    Forget();
}

bool PendingFile::Create(const std::string &folder, const std::string &prefix, mode_t mode,
                         Naming naming)
{
    Forget();
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || !Open(fd, prefix, mode, naming))
        return false;
    m_folderPath = folder;
    return true;
}

bool PendingFile::Create(int folderFd, const std::string &prefix, mode_t mode, Naming naming)
{
    Forget();
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 && Open(fd, prefix, mode, naming);
}

bool PendingFile::Open(int folderFd, const std::string &prefix, mode_t mode, Naming naming)
{
    m_folder = folderFd;
    m_prefix = prefix;
    if (naming == Unnamed && CanNameUnnamed()) {
        m_fd = ::openat(m_folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (m_fd >= 0)
            return true;
        // A file system or kernel without unnamed files (an old kernel takes the folder for the
        // file); any other reason is the folder's, and a named file would fare no better.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            Forget();
            return false;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix + RandomHex(16);
        m_fd = ::openat(m_folder, name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (m_fd >= 0) {
            m_name = name;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    Forget();
    return false;
}

bool PendingFile::TakeOwnerAndMode(const struct stat &like)
{
    struct stat now = {};
    if (m_fd < 0 || ::fstat(m_fd, &now) != 0)
        return false;
    int ownerError = 0;
    mode_t mode = like.st_mode & 07777;
    if ((now.st_uid != like.st_uid || now.st_gid != like.st_gid) &&
        ::fchown(m_fd, like.st_uid, like.st_gid) != 0) {
        ownerError = errno;
        // Without like's group, like's group bits would open the file to this process's own
        // group, which may be shared: the file then gives its group nothing.
        if (now.st_gid != like.st_gid && ::fchown(m_fd, uid_t(-1), like.st_gid) != 0)
            mode &= ~mode_t(S_IRWXG | S_ISGID);
    }
    if (::fchmod(m_fd, mode) != 0)
        return false;
    errno = ownerError;
    return ownerError == 0;
}

bool PendingFile::Sync()
{
    return ::fsync(m_fd) == 0;
}

bool PendingFile::LinkAs(const std::string &name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    return ::linkat(AT_FDCWD, self.c_str(), m_folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool PendingFile::ReplaceFile(const std::string &target, FolderSync sync)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    if (m_name.empty()) {
        // Straight to its place when the name is free. Else under a name of its own first, and
        // renamed over what is there: a link is never made over another name.
        if (LinkAs(target)) {
            if (sync == SyncFolder)
                SyncFolderAt(m_folder, ".");
            Forget();
            return true;
        }
        if (errno != EEXIST)
            return false;
        for (int attempt = 0; m_name.empty(); ++attempt) {
            const std::string name = m_prefix + RandomHex(16);
            if (LinkAs(name))
                m_name = name;
            else if (errno != EEXIST || attempt == 100)
                return false;
        }
    }
    ::close(m_fd);
    m_fd = -1;
    if (::renameat(m_folder, m_name.c_str(), m_folder, target.c_str()) != 0)
        return false;
    m_name.clear();
    if (sync == SyncFolder)
        SyncFolderAt(m_folder, ".");
    Forget();
    return true;
}

bool PendingFile::RenameNoReplace(const std::string &target)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    // Still whole and open when the name is taken, for another try under another name.
    if (m_name.empty()) {
        if (!LinkAs(target))
            return false;
    } else {
        if (!RenameNoReplaceAt(m_folder, m_name, m_folder, target))
            return false;
        m_name.clear();
    }
    SyncFolderAt(m_folder, ".");
    Forget();
    return true;
}

std::string PendingFile::Path() const
{
    if (m_name.empty() || m_folderPath.empty())
        return {};
    return m_folderPath + (m_folderPath.back() == '/' ? "" : "/") + m_name;
}

std::string PendingFile::Release()
{
    const std::string path = Path();
    if (!path.empty()) {
        m_name.clear();
        Forget();
    }
    return path;
}

void PendingFile::Forget()
{
    const int error = errno;
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_name.empty())
        ::unlinkat(m_folder, m_name.c_str(), 0);
    if (m_folder >= 0)
        ::close(m_folder);
    m_fd = m_folder = -1;
    m_name.clear();
    m_folderPath.clear();
    errno = error;
}

bool ReplaceFile(const std::string &from, const std::string &to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return false;
    SyncFolderAt(AT_FDCWD, ParentPath(to));
    return true;
}

bool RenameNoReplace(const std::string &from, const std::string &to)
{
    if (!RenameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to))
        return false;
    SyncFolderAt(AT_FDCWD, ParentPath(to));
    return true;
}
