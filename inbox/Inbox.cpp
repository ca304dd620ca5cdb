/*
 * Keeps messages as single files in inbox folders, each a short header, a blank line and the text.
 * InboxDrop formats a message into a hidden file and renames it into place once it is written in
 * full. A reader takes the sorted names from InboxList and gives them one by one to InboxRead,
 * which sorts out what is no message, parses the rest and, for files of other local users, puts
 * what the kernel knows in the place of what the file claims. Header values pass InboxField both
 * when written and when read, which keeps the header one line per field. Nothing is kept in memory
 * between calls; the account lookups use the C library's shared buffer, so they are not for
 * concurrent use.
 */
#include "Inbox.h"

#include "FileIo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *Magic = "Velumo-Message: 1";
// Counted in bytes of UTF-8, not in characters.
constexpr size_t MaxField = 256;
constexpr const char *Suffix = ".msg";

// Reads errno, so it has to be called before anything else can change it.
std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// One valid UTF-8 sequence at text[at]: its length, or 0 when the byte there starts none; its
// code point in point.
size_t sequenceLength(const std::string &text, size_t at, uint32_t *decoded = nullptr)
{
    // A plain char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        if (decoded)
            *decoded = lead;
        return 1;
    }
    size_t length = 0;
    uint32_t point = 0;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms; that is why the
    // overlong check below needs to look at lengths 3 and 4 only.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        // Each following byte adds six bits: e2 80 a8 goes from 0x2 to 0x80 to 0x2028, the line
        // separator.
        point = (point << 6) | (byte(at + i) & 0x3f);
    }
    // No overlong forms, no surrogates, nothing beyond U+10FFFF.
    if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff)
        return 0;
    if (decoded)
        *decoded = point;
    return length;
}

// Unicode's format characters (category Cf, as of Unicode 15): they steer how text around them
// is shown (direction overrides, invisible joiners, tags) and are never part of a name.
struct Range
{
    // Both ends belong to the range.
    uint32_t first, last;
};
constexpr Range FormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool isFormatCharacter(uint32_t point)
{
    return std::any_of(
        std::begin(FormatCharacters), std::end(FormatCharacters),
        [point](const Range &range) { return point >= range.first && point <= range.last; });
}

// Controls (Cc) and the line and paragraph separators (Zl, Zp): each would break a line.
bool isBreakingCharacter(uint32_t point)
{
    return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x2028 || point == 0x2029;
}

std::string isoTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    // floor, unlike a cast, rounds towards the past, so the milliseconds left over are never
    // negative: half a second before 1970 is second -1 and 500 ms, written
    // 1969-12-31T23:59:59.500Z.
    const auto seconds = floor<std::chrono::seconds>(since);
    const std::time_t whole = seconds.count();
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  int(duration_cast<milliseconds>(since - seconds).count()));
    return text;
}

// The seconds the clock can hold, whole years of them: a time_point counts nanoseconds in 64
// bits, which reach from 1677 to 2262.
constexpr long long EarliestSecond = -9214560000LL; // 1678-01-01T00:00:00Z
constexpr long long LatestSecond = 9214646399LL;    // 2261-12-31T23:59:59Z

// The reverse of isoTime. On false, time is left as it was.
bool parseTime(const std::string &text, std::chrono::system_clock::time_point &time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    char zone = 0;
    // All eight conversions must succeed, the last being the Z, so a time without a zone or
    // without milliseconds is refused. Days are checked against 31 only and second 60 is let
    // through; timegm carries the excess over, so 2023-02-31 becomes 2023-03-03.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &year, &month, &day, &hour,
                    &minute, &second, &milli, &zone) != 8 ||
        zone != 'Z' || year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 || milli < 0)
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A four-digit year reaches far beyond what the clock holds, and the conversion to nanoseconds
    // would overflow. A time in the year 3000 becomes the latest second, with its milliseconds
    // dropped.
    const long long whole = std::clamp<long long>(static_cast<long long>(::timegm(&parts)),
                                                  EarliestSecond, LatestSecond);
    time = std::chrono::system_clock::time_point(std::chrono::seconds(whole)) +
           std::chrono::milliseconds(whole == LatestSecond ? 0 : milli);
    return true;
}

