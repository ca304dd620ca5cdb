// Whole writes and bounded reads on file descriptors, carried on when a signal interrupts them,
// and files that take their place whole: what the inboxes, the message command, the set-up and
// the settings file all need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// Writes all of data; false when the descriptor takes no more.
bool WriteAll(int fd, std::string_view data);
// Reads to the end, but never more than limit + 1 bytes: a result longer than limit says that
// there is more than limit to read.
std::string ReadAtMost(int fd, size_t limit);

// The folder of the path: "." for a bare name, "/" for what is in the root folder.
std::string ParentPath(const std::string &path);

// bytes random bytes from the kernel, in lower-case hex digits (two for each byte).
std::string RandomHex(size_t bytes);

// A new file, written in the folder it is to be in and given its name there only once it is
// whole, so that a reader, and the file system after a crash at any moment, finds the file that
// was there before or the new one, never a part of it. A file that was not put in place is
// removed when the PendingFile goes.
//
// Each call that fails returns false with errno telling why.
class PendingFile
{
public:
    enum Naming {
        // Under a name of its own from the start, the prefix and 32 random hex digits: a writer
        // that crashes leaves it behind (a prefix with a dot hides it), and others may open it by
        // that name.
        Named,
        // Without a name (O_TMPFILE) where the file system has that, so that a crash leaves
        // nothing behind; elsewhere as Named.
        Unnamed,
    };

    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Makes the file in the folder (a path, or a descriptor open on it, O_PATH will do), with mode
    // as open(2) gives it, the umask taken off.
    bool Create(const std::string &folder, const std::string &prefix, mode_t mode,
                Naming naming = Named);
    bool Create(int folderFd, const std::string &prefix, mode_t mode, Naming naming = Named);

    int Fd() const { return m_fd; }
    bool Write(std::string_view bytes) { return WriteAll(m_fd, bytes); }
    // Gives the file the owner, group and mode of like, as far as this process may: a process
    // that may not give the file away gives it at least like's group when a member of it, and
    // else leaves the group no access (like's group bits are not for the group the file has).
    // The mode is set last, as a change of owner drops the set-user-ID and set-group-ID bits.
    // True when the file has all three of like's.
    bool TakeOwnerAndMode(const struct stat &like);
    // Writes the file through to the disk.
    bool Sync();

    // Whether putting the file in place syncs its folder too (where it can be read), so that the
    // new name stays after a crash. Without, a crash soon after may leave what was there before,
    // whole, and a save that is made often is spared a sync.
    enum FolderSync { SyncFolder, NoFolderSync };
    // Put the file in its place, target (a name in its folder), renamed there at once.
    // ReplaceFile renames it over whatever has the name; RenameNoReplace never does, and fails
    // with EEXIST when something has it. Afterwards the PendingFile has nothing left to do.
    bool ReplaceFile(const std::string &target, FolderSync sync = SyncFolder);
    bool RenameNoReplace(const std::string &target);

    // The path of a Named file made in a folder given as a path; empty for others.
    std::string Path() const;
    // Leaves such a file where it is, under its name, for a later ReplaceFile by path (or its
    // removal): its path.
    std::string Release();

private:
    bool Open(int folderFd, const std::string &prefix, mode_t mode, Naming naming);
    // Gives the unnamed file the name, which must be free.
    bool LinkAs(const std::string &name);
    void Forget();

    int m_folder = -1;
    int m_fd = -1;
    std::string m_folderPath; // when made from a path
    std::string m_prefix;
    std::string m_name; // empty while the file has none
};

// Renames from over to (in the same file system) at once, then syncs to's folder, so that the
// new name stays: for a file made beside to that is whole and synced.
bool ReplaceFile(const std::string &from, const std::string &to);
// The same, never over something that is there: false with EEXIST then.
bool RenameNoReplace(const std::string &from, const std::string &to);
