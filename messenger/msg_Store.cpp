#include "msg_Store.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Magic = "Velumo-Messages: 1\n";
constexpr size_t IdLength = 20 + 1 + 32;
// The longest header line: kind, id, length, CRC, blanks and the line feed.
constexpr size_t MaxHeader = 1 + 1 + IdLength + 1 + 8 + 1 + 8 + 1;
// A message mended into valid UTF-8 can grow to three times its file; nothing real comes near.
constexpr quint32 MaxRecord = 4 * 1024 * 1024;
constexpr size_t ReadChunk = 64 * 1024;

// CRC-32 tables for eight bytes at a time: table k gives the effect of a byte followed by k
// zero bytes.
constexpr std::array<std::array<quint32, 256>, 8> CrcTables = [] {
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];
    }
    return tables;
}();

QString SystemError(const QString &what)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

bool IsMessageId(std::string_view id)
{
    if (id.size() != IdLength || id[20] != '-')
        return false;
    for (size_t i = 0; i < IdLength; ++i) {
        const char c = id[i];
        if (i < 20 ? !(c >= '0' && c <= '9')
                   : i > 20 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The header line of a record, without its CRC: "M <id> <length>".
std::string HeaderStart(char kind, std::string_view id, size_t length)
{
    std::string start(1, kind);
    start += ' ';
    start += id;
    start += ' ';
    start += std::to_string(length);
    return start;
}

std::string Hex8(quint32 value)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        hex[size_t(i)] = digits[value & 0xf];
    return hex;
}

// Reads a file front to back in large pieces, so that loading thousands of records costs a few
// system calls and no more memory than a piece.
class ChunkReader
{
public:
    explicit ChunkReader(int fd) : m_fd(fd) {}

    // Up to size bytes from offset on; fewer only at the end of the file (or on an error).
    std::string_view Get(qint64 offset, size_t size)
    {
        if (offset < m_start || offset + qint64(size) > m_start + qint64(m_filled)) {
            m_buffer.resize(std::max(ReadChunk, size));
            m_start = offset;
            m_filled = 0;
            while (m_filled < m_buffer.size()) {
                const ssize_t n = ::pread(m_fd, m_buffer.data() + m_filled,
                                          m_buffer.size() - m_filled, m_start + qint64(m_filled));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                m_filled += size_t(n);
            }
        }
        const size_t at = size_t(offset - m_start);
        return std::string_view(m_buffer.data() + at, std::min(size, m_filled - at));
    }

private:
    int m_fd;
    std::string m_buffer;
    qint64 m_start = 0;
    size_t m_filled = 0;
};

} // namespace

quint32 MessageStoreCrc(const char *data, size_t size, quint32 crc)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    const auto &t = CrcTables;
    crc = ~crc;
    for (; size >= 8; bytes += 8, size -= 8) {
        const quint32 low = crc ^ (quint32(bytes[0]) | quint32(bytes[1]) << 8 |
                                   quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24);
        crc = t[7][low & 0xff] ^ t[6][(low >> 8) & 0xff] ^ t[5][(low >> 16) & 0xff] ^
              t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (; size > 0; ++bytes, --size)
        crc = t[0][(crc ^ *bytes) & 0xff] ^ (crc >> 8);
    return ~crc;
}

bool MakePrivateFolder(const QString &path, QString *error)
{
    const auto failed = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (path.isEmpty() || !path.startsWith(u'/'))
        return failed(QStringLiteral("no folder for the messages (no home folder?)"));
    const QByteArray native = QFile::encodeName(path);
    // Each missing folder on the way, from the top.
    for (qsizetype slash = native.indexOf('/', 1);; slash = native.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? native : native.left(slash);
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            return failed(SystemError(QFile::decodeName(prefix)));
        if (slash < 0)
            break;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(SystemError(path));
    struct stat info
    {
    };
    const bool mine = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    const bool closed = mine && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!mine)
        return failed(path + QStringLiteral(": not a folder of yours"));
    if (!closed)
        return failed(SystemError(path));
    return true;
}

TMessageStore::TMessageStore(const QString &path) : m_path(path) {}

TMessageStore::~TMessageStore()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TMessageStore::DefaultPath()
{
    const std::string inbox = InboxPrivateDir();
    if (inbox.empty())
        return {};
    return QFileInfo(QFile::decodeName(inbox.c_str())).path() + QStringLiteral("/messages.log");
}

bool TMessageStore::Open(OpenMode mode)
{
    m_error.clear();
    m_repairs.clear();
    m_notAStore = false;
    m_entries.clear();
    m_unacknowledged = 0;
    m_size = 0;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    const QByteArray native = QFile::encodeName(m_path);
    if (mode == ReadWrite) {
        if (!MakePrivateFolder(QFileInfo(m_path).path(), &m_error))
            return false;
        m_fd =
            ::open(native.constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
        m_fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (m_fd < 0) {
        m_error = SystemError(m_path);
        return false;
    }
    struct stat info
    {
    };
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = m_path + QStringLiteral(": not a file");
        return false;
    }
    if (mode == ReadWrite) {
        if (info.st_uid != ::geteuid()) {
            m_error = m_path + QStringLiteral(": not a file of yours");
            return false;
        }
        if ((info.st_mode & 07777) != 0600)
            ::fchmod(m_fd, 0600);
        // One messenger at a time writes here.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            m_error = errno == EWOULDBLOCK
                          ? m_path + QStringLiteral(": in use by another messenger")
                          : SystemError(m_path);
            return false;
        }
    }
    if (!Load(mode == ReadWrite)) {
        ::close(m_fd);
        m_fd = -1;
        m_entries.clear();
        // Something else in the store's place is kept aside, and a new store begun, so that
        // messages are not left waiting in the inboxes.
        const QString aside = m_path + QStringLiteral(".unreadable");
        if (mode == ReadWrite && m_notAStore &&
            ::rename(native.constData(), QFile::encodeName(aside).constData()) == 0) {
            const bool opened = Open(mode);
            m_repairs = m_path + QStringLiteral(": not a store of messages; kept as ") + aside +
                        QStringLiteral(" and a new store begun");
            return opened;
        }
        return false;
    }
    return true;
}

bool TMessageStore::Load(bool repair)
{
    ChunkReader reader(m_fd);
    const std::string_view magic = reader.Get(0, Magic.size());
    if (magic != Magic) {
        // A new file, or one whose first line was being written when the messenger stopped.
        if (Magic.substr(0, magic.size()) != magic ||
            reader.Get(0, ReadChunk).size() != magic.size()) {
            m_error = m_path + QStringLiteral(": not a store of messages");
            m_notAStore = true;
            return false;
        }
        if (!repair)
            return true;
        if (::ftruncate(m_fd, 0) != 0 ||
            ::write(m_fd, Magic.data(), Magic.size()) != qint64(Magic.size()) ||
            ::fsync(m_fd) != 0) {
            m_error = SystemError(m_path);
            return false;
        }
        m_size = qint64(Magic.size());
        return true;
    }

    qint64 at = qint64(Magic.size());
    QString damage;
    for (;;) {
        const std::string_view head = reader.Get(at, MaxHeader);
        if (head.empty())
            break; // the end
        // "K <id> <length> <crc>\n"
        const size_t newline = head.find('\n');
        const std::string_view line = head.substr(0, newline);
        const size_t lengthAt = 2 + IdLength + 1;
        const size_t crcAt = line.rfind(' ');
        if (newline == std::string_view::npos || line.size() < lengthAt + 1 + 1 + 8 ||
            (line[0] != 'M' && line[0] != 'A') || line[1] != ' ' || line[lengthAt - 1] != ' ' ||
            !IsMessageId(line.substr(2, IdLength)) || crcAt != line.size() - 9) {
            damage = QStringLiteral("a damaged record");
            break;
        }
        const std::string_view lengthText = line.substr(lengthAt, crcAt - lengthAt);
        quint64 length = 0;
        bool digits = !lengthText.empty() && lengthText.size() <= 8 &&
                      (lengthText[0] != '0' || lengthText.size() == 1);
        for (const char c : lengthText) {
            digits = digits && c >= '0' && c <= '9';
            length = length * 10 + quint64(c - '0');
        }
        const char kind = line[0];
        if (!digits || length > MaxRecord || (kind == 'A' && length != 0)) {
            damage = QStringLiteral("a damaged record");
            break;
        }
        const std::string id(line.substr(2, IdLength));
        const std::string crcText(line.substr(crcAt + 1));
        const qint64 payloadAt = at + qint64(newline) + 1;
        const std::string_view payload = reader.Get(payloadAt, size_t(length) + 1);
        if (payload.size() < length + 1) {
            damage = QStringLiteral("a record cut short");
            break;
        }
        const std::string header = HeaderStart(kind, id, size_t(length));
        const quint32 crc = MessageStoreCrc(payload.data(), size_t(length),
                                            MessageStoreCrc(header.data(), header.size()));
        if (payload[size_t(length)] != '\n' || Hex8(crc) != crcText) {
            damage = QStringLiteral("a damaged record");
            break;
        }
        if (kind == 'M') {
            const auto place = std::upper_bound(
                m_entries.begin(), m_entries.end(), id,
                [](const std::string &key, const Entry &entry) { return key < entry.id; });
            if (place == m_entries.begin() || std::prev(place)->id != id) {
                m_entries.insert(place, Entry{id, payloadAt, quint32(length), false});
                ++m_unacknowledged;
            }
        } else {
            const int index = IndexOf(id);
            if (index >= 0 && !m_entries[size_t(index)].acknowledged) {
                m_entries[size_t(index)].acknowledged = true;
                --m_unacknowledged;
            }
        }
        at = payloadAt + qint64(length) + 1;
    }
    m_size = at;
    if (!damage.isEmpty()) {
        struct stat info
        {
        };
        const qint64 end = ::fstat(m_fd, &info) == 0 ? qint64(info.st_size) : at;
        m_repairs = QStringLiteral("%1: %2 at byte %3; the %4 bytes from there on are skipped")
                        .arg(m_path, damage)
                        .arg(at)
                        .arg(end - at);
        // Cut off, so that what comes next follows the last good record.
        if (repair && ::ftruncate(m_fd, at) != 0) {
            m_error = SystemError(m_path);
            return false;
        }
    }
    return true;
}

std::vector<TMessageStore::Entry>::const_iterator TMessageStore::Find(const std::string &id) const
{
    const auto place =
        std::lower_bound(m_entries.cbegin(), m_entries.cend(), id,
                         [](const Entry &entry, const std::string &key) { return entry.id < key; });
    return place != m_entries.cend() && place->id == id ? place : m_entries.cend();
}

int TMessageStore::IndexOf(const std::string &id) const
{
    const auto place = Find(id);
    return place == m_entries.cend() ? -1 : int(place - m_entries.cbegin());
}

bool TMessageStore::Read(int index, InboxMessage &message) const
{
    if (index < 0 || index >= Count() || m_fd < 0)
        return false;
    const Entry &entry = m_entries[size_t(index)];
    std::string payload(entry.length, '\0');
    size_t got = 0;
    while (got < payload.size()) {
        const ssize_t n =
            ::pread(m_fd, payload.data() + got, payload.size() - got, entry.offset + qint64(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return InboxParse(payload, message);
}

int TMessageStore::NextUnacknowledged(int after) const
{
    if (m_unacknowledged == 0)
        return -1;
    for (int i = std::max(0, after + 1); i < Count(); ++i) {
        if (!m_entries[size_t(i)].acknowledged)
            return i;
    }
    return -1;
}

bool TMessageStore::AppendRecord(char kind, const std::string &id, const std::string &payload)
{
    if (m_fd < 0)
        return false;
    const std::string start = HeaderStart(kind, id, payload.size());
    const quint32 crc = MessageStoreCrc(payload.data(), payload.size(),
                                        MessageStoreCrc(start.data(), start.size()));
    std::string record = start;
    record.reserve(start.size() + 10 + payload.size() + 1);
    record += ' ';
    record += Hex8(crc);
    record += '\n';
    record += payload;
    record += '\n';
    ssize_t written;
    do {
        written = ::write(m_fd, record.data(), record.size());
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(record.size())) {
        m_error = written < 0 ? SystemError(m_path) : m_path + QStringLiteral(": disk full");
        // A piece of a record must not stay in front of the next one.
        if (written > 0 && ::ftruncate(m_fd, m_size) != 0)
            m_error = SystemError(m_path);
        return false;
    }
    m_size += qint64(record.size());
    return true;
}

bool TMessageStore::Add(const std::string &id, const InboxMessage &message)
{
    if (!IsMessageId(id) || Contains(id))
        return false;
    const std::string payload = InboxFormat(message);
    if (payload.size() > MaxRecord)
        return false;
    const qint64 payloadAt = m_size + qint64(HeaderStart('M', id, payload.size()).size()) + 10;
    if (!AppendRecord('M', id, payload))
        return false;
    const auto place =
        std::upper_bound(m_entries.begin(), m_entries.end(), id,
                         [](const std::string &key, const Entry &entry) { return key < entry.id; });
    m_entries.insert(place, Entry{id, payloadAt, quint32(payload.size()), false});
    ++m_unacknowledged;
    return true;
}

bool TMessageStore::Sync()
{
    if (m_fd >= 0 && ::fdatasync(m_fd) == 0)
        return true;
    m_error = SystemError(m_path);
    return false;
}

bool TMessageStore::Acknowledge(int index)
{
    if (index < 0 || index >= Count())
        return false;
    Entry &entry = m_entries[size_t(index)];
    if (entry.acknowledged)
        return true;
    if (!AppendRecord('A', entry.id, {}))
        return false;
    entry.acknowledged = true;
    --m_unacknowledged;
    Sync();
    return true;
}