// A message file's name: the time in nanoseconds, 20 digits, and 32 hex digits.
bool isMessageName(const std::string &name)
{
    // The exact length, 57 with the suffix, is checked first, so the fixed positions read below
    // lie within the name.
    const size_t suffix = std::strlen(Suffix);
    if (name.size() != 20 + 1 + 32 + suffix || name.compare(name.size() - suffix, suffix, Suffix))
        return false;
    for (size_t i = 0; i < 20; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
    }
    if (name[20] != '-')
        return false;
    for (size_t i = 21; i < 53; ++i) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    }
    return true;
}

// Changes ASCII letters only, whatever the locale; the bytes of other UTF-8 characters stay as
// they are.
std::string lowered(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// A user without an account entry is named by the number, such as "1234".
std::string userName(uid_t uid)
{
    const passwd *user = ::getpwuid(uid);
    return user ? user->pw_name : std::to_string(uid);
}

} // namespace

// Each byte that starts no valid sequence becomes U+FFFD, and the scan goes on at the very next
// byte, so valid text after a broken sequence is kept. The result can be up to three times as long
// as the input.
std::string InboxValidUtf8(const std::string &text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) {
            result += "\xef\xbf\xbd";
            ++at;
        } else {
            result.append(text, at, length);
            at += length;
        }
    }
    return result;
}

// Makes a value fit for one header line: valid UTF-8, no line breaks or format characters, no
// spaces at the ends, at most MaxField bytes.
std::string InboxField(const std::string &text)
{
    // Must come first: on invalid bytes sequenceLength returns 0, and the loop below would never
    // move on.
    const std::string valid = InboxValidUtf8(text);
    std::string result;
    for (size_t at = 0; at < valid.size();) {
        uint32_t point = 0;
        const size_t length = sequenceLength(valid, at, &point);
        // A line break inside a value would otherwise begin a header line of its own: "a\nTime: x"
        // becomes "a Time: x".
        if (isBreakingCharacter(point)) {
            if (result.size() + 1 > MaxField)
                break;
            result += ' ';
        } else if (!isFormatCharacter(point)) {
            // Stops before a character that does not fit, so none is cut in half: after 255 bytes,
            // a two-byte character ends the value.
            if (result.size() + length > MaxField)
                break;
            result.append(valid, at, length);
        }
        at += length;
    }
    // Trimmed last, since controls at the ends have become spaces by now. A value of spaces alone
    // becomes empty.
    const size_t begin = result.find_first_not_of(' ');
    return begin == std::string::npos
               ? std::string()
               : result.substr(begin, result.find_last_not_of(' ') - begin + 1);
}

std::string InboxSpoolDir()
{
    const char *spool = std::getenv("VELUMO_SPOOL");
    return spool && *spool ? spool : "/var/spool/velumo";
}

std::string InboxPrivateDir()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    // A relative path is ignored, as if the variable were not set.
    if (data && *data == '/')
        return std::string(data) + "/Velumo/inbox";
    const char *home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        if (const passwd *user = ::getpwuid(::getuid()))
            base = user->pw_dir ? user->pw_dir : "";
    }
    // Empty when neither the environment nor the account gives a home folder; callers have to
    // check for that.
    return base.empty() ? std::string() : base + "/.local/share/Velumo/inbox";
}

std::string InboxUserDir(const std::string &spool, const std::string &user)
{
    return spool + '/' + user;
}

