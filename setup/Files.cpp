/*
 * Reads, writes and replaces files whole, tells whether other users can get to a path, and finds
 * and runs programs. New content goes to a PendingFile made for the target's own folder, takes the
 * owner and mode of a given file and is synced before a rename gives it the target's name:
 * WriteTempFile and InstallFile do this in two steps, WriteFileOnce in one and without replacing
 * anything. FindProgram yields a full path, which the run functions need, since runCaptured does
 * no PATH search. SystemError reads errno, so it has to come before any call that may change it.
 */
#include "Files.h"

#include "FileIo.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string realPath(const std::string &path)
{
    // A path that cannot be resolved, such as one that does not exist yet, comes back as it was
    // given, so callers can still use it as a target.
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Fills the new file with bytes, with the owner and mode of like, durably.
bool fill(PendingFile &file, const std::string &bytes, const struct stat &like)
{
    return file.Write(bytes) && file.TakeOwnerAndMode(like) && file.Sync();
}

std::string fileName(const std::string &path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// What keeps others from the path, not looking at links on the way as links.
std::string blockedOn(const std::string &path, bool program)
{
    std::string prefix;
    size_t at = 0;
    // The search starts after the first character, so /srv/spool/a is checked as /srv and then
    // /srv/spool; the last part is left to the checks after the loop.
    while ((at = path.find('/', at + 1)) != std::string::npos) {
        prefix = path.substr(0, at);
        struct stat info = {};
        if (::stat(prefix.c_str(), &info) != 0)
            return SystemError(prefix);
        if (!(info.st_mode & S_IXOTH))
            return "others cannot go through the folder " + prefix + " (mode " +
                   octal(info.st_mode) + ")";
    }
    struct stat info = {};
    if (::stat(path.c_str(), &info) != 0)
        return SystemError(path);
    if (program && !S_ISREG(info.st_mode))
        return path + " is not a program file";
    if (!(info.st_mode & S_IXOTH))
        return (program ? "others cannot run " : "others cannot go through the folder ") + path +
               " (mode " + octal(info.st_mode) + ")";
    return {};
}

} // namespace

std::string SystemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

std::string AbsolutePath(const std::string &path)
{
    std::filesystem::path absolute(path);
    if (absolute.is_relative()) {
        std::error_code error;
        absolute = std::filesystem::current_path(error) / absolute;
    }
    std::string normal = absolute.lexically_normal().string();
    // A normal path can keep one trailing slash, as /srv/x/../y/ becomes /srv/y/; the size test
    // keeps the root folder from becoming empty.
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool ReadWholeFile(const std::string &path, std::string &content, struct stat &info,
                   std::string *error)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the check of the file
    // type below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = SystemError(path);
        return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (error)
            *error = path + " is not a regular file";
        ::close(fd);
        return false;
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (error)
                *error = SystemError(path);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, size_t(n));
    }
    ::close(fd);
    return true;
}

bool WriteTempFile(const std::string &target, const std::string &bytes, const struct stat &like,
                   std::string &tempPath, std::string *error)
{
    // The link is resolved first so that the new file lies in the folder of the file it will
    // replace: a rename cannot cross file systems, and the link itself stays.
    const std::string real = realPath(target);
    PendingFile file;
    if (!file.Create(ParentPath(real), fileName(real) + ".velumo-new-", 0600)) {
        if (error)
            *error = SystemError(ParentPath(real));
        return false;
    }
    if (!fill(file, bytes, like)) {
        if (error)
            *error = SystemError(file.Path());
        return false;
    }
    tempPath = file.Release();
    return true;
}