// Users are found by their folders: one named after an account, owned by it, and with the
// permissions of an open inbox. The result is sorted, as InboxList is, and is empty when the spool
// cannot be read.
std::vector<std::string> InboxReceivingUsers(const std::string &spool)
{
    std::vector<std::string> users;
    for (const std::string &name : InboxList(spool)) {
        struct stat info = {};
        const passwd *user = name[0] == '.' ? nullptr : ::getpwnam(name.c_str());
        if (!user || ::lstat(InboxUserDir(spool, name).c_str(), &info) != 0)
            continue;
        // Others may add files but not list them, the sticky bit keeps them from removing each
        // other's, and the set-group-ID bit gives new files the folder's group, which InboxDrop's
        // file mode counts on. Mode 03733 passes; 01777 does not, lacking that bit and being
        // readable by all.
        const mode_t open = S_IWOTH | S_IXOTH | S_ISVTX | S_ISGID;
        if (S_ISDIR(info.st_mode) && info.st_uid == user->pw_uid && (info.st_mode & open) == open &&
            !(info.st_mode & (S_IROTH | S_IRGRP)))
            users.push_back(name);
    }
    return users;
}

// True only for a folder that is there, belongs to the user and has exactly the closed mode. A
// missing folder or an unknown user gives false, so false does not mean that the inbox is open.
bool InboxClosedByUser(const std::string &spool, const std::string &user)
{
    struct stat info = {};
    const passwd *account = ::getpwnam(user.c_str());
    return account && ::lstat(InboxUserDir(spool, user).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == account->pw_uid &&
           (info.st_mode & 07777) == InboxClosedMode;
}

// Since InboxField lets no line feed through, the first blank line is always the header's end, and
// the text can follow byte for byte, blank lines included.
std::string InboxFormat(const InboxMessage &message)
{
    std::string content = std::string(Magic) + "\nSender: " + InboxField(message.sender) +
                          "\nComputer: " + InboxField(message.computer) +
                          "\nReceiver: " + InboxField(message.receiver) +
                          "\nTime: " + isoTime(message.time);
    if (const std::string address = InboxField(message.address); !address.empty())
        content += "\nAddress: " + address;
    if (message.unverified)
        content += "\nUnverified: yes";
    // A negative number stands for no local user; 0 is root and is written.
    if (message.localUid >= 0)
        content += "\nLocal-User: " + std::to_string(message.localUid);
    content += "\n\n";
    content += message.text;
    return content;
}

// Fills message only when the whole content parses; on false it is left untouched.
bool InboxParse(const std::string &content, InboxMessage &message)
{
    const size_t headerEnd = content.find("\n\n");
    if (headerEnd == std::string::npos || content.compare(0, std::strlen(Magic), Magic) != 0 ||
        content[std::strlen(Magic)] != '\n')
        return false;
    InboxMessage parsed;
    bool sender = false, computer = false, receiver = false, time = false;
    size_t at = std::strlen(Magic) + 1;
    while (at < headerEnd) {
        // Always finds a line feed, as the last header line ends at headerEnd; at then lies beyond
        // headerEnd and the loop stops.
        const size_t end = content.find('\n', at);
        const std::string line = content.substr(at, end - at);
        at = end + 1;
        // Splits at the first colon and space, so a value may hold more of them. A header line
        // without one makes the whole content no message.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos)
            return false;
        const std::string name = line.substr(0, colon);
        // Cleaned again here, because the file need not have been written by InboxFormat.
        const std::string value = InboxField(line.substr(colon + 2));
        if (name == "Sender") {
            parsed.sender = value;
            sender = true;
        } else if (name == "Computer") {
            parsed.computer = value;
            computer = true;
        } else if (name == "Receiver") {
            parsed.receiver = value;
            receiver = true;
        } else if (name == "Time") {
            time = parseTime(value, parsed.time);
            if (!time)
                return false;
        } else if (name == "Address") {
            parsed.address = value;
        } else if (name == "Unverified") {
            parsed.unverified = value == "yes";
        } else if (name == "Local-User") {
            char *stop = nullptr;
            // strtoll reports overflow only through errno and does not clear it on success. A
            // number that is malformed or does not fit 32 bits is passed over, leaving localUid at
            // its default, while a bad time refuses the message.
            errno = 0;
            const long long uid = std::strtoll(value.c_str(), &stop, 10);
            if (!value.empty() && *stop == '\0' && errno == 0 && uid >= 0 && uid < (1LL << 32))
                parsed.localUid = uid;
        } // later versions may add fields
    }
    if (!sender || !computer || !receiver || !time)
        return false;
    parsed.text = content.substr(headerEnd + 2);
    message = std::move(parsed);
    return true;
}

// Returns the id, which is the file's name without its suffix, or an empty string with the reason
// in error, if that is given.
std::string InboxDrop(const std::string &inboxDir, const InboxMessage &message, std::string *error)
{
    const auto failed = [&](const std::string &reason) {
        if (error)
            *error = reason;
        return std::string();
    };
    // O_PATH needs no read permission on the folder itself, which the writers of a spool inbox do
    // not have.
    const int dir = ::open(inboxDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failed(systemError(inboxDir));
    const std::string content = InboxFormat(message);
    // The same limit InboxRead applies, checked before a file is made.
    if (content.size() > InboxMaxFileSize) {
        ::close(dir);
        return failed("the message is too long for the inbox");
    }
    PendingFile file;
    // The leading dot makes InboxRead take the file as pending for as long as it is being written.
    const bool made = file.Create(dir, ".new-", 0600);
    // Taken before the close, which may change errno; it has a meaning only if the file was not
    // made.
    const std::string reason = systemError(inboxDir);
    ::close(dir);
    if (!made)
        return failed(reason);
    // Readable by the writer and by the inbox's group, the receiving user's own; whatever the
    // umask says.
    if (::fchmod(file.Fd(), 0640) != 0 || !file.Write(content) || !file.Sync())
        return failed(systemError(inboxDir));
    // Named after the message's time, so that names sort in the order the messages came.
    char stamp[32];
    const auto since =
        std::chrono::duration_cast<std::chrono::nanoseconds>(message.time.time_since_epoch());
    // Padded to the 20 digits isMessageName asks for, so that order by name is order by time: one
    // second after 1970 is 00000000001000000000. Earlier times become 0, as a minus sign would
    // spoil the name.
    std::snprintf(stamp, sizeof stamp, "%020lld",
                  static_cast<long long>(std::max<long long>(0, since.count())));
    const std::string id = std::string(stamp) + '-' + RandomHex(16);
    // Without a sync of the folder, which the writers of a spool inbox cannot read anyway.
    if (!file.ReplaceFile(id + Suffix, PendingFile::NoFolderSync))
        return failed(systemError(inboxDir));
    return id;
}

// Hidden names are included, for InboxRead to judge. A folder that cannot be opened gives the same
// empty list as an empty one.
std::vector<std::string> InboxList(const std::string &inboxDir)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(inboxDir.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Tells what one name in the inbox is: a message, a file still being written, or something foreign
// with the problem named. It only looks and leaves the file as it is.
InboxEntry InboxRead(int inboxFd, const std::string &name, uid_t guestUid,
                     const std::string &localComputer)
{
    InboxEntry entry;
    entry.name = name;
    const auto foreign = [&](const std::string &problem) {
        entry.kind = InboxEntry::Foreign;
        entry.problem = problem;
        return entry;
    };
    struct stat info = {};
    // Without following links, so that a link's own type and owner are seen.
    if (::fstatat(inboxFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return foreign(systemError("cannot be examined"));
    entry.owner = info.st_uid;
    if (!name.empty() && name[0] == '.') {
        using namespace std::chrono;
        const auto changed = system_clock::time_point(seconds(info.st_mtim.tv_sec) +
                                                      nanoseconds(info.st_mtim.tv_nsec));
        const auto now = system_clock::now();
        // A writer's file carries the time it was last written, now or a moment ago; one whose
        // time lies ahead was set so by hand.
        if (S_ISREG(info.st_mode) && changed <= now + seconds(1) && now - changed < InboxStaleAge) {
            // staleAt is when the same file, if not written to again, will count as left behind,
            // so the caller knows when another look is due.
            entry.kind = InboxEntry::Pending;
            entry.staleAt = changed + InboxStaleAge;
            return entry;
        }
        return foreign(changed > now + seconds(1) ? "a hidden file with a time in the future"
                                                  : "a hidden file left behind");
    }
    if (S_ISLNK(info.st_mode))
        return foreign("a symbolic link");
    if (!isMessageName(name))
        return foreign("not named as a message");
    // The name may have come to mean another file since it was examined. O_NOFOLLOW then fails on
    // a link with ELOOP, and O_NONBLOCK keeps the open from waiting for a writer on a named pipe.
    const int fd =
        ::openat(inboxFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return foreign(errno == ELOOP ? std::string("a symbolic link")
                                      : systemError("cannot be read"));
    // Examined again through the descriptor, so that type, owner and size are those of the file
    // actually read; the owner decides below whose message it is.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    entry.owner = info.st_uid;
    std::string content;
    if (regular && info.st_nlink == 1 && size_t(info.st_size) <= InboxMaxFileSize)
        content = ReadAtMost(fd, InboxMaxFileSize);
    ::close(fd);
    if (!regular)
        return foreign("not a regular file");
    // A hard link keeps the owner of the file it was made from, so with a second link the owner
    // would not show who put the file here.
    if (info.st_nlink != 1)
        return foreign("a file with other links");
    // The bytes read are checked as well, since the file may have grown after its size was taken.
    if (size_t(info.st_size) > InboxMaxFileSize || content.size() > InboxMaxFileSize)
        return foreign("too large (" + std::to_string(info.st_size) + " bytes)");
    if (!InboxParse(content, entry.message))
        return foreign("not a message");
    entry.kind = InboxEntry::Message;
    entry.id = name.substr(0, name.size() - std::strlen(Suffix));
    // What only the messenger sets is never taken from a file.
    entry.message.localUid = -1;
    // Root and the guest account (the network's messages) say who sent it, and so does the
    // reader itself; any other writer is who it is, to whom it is, when it is.
    if (info.st_uid != 0 && info.st_uid != guestUid && info.st_uid != ::geteuid()) {
        using namespace std::chrono;
        InboxMessage &message = entry.message;
        message.sender = userName(info.st_uid);
        message.computer = localComputer;
        // Sent to the inbox's user, or to this computer, which reaches that user too: any other
        // name is not one the message can have been sent to here.
        struct stat inbox = {};
        // The inbox folder's owner is the receiving user, whoever runs this; the effective user
        // stands in only if the folder cannot be examined.
        const std::string reader =
            userName(::fstat(inboxFd, &inbox) == 0 ? inbox.st_uid : ::geteuid());
        const std::string claimed = lowered(message.receiver);
        // A receiver that matches but for case is kept as the writer spelled it.
        if (claimed.empty() || (claimed != lowered(reader) && claimed != lowered(localComputer)))
            message.receiver = reader;
        message.address.clear();
        message.unverified = false;
        message.localUid = info.st_uid;
        // The status change time: set by the kernel when the file was made or renamed into the
        // inbox, and never to a time of the writer's choosing.
        auto arrived = system_clock::time_point(seconds(info.st_ctim.tv_sec) +
                                                nanoseconds(info.st_ctim.tv_nsec));
        // A change time ahead of the clock, as after the clock was set back, is brought down to
        // now.
        arrived = std::min(arrived, system_clock::now());
        message.time = arrived;
        char stamp[32];
        // The same form as InboxDrop's stamp, so ids made here sort among the others; it takes the
        // place of the first 20 characters of the writer's name for the file.
        std::snprintf(stamp, sizeof stamp, "%020lld",
                      static_cast<long long>(std::max<long long>(
                          0, duration_cast<nanoseconds>(arrived.time_since_epoch()).count())));
        // The random part the writer chose keeps messages of the same moment apart; the id
        // stays the same at every look, so that a message is never taken twice.
        entry.id = std::string(stamp) + entry.id.substr(20);
    }
    return entry;
}