bool InstallFile(const std::string &tempPath, const std::string &target, std::string *error)
{
    const std::string destination = realPath(target);
    if (!ReplaceFile(tempPath, destination)) {
        // The text is made before the unlink, which could change errno. The temporary file is
        // removed after a failure, so a retry needs a new WriteTempFile.
        if (error)
            *error = SystemError(destination);
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

void RemoveFile(const std::string &path)
{
    ::unlink(path.c_str());
}

bool WriteFileOnce(const std::string &path, const std::string &bytes, const struct stat &like,
                   bool &created, std::string *error)
{
    created = false;
    struct stat there = {};
    // lstat does not follow links, so a link whose target is missing counts as there and is left
    // alone.
    if (::lstat(path.c_str(), &there) == 0)
        return true;
    // Whole before it has its name: a run that stops while it writes leaves none, which the next
    // run writes, rather than a part that it would keep.
    PendingFile file;
    const bool written = file.Create(ParentPath(path), fileName(path) + ".velumo-new-", 0600,
                                     PendingFile::Unnamed) &&
                         fill(file, bytes, like);
    if (written && file.RenameNoReplace(fileName(path))) {
        created = true;
        return true;
    }
    // written is checked again because errno tells about the rename only when the steps before it
    // succeeded.
    if (written && errno == EEXIST)
        return true; // one came meanwhile
    if (error)
        *error = SystemError(path);
    return false;
}

std::string OthersCannotReach(const std::string &path, bool program)
{
    // Both the way as written and the way the links lead.
    std::string problem = blockedOn(path, program);
    if (problem.empty()) {
        // For a link the folders differ: /usr/bin/x leading to /opt/y/x needs /usr and /usr/bin in
        // the first pass, /opt and /opt/y in this one.
        const std::string real = realPath(path);
        if (real != path)
            problem = blockedOn(real, program);
    }
    return problem;
}

std::string FindProgram(const std::string &name)
{
    const char *variable = std::getenv("PATH");
    std::string folders = variable ? variable : "";
    // The usual folders come last, so PATH wins; an unset PATH leaves an empty first entry, which
    // the loop skips.
    folders += ":/usr/sbin:/usr/bin:/sbin:/bin";
    size_t at = 0;
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + '/' + name;
        struct stat info = {};
        // A folder can pass the X_OK test too, so the candidate must be a regular file as well.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

namespace {

// Runs the program to its end with no input, what it writes to its standard output in out and
// what it writes to its standard error in err, or in out too when err is null; from the root
// folder when asked. Its exit code, -1 when it could not run or did not exit.
int runCaptured(const std::vector<std::string> &arguments, bool inRoot, std::string &out,
                std::string *err)
{
    int outFds[2], errFds[2] = {-1, -1};
    if (arguments.empty() || ::pipe2(outFds, O_CLOEXEC) != 0)
        return -1;
    if (err && ::pipe2(errFds, O_CLOEXEC) != 0) {
        ::close(outFds[0]);
        ::close(outFds[1]);
        return -1;
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        for (const int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return -1;
    }
    // The copies made by dup2 stay open across execv, while the pipe descriptors themselves close
    // there. _exit ends the child without running the exit handlers or flushing the buffers it
    // copied from the parent.
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::dup2(outFds[1], STDOUT_FILENO);
        ::dup2(err ? errFds[1] : outFds[1], STDERR_FILENO);
        if (inRoot && ::chdir("/") != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(outFds[1]);
    // With a write end still open here, read would never report the end of the stream and the loop
    // below would not finish.
    if (err)
        ::close(errFds[1]);
    out.clear();
    if (err)
        err->clear();
    // Both pipes are watched together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{outFds[0], POLLIN, 0}, {errFds[0], POLLIN, 0}};
    std::string *into[2] = {&out, err};
    int open = err ? 2 : 1;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, nfds_t(err ? 2 : 1), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up can come without POLLIN, and the read that returns 0 is what closes the
            // descriptor and counts it off.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0) {
                into[i]->append(buffer, size_t(n));
                continue;
            }
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
    for (const pollfd &fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int RunProgram(const std::vector<std::string> &arguments, std::string *output)
{
    std::string printed;
    // A null err puts both streams into one pipe, so the text holds them in the order they were
    // written.
    const int code = runCaptured(arguments, false, printed, nullptr);
    if (output)
        *output = printed;
    return code;
}

int RunProgramInRoot(const std::vector<std::string> &arguments, std::string &out, std::string &err)
{
    return runCaptured(arguments, true, out, &err);
}
