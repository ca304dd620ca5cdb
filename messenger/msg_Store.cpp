#include "msg_Store.h"

#include "FileIo.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <new>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::string_view MagicStart = "Velumo-Messages: ";
constexpr std::string_view Magic1 = "Velumo-Messages: 1\n";
constexpr std::string_view Magic2 = "Velumo-Messages: 2\n";
constexpr std::string_view DamagedMagic = "Velumo-Damaged-Messages: 1\n";
constexpr size_t IdLength = 20 + 1 + 32;
// The longest header line: kind, id, length, CRC, blanks and the line feed.
constexpr size_t MaxHeader = 1 + 1 + IdLength + 1 + 8 + 1 + 8 + 1;
// Messages of the first version were mended into valid UTF-8, which could triple an inbox file;
// nothing real comes near.
constexpr quint32 MaxRecord = 4 * 1024 * 1024;
constexpr size_t ReadChunk = 256 * 1024;
constexpr size_t WriteChunk = 1024 * 1024;
// A file is read in pieces side by side, a thread for each, when each gets at least this much.
constexpr qint64 ReadPiece = 2 * 1024 * 1024;
constexpr qint64 MaxReadPiece = 64 * 1024 * 1024;
constexpr unsigned MaxReadThreads = 4;

// CRC-32 tables for eight bytes at a time: table k gives the effect of a byte followed by k
// zero bytes.
constexpr std::array<std::array<quint32, 256>, 8> CrcTables = [] {
    std::array<std::array<quint32, 256>, 8> tables{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        // One byte is run through the CRC bit by bit, lowest bit first; the other tables and the
        // loops of MessageStoreCrc build on this one.
        for (int bit = 0; bit < 8; ++bit)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        tables[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k) {
        // Table k is table k - 1 with one more zero byte run through it, by the same step that
        // MessageStoreCrc uses for single bytes.
        for (size_t i = 0; i < 256; ++i)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];
    }
    return tables;
}();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELUMO_FOLDED_CRC __attribute__((target("pclmul,sse4.1")))

VELUMO_FOLDED_CRC __m128i Load16(const uint8_t *at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

// A lane of 128 bits carried 512 (or 128) bits on by the constants k, onto next.
VELUMO_FOLDED_CRC __m128i Fold(__m128i lane, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
        next);
}

// The CRC-32 of size bytes (at least 16, a multiple of 16) continued from the register crc (the
// CRC's complement), by carry-less multiplication: four 16-byte lanes folded 64 bytes at a
// time while there are, then one, then reduced to 32 bits (Intel's "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction", with the constants of its bit-reflected
// CRC-32).
VELUMO_FOLDED_CRC quint32 FoldedCrc(const uint8_t *bytes, size_t size, quint32 crc)
{
    const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
    const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
    const __m128i k5k0 = _mm_set_epi64x(0, 0x0163cd6124);
    const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
    __m128i x1 = _mm_xor_si128(Load16(bytes), _mm_cvtsi32_si128(int(crc)));
    if (size >= 64) {
        __m128i x2 = Load16(bytes + 16);
        __m128i x3 = Load16(bytes + 32);
        __m128i x4 = Load16(bytes + 48);
        bytes += 64;
        size -= 64;
        for (; size >= 64; bytes += 64, size -= 64) {
            x1 = Fold(x1, k1k2, Load16(bytes));
            x2 = Fold(x2, k1k2, Load16(bytes + 16));
            x3 = Fold(x3, k1k2, Load16(bytes + 32));
            x4 = Fold(x4, k1k2, Load16(bytes + 48));
        }
        x1 = Fold(x1, k3k4, x2);
        x1 = Fold(x1, k3k4, x3);
        x1 = Fold(x1, k3k4, x4);
    } else {
        bytes += 16;
        size -= 16;
    }
    for (; size >= 16; bytes += 16, size -= 16)
        x1 = Fold(x1, k3k4, Load16(bytes));
    // 128 bits to 64, then Barrett's reduction to 32.
    const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k3k4, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00),
                       _mm_srli_si128(x1, 4));
    __m128i reduced = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    reduced = _mm_clmulepi64_si128(_mm_and_si128(reduced, low32), poly, 0x00);
    return quint32(_mm_extract_epi32(_mm_xor_si128(x1, reduced), 1));
}

const bool CanFoldCrc = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

QString SystemError(const QString &what)
{
    // Reads errno, so it must be called before a clean-up such as close can change it.
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Eight bytes as they lie, the first in the lowest byte.
quint64 Load8(const char *at)
{
    quint64 value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap64(value);
    return value;
}

// Eight decimal digits as a number, eight at a time: false when they are not all digits.
bool ParseDigits8(const char *at, quint64 &value)
{
    quint64 v = Load8(at);
    // Each byte 0x30 to 0x39: its high half 3, and still 3 with 6 added.
    if (((v & 0xf0f0f0f0f0f0f0f0u) | (((v + 0x0606060606060606u) & 0xf0f0f0f0f0f0f0f0u) >> 4)) !=
        0x3333333333333333u)
        return false;
    v -= 0x3030303030303030u;
    v = v * 10 + (v >> 8);                                   // pairs of digits
    v = (((v & 0x000000ff000000ffu) * 0x000f424000000064u) + // pairs to fours, and
         (((v >> 16) & 0x000000ff000000ffu) * 0x0000271000000001u)) >>
        32; // fours to eight
    value = v;
    return true;
}

// Eight lower-case hex digits as a number, eight at a time: false when they are not all such
// digits.
bool ParseHex8(const char *at, quint64 &value)
{
    constexpr quint64 highBits = 0x8080808080808080u;
    const quint64 v = Load8(at);
    if (v & highBits)
        return false;
    // Each byte that is 0x30 to 0x39, and each that is 0x61 to 0x66, has its high bit set here:
    // a byte below 0x80 with something added that carries into its high bit from the lower
    // bound on, but not with what carries from past the upper bound.
    const quint64 digits = (v + 0x5050505050505050u) & ~(v + 0x4646464646464646u) & highBits;
    const quint64 letters = (v + 0x1f1f1f1f1f1f1f1fu) & ~(v + 0x1919191919191919u) & highBits;
    if ((digits | letters) != highBits)
        return false;
    // Each byte's value, 0 to 15, then two by two into bytes, four by four, and all eight, the
    // first the highest.
    quint64 n = (v & 0x0f0f0f0f0f0f0f0fu) + (letters >> 7) * 9;
    n = ((n << 4) | (n >> 8)) & 0x00ff00ff00ff00ffu;
    n = ((n << 8) | (n >> 16)) & 0x0000ffff0000ffffu;
    value = ((n << 16) | (n >> 32)) & 0xffffffffu;
    return true;
}

// Sixteen lower-case hex digits as a number: false when they are not all such digits.
bool ParseHex16(const char *at, quint64 &value)
{
    quint64 high = 0, low = 0;
    if (!ParseHex8(at, high) || !ParseHex8(at + 8, low))
        return false;
    value = high << 32 | low;
    return true;
}

bool IsKind(char kind)
{
    // M is a message not acknowledged, S one that Compact wrote as acknowledged, A acknowledges
    // the message with its id and D deletes it.
    return kind == 'M' || kind == 'S' || kind == 'A' || kind == 'D';
}

// A record of this kind has nothing but its header.
bool IsMark(char kind)
{
    return kind == 'A' || kind == 'D';
}

// How many decimal digits the number takes.
size_t DecimalDigits(size_t value)
{
    size_t digits = 1;
    for (; value >= 10; value /= 10)
        ++digits;
    return digits;
}

std::string Hex8(quint32 value)
{
    static const char digits[] = "0123456789abcdef";
    // Padded to 8 digits, 0x1f giving 0000001f, so that a reader finds the CRC by counting back
    // from the end of the line.
    std::string hex(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        hex[size_t(i)] = digits[value & 0xf];
    return hex;
}

// A whole record: its header line ("M <id> <length> <crc>"), the payload and its line feed.
void AppendRecord(std::string &records, char kind, const TMessageKey &key, std::string_view payload)
{
    const size_t start = records.size();
    records += kind;
    records += ' ';
    records += key.Text();
    records += ' ';
    records += std::to_string(payload.size());
    // The CRC of the header as written, before the CRC, and then of the payload.
    const quint32 crc =
        MessageStoreCrc(payload.data(), payload.size(),
                        MessageStoreCrc(records.data() + start, records.size() - start));
    records += ' ';
    records += Hex8(crc);
    records += '\n';
    records += payload;
    records += '\n';
}

// The size of a record with a payload of length bytes.
qint64 RecordSize(size_t length)
{
    return qint64(1 + 1 + IdLength + 1 + DecimalDigits(length) + 1 + 8 + 1 + length + 1);
}

// The smallest record of a message: the index holds at most one entry for each.
constexpr qint64 SmallestMessageRecord = 1 + 1 + IdLength + 1 + 1 + 1 + 8 + 1 + 0 + 1;

bool SyncFolderOf(const QString &path)
{
    // A file that was just created or renamed keeps its name through a crash only once its folder
    // is synced too.
    const int fd = ::open(QFile::encodeName(QFileInfo(path).path()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The moment, for names of files: 20261225T224539Z.
QString FileTime()
{
    // In UTC and to the second, so two names can be alike; KeepAside adds a number then.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return QString::fromLatin1(text);
}

// "a damaged place", "3 damaged places": for lines on stderr, which stay English.
QString DamagedPlaces(size_t count)
{
    return count == 1 ? QStringLiteral("a damaged place")
                      : QStringLiteral("%1 damaged places").arg(count);
}

// What a rewrite makes compaction worth it at: what it drops must be at least this, and at least
// what it keeps.
constexpr qint64 CompactionSlack = 64 * 1024;

// Reads a file front to back in large pieces, so that loading thousands of records costs a few
// system calls and no more memory than a piece.
class ChunkReader
{
public:
    // The descriptor stays the caller's: it is neither closed here nor moved, as pread leaves the
    // file position alone.
    explicit ChunkReader(int fd) : m_fd(fd) {}

    // Up to size bytes from offset on; fewer only at the end of the file (or on an error).
    std::string_view Get(qint64 offset, size_t size)
    {
        // The views returned point into m_buffer. The next Get or Peek may refill it, so a caller
        // must be done with a view before asking again.
        if (offset < m_start || offset + qint64(size) > m_start + qint64(m_filled))
            Fill(offset, size);
        const size_t at = size_t(offset - m_start);
        return std::string_view(m_buffer.data() + at, std::min(size, m_filled - at));
    }

    // What is at hand from offset on: at least a byte, unless the file ends there.
    std::string_view Peek(qint64 offset)
    {
        if (offset < m_start || offset >= m_start + qint64(m_filled))
            Fill(offset, ReadChunk);
        const size_t at = size_t(offset - m_start);
        return std::string_view(m_buffer.data() + at, m_filled - at);
    }

private:
    void Fill(qint64 offset, size_t size)
    {
        // A payload larger than a piece gets a buffer of its own size; the next refill for a small
        // one brings it back to ReadChunk.
        m_buffer.resize(std::max(ReadChunk, size));
        m_start = offset;
        m_filled = 0;
        while (m_filled < m_buffer.size()) {
            const ssize_t n = ::pread(m_fd, m_buffer.data() + m_filled, m_buffer.size() - m_filled,
                                      m_start + qint64(m_filled));
            if (n < 0 && errno == EINTR)
                continue;
            // An error ends the filling just as the end of the file does, so callers notice it as
            // a view shorter than they asked for.
            if (n <= 0)
                break;
            m_filled += size_t(n);
        }
    }

    int m_fd;
    std::string m_buffer;
    qint64 m_start = 0;
    size_t m_filled = 0;
};

// One record of the file, as the reader finds it.
struct Record
{
    char kind = 0;
    TMessageKey key;
    quint32 length = 0;
    qint64 payloadAt = 0;
    // One past the payload's line feed, where the next record should start.
    qint64 end = 0;
    qint64 localUid = -1; // of a message: the other local user it is from
};

// The Local-User field of a message as InboxFormat writes it (the last of its header); -1 when
// it has none. The header ends at the first empty line; its lines are gone through one by one.
qint64 LocalUserOf(std::string_view payload)
{
    constexpr std::string_view field = "Local-User: ";
    const char *const end = payload.data() + payload.size();
    const char *line = nullptr;
    for (const char *at = payload.data();
         (at = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)))) != nullptr;) {
        ++at;
        if (at == end || *at == '\n')
            return -1;
        if (std::string_view(at, size_t(end - at)).starts_with(field)) {
            line = at + field.size();
            break;
        }
    }
    if (!line)
        return -1;
    std::string_view value(line, size_t(end - line));
    value = value.substr(0, value.find('\n'));
    if (value.empty() || value.size() > 10)
        return -1;
    qint64 uid = 0;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
        uid = uid * 10 + (c - '0');
    }
    return uid;
}

// A size for a line on stderr: 1 MiB, 512 KiB.
QString Size(qint64 bytes)
{
    // A unit is used only when it divides evenly: 1572864 bytes come out as 1536 KiB, not as a
    // fraction of a MiB.
    if (bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The record at offset, when one starts there and checks out.
bool ReadRecord(ChunkReader &reader, qint64 at, Record &record)
{
    const std::string_view head = reader.Get(at, MaxHeader);
    // "K <id> <length> <crc>\n": the length 1 to 8 digits, without leading zeros.
    constexpr size_t lengthAt = 2 + IdLength + 1;
    if (head.size() < lengthAt + 1 + 1 + 8 + 1 || !IsKind(head[0]) || head[1] != ' ' ||
        head[lengthAt - 1] != ' ' || !TMessageKey::Parse(head.substr(2, IdLength), record.key))
        return false;
    size_t crcAt = lengthAt;
    quint32 length = 0;
    for (; crcAt < head.size() && head[crcAt] >= '0' && head[crcAt] <= '9' && crcAt < lengthAt + 9;
         ++crcAt)
        length = length * 10 + quint32(head[crcAt] - '0');
    const size_t digits = crcAt - lengthAt;
    quint64 crc = 0;
    if (digits == 0 || digits > 8 || (head[lengthAt] == '0' && digits > 1) ||
        head.size() < crcAt + 1 + 8 + 1 || head[crcAt] != ' ' || head[crcAt + 1 + 8] != '\n' ||
        length > MaxRecord || (IsMark(head[0]) && length != 0) ||
        !ParseHex8(head.data() + crcAt + 1, crc))
        return false;
    const auto crcWritten = quint32(crc);
    record.kind = head[0];
    // The header as written: its bytes are the kind, the id and the length with their blanks.
    const quint32 headerCrc = MessageStoreCrc(head.data(), crcAt);
    record.length = length;
    record.payloadAt = at + qint64(crcAt + 1 + 8) + 1;
    record.end = record.payloadAt + qint64(length) + 1;
    const std::string_view payload = reader.Get(record.payloadAt, size_t(length) + 1);
    if (payload.size() != size_t(length) + 1 || payload[length] != '\n' ||
        MessageStoreCrc(payload.data(), length, headerCrc) != crcWritten)
        return false;
    // Only a message that can still be unacknowledged counts in its user's bounds.
    record.localUid = record.kind == 'M' ? LocalUserOf(payload.substr(0, length)) : -1;
    return true;
}

// The first place after offset where a record starts and checks out, the end of the file when
// there is none. Every place is tried, in order, so that damage that took a line feed with it
// (or garbage that ends without one) costs no good record after it.
qint64 NextRecord(ChunkReader &reader, qint64 offset, qint64 fileSize)
{
    Record record;
    // Starts one past offset, where reading has already failed or no record is expected. The
    // result is therefore greater than offset, which is what brings Load's loop to an end.
    for (qint64 at = offset + 1; at < fileSize;) {
        const std::string_view bytes = reader.Peek(at);
        // A failed read before fileSize ends the search like the end of the file.
        if (bytes.empty())
            break;
        size_t i = 0;
        while (i < bytes.size() && !IsKind(bytes[i]))
            ++i;
        at += qint64(i);
        if (i < bytes.size()) {
            // Only places with a letter of a known kind are tried in full. ReadRecord may refill
            // the buffer, so bytes is not used after it and the loop peeks again.
            if (ReadRecord(reader, at, record))
                return at;
            ++at;
        }
    }
    return fileSize;
}

// Nothing in the file but the first line of a store, or the start of one.
bool HoldsFirstLineAtMost(ChunkReader &reader, qint64 fileSize)
{
    const std::string_view head = reader.Get(0, 64);
    const auto startOf = [&](std::string_view magic) {
        return size_t(fileSize) < magic.size() && magic.substr(0, head.size()) == head &&
               head.size() == size_t(fileSize);
    };
    return startOf(Magic1) || startOf(Magic2);
}

// The first line of a store of another version: "Velumo-Messages: " and its number.
bool IsOtherVersion(std::string_view head)
{
    const size_t newline = head.find('\n');
    const std::string_view line = head.substr(0, newline);
    const std::string_view version =
        line.size() > MagicStart.size() ? line.substr(MagicStart.size()) : std::string_view();
    return line.substr(0, MagicStart.size()) == MagicStart && newline != std::string_view::npos &&
           !version.empty() && version.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

bool TMessageKey::Parse(std::string_view id, TMessageKey &key)
{
    if (id.size() != IdLength || id[20] != '-')
        return false;
    quint64 first = 0, second = 0;
    const auto digit = [&id](size_t at) { return unsigned(quint8(id[at]) - quint8('0')); };
    if (digit(0) > 9 || digit(17) > 9 || digit(18) > 9 || digit(19) > 9 ||
        !ParseDigits8(id.data() + 1, first) || !ParseDigits8(id.data() + 9, second) ||
        !ParseHex16(id.data() + 21, key.high) || !ParseHex16(id.data() + 37, key.low))
        return false;
    key.top = quint8(digit(0));
    key.time = (first * 100000000 + second) * 1000 + digit(17) * 100 + digit(18) * 10 + digit(19);
    return true;
}

std::string TMessageKey::Text() const
{
    static const char hex[] = "0123456789abcdef";
    std::string id(IdLength, '-');
    id[0] = char('0' + top);
    quint64 rest = time;
    for (size_t at = 19; at >= 1; --at, rest /= 10)
        id[at] = char('0' + rest % 10);
    for (size_t i = 0; i < 16; ++i) {
        id[21 + i] = hex[high >> (60 - 4 * i) & 0xf];
        id[37 + i] = hex[low >> (60 - 4 * i) & 0xf];
    }
    return id;
}

quint32 MessageStoreCrc(const char *data, size_t size, quint32 crc)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    const auto &t = CrcTables;
    crc = ~crc;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The bulk of a message, sixteen bytes at a time, where the processor multiplies without
    // carries; the rest by the tables.
    if (size >= 16 && CanFoldCrc) {
        const size_t folded = size & ~size_t(15);
        crc = FoldedCrc(bytes, folded, crc);
        bytes += folded;
        size -= folded;
    }
#endif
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
    struct stat info = {};
    const bool mine = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
    const bool closed = mine && ((info.st_mode & 07777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!mine)
        return failed(path + QStringLiteral(": not a folder of yours"));
    if (!closed)
        return failed(SystemError(path));
    return true;
}

TMessageStore::Entry::Entry(const TMessageKey &key, qint64 offset, quint32 length,
                            bool acknowledged)
    : m_time(key.time), m_high(key.high), m_low(key.low),
      m_bits((quint64(offset) & OffsetMask) | (quint64(length) & LengthMask) << LengthAt |
             quint64(key.top & 0xf) << TopAt | quint64(acknowledged) << AcknowledgedAt)
{
}

TMessageStore::TMessageStore(const QString &path) : m_path(path) {}

TMessageStore::~TMessageStore()
{
    // Closing the descriptor also gives up the lock on the store.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString TMessageStore::DefaultPath()
{
    const std::string inbox = InboxPrivateDir();
    if (inbox.empty())
        return {};
    // The file lies beside the inbox folder, in the same parent, not inside it.
    return QFileInfo(QFile::decodeName(inbox.c_str())).path() + QStringLiteral("/messages.log");
}

bool TMessageStore::Open(OpenMode mode)
{
    m_error.clear();
    m_repairs.clear();
    m_notAStore = false;
    m_entries.clear();
    m_unacknowledged = 0;
    m_localUids.clear();
    m_tallies.clear();
    m_refusals.clear();
    m_evictedAcknowledged = m_evictedUnacknowledged = 0;
    m_size = 0;
    m_damage.clear();
    m_damagedCopy.clear();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (mode == ReadWrite && !MakePrivateFolder(QFileInfo(m_path).path(), &m_error))
        return false;
    if (!OpenLocked(mode))
        return false;
    if (mode == ReadWrite) {
        // What a rewrite that was cut short left: only the messenger that holds the store writes
        // it.
        ::unlink(QFile::encodeName(m_path + QStringLiteral(".new")).constData());
    }
    if (!Load(mode == ReadWrite))
        return BeginAfterUnreadable(mode);
    if (mode == ReadWrite)
        CompactIfItPays();
    return true;
}

bool TMessageStore::OpenLocked(OpenMode mode)
{
    const QByteArray native = QFile::encodeName(m_path);
    // A rewrite renames a new file over the store: a messenger that opened the old one just
    // before holds a file that is no longer the store once it has the lock, and opens it again.
    for (int attempt = 0;; ++attempt) {
        m_fd = mode == ReadWrite
                   ? ::open(native.constData(),
                            O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)
                   : ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = SystemError(m_path);
            return false;
        }
        struct stat info = {};
        if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_error = m_path + QStringLiteral(": not a file");
            return false;
        }
        if (mode == ReadOnly)
            break;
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
        struct stat now = {};
        if ((::lstat(native.constData(), &now) == 0 && now.st_dev == info.st_dev &&
             now.st_ino == info.st_ino) ||
            attempt == 10)
            break;
        ::close(m_fd);
    }
    return true;
}

bool TMessageStore::BeginAfterUnreadable(OpenMode mode)
{
    ::close(m_fd);
    m_fd = -1;
    m_entries.clear();
    m_localUids.clear();
    m_unacknowledged = 0;
    // Something else in the store's place is kept aside, and a new store begun, so that
    // messages are not left waiting in the inboxes. What was kept aside before stays.
    QString aside = m_path + QStringLiteral(".unreadable");
    bool renamed = false;
    for (int attempt = 2; mode == ReadWrite && m_notAStore && attempt < 100; ++attempt) {
        renamed = RenameNoReplace(QFile::encodeName(m_path).toStdString(),
                                  QFile::encodeName(aside).toStdString());
        if (renamed || errno != EEXIST)
            break;
        aside = m_path + QStringLiteral(".unreadable-") + QString::number(attempt);
    }
    if (renamed) {
        const QString reason = m_error;
        const bool opened = Open(mode);
        m_repairs = reason + QStringLiteral("; kept as ") + aside +
                    QStringLiteral(" and a new store begun");
        return opened;
    }
    return false;
}

// The file as Load reads it, from step to step.
struct TMessageStore::Loading
{
    Loading(int fd, qint64 fileSize) : reader(fd), size(fileSize) {}

    ChunkReader reader;
    qint64 size;        // of the file
    qint64 at = 0;      // where the next record is to start
    size_t records = 0; // the good ones read
    size_t near = 0;    // the index of the message the record before was about
};

bool TMessageStore::Load(bool repair)
{
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0) {
        m_error = SystemError(m_path);
        return false;
    }
    Loading file(m_fd, qint64(info.st_size));
    if (HoldsFirstLineAtMost(file.reader, file.size))
        return BeginAnew(repair);
    if (file.size > MaxFileSize) {
        m_error = m_path + QStringLiteral(": larger than a store of messages can be");
        m_notAStore = true;
        return false;
    }
    if (!ReadFirstLine(file))
        return false;
    // Room for as many messages as the file can hold, within the bounds: what is not taken costs
    // no memory, and the index grows without being copied.
    m_entries.reserve(
        size_t(std::min<qint64>(file.size / SmallestMessageRecord, qint64(m_bounds.messages) + 1)));
    ReadRecords(file);
    CountIndex(file.size);
    if (file.records == 0 && !m_damage.empty() && m_damage.front().offset == 0) {
        // Not a line of a store in it.
        m_error = m_path + QStringLiteral(": not a store of messages");
        m_notAStore = true;
        return false;
    }
    if (m_damage.empty())
        return true;
    if (!repair) {
        m_repairs = QStringLiteral("%1: %2 (%3 bytes) skipped")
                        .arg(m_path, DamagedPlaces(m_damage.size()))
                        .arg(DamagedBytes());
        return true;
    }
    return Repair();
}

bool TMessageStore::BeginAnew(bool repair)
{
    m_version = 2;
    m_size = m_liveBytes = qint64(Magic2.size());
    if (!repair)
        return true;
    if (::ftruncate(m_fd, 0) != 0 || !WriteAll(m_fd, Magic2) || ::fsync(m_fd) != 0) {
        m_error = SystemError(m_path);
        return false;
    }
    return true;
}

bool TMessageStore::ReadFirstLine(Loading &file)
{
    const std::string_view head = file.reader.Get(0, 64);
    if (head.substr(0, Magic1.size()) == Magic1 || head.substr(0, Magic2.size()) == Magic2) {
        m_version = head[Magic1.size() - 2] == '1' ? 1 : 2;
        file.at = qint64(Magic2.size());
        return true;
    }
    if (IsOtherVersion(head)) {
        // Another version's store: kept whole for that version.
        m_error = m_path + QStringLiteral(": a store of another version of Velumo");
        m_notAStore = true;
        return false;
    }
    // A damaged first line: the records after it still count, and the file is rewritten.
    m_version = 2;
    file.at = NextRecord(file.reader, 0, file.size);
    m_damage.push_back({0, file.at});
    return true;
}

struct TMessageStore::Walk
{
    std::vector<Entry> entries;
    std::string kinds;
    std::vector<std::pair<size_t, quint32>> uids; // of the messages of other local users
    qint64 end = 0;                               // where the walk stopped
    bool failed = false;                          // at a record that does not check out
};

void TMessageStore::ReadPieces(Loading &file)
{
    const unsigned threads =
        std::min({MaxReadThreads, std::max(1u, std::thread::hardware_concurrency()),
                  unsigned((file.size - file.at) / ReadPiece)});
    if (threads < 2)
        return;
    // More pieces than threads, taken in turn, so that none waits long for the slowest (a piece
    // of many small records); each is taken in as soon as it and those before it are read.
    // Pieces of at most MaxReadPiece bound what the records read ahead take.
    const unsigned pieces =
        std::max(threads * 16, unsigned((file.size - file.at) / MaxReadPiece + 1));
    std::vector<qint64> bounds(pieces + 1);
    for (unsigned k = 0; k <= pieces; ++k)
        bounds[k] = file.at + (file.size - file.at) * qint64(k) / qint64(pieces);
    // The records from the first place in [from, to) where one checks out on, for as long as
    // they start before to and check out.
    const auto walkPiece = [](ChunkReader &reader, qint64 from, qint64 to, qint64 fileSize,
                              Walk &walk) {
        qint64 at = NextRecord(reader, from - 1, fileSize);
        // Room for as many records as the piece can hold: what is not taken costs no memory.
        const size_t expected = size_t((to - from) / SmallestMessageRecord + 1);
        walk.entries.reserve(expected);
        walk.kinds.reserve(expected);
        for (Record record; at < to; at = record.end) {
            if (!ReadRecord(reader, at, record)) {
                walk.failed = true;
                break;
            }
            if (record.localUid >= 0 && record.localUid < NoUser)
                walk.uids.emplace_back(walk.entries.size(), quint32(record.localUid));
            walk.entries.emplace_back(record.key, record.payloadAt, record.length,
                                      record.kind == 'S');
            walk.kinds += record.kind;
        }
        walk.end = at;
    };
    std::vector<Walk> walks(pieces);
    const std::unique_ptr<std::atomic<bool>[]> read(new std::atomic<bool>[pieces]());
    std::atomic<unsigned> next = 0;
    const auto readNext = [&](ChunkReader &reader) {
        const unsigned k = next.fetch_add(1);
        if (k >= pieces)
            return false;
        try {
            walkPiece(reader, bounds[k], bounds[k + 1], file.size, walks[k]);
        } catch (const std::bad_alloc &) {
            // Without the memory for it, the piece joins up with nothing: it is read later.
            walks[k] = Walk();
            walks[k].end = -1;
        }
        read[k].store(true);
        read[k].notify_all();
        return true;
    };
    std::vector<std::jthread> helpers;
    // Without a thread of its own (none could be started), a piece is read here.
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back([this, &readNext] {
                ChunkReader reader(m_fd);
                while (readNext(reader)) {
                }
            });
    } catch (const std::system_error &) {
    }
    for (unsigned k = 0; k < pieces; ++k) {
        while (!read[k].load()) {
            if (!readNext(file.reader))
                read[k].wait(false);
        }
        if (!TakeInWalk(file, walks[k], bounds[k + 1])) {
            // The rest is read record by record: no more pieces are begun.
            next.store(pieces);
            break;
        }
        Walk().entries.swap(walks[k].entries);
    }
    helpers.clear();
#if defined(__GLIBC__)
    // What the threads' pieces took goes back, rather than staying with their heaps for good.
    malloc_trim(0);
#endif
}

bool TMessageStore::TakeInWalk(Loading &file, const Walk &walk, qint64 to)
{
    // What came before may have ended past this piece, in a record that spans it.
    if (file.at >= to)
        return true;
    // A piece's walk began at the first place in it where a record checks out, which may be
    // inside a message that holds something like a record: its records count from the one where
    // the records before end.
    const auto start = [&walk](size_t i) {
        const Entry &entry = walk.entries[i];
        return entry.Offset() - (RecordSize(entry.Length()) - qint64(entry.Length()) - 1);
    };
    size_t first = 0;
    while (first < walk.entries.size() && start(first) < file.at)
        ++first;
    if (first < walk.entries.size() ? start(first) != file.at : walk.end != file.at)
        return false;
    auto uid = std::lower_bound(walk.uids.cbegin(), walk.uids.cend(),
                                std::pair<size_t, quint32>(first, 0));
    for (size_t i = first; i < walk.entries.size(); ++i) {
        quint32 of = NoUser;
        if (uid != walk.uids.cend() && uid->first == i)
            of = (uid++)->second;
        ++file.records;
        TakeIn(file, walk.kinds[i], walk.entries[i], of);
    }
    file.at = walk.end;
    return !walk.failed;
}

void TMessageStore::ReadRecords(Loading &file)
{
    ReadPieces(file);
    while (file.at < file.size) {
        Record record;
        if (!ReadRecord(file.reader, file.at, record)) {
            Resynchronise(file);
            continue;
        }
        ++file.records;
        TakeIn(file, record.kind,
               Entry(record.key, record.payloadAt, record.length, record.kind == 'S'),
               record.localUid >= 0 && record.localUid < NoUser ? quint32(record.localUid)
                                                                : NoUser);
        file.at = record.end;
    }
    std::erase_if(m_entries, [](const Entry &entry) { return entry.Deleted(); });
}

void TMessageStore::Resynchronise(Loading &file)
{
    const qint64 next = NextRecord(file.reader, file.at, file.size);
    m_damage.push_back({file.at, next - file.at});
    file.at = next;
}

void TMessageStore::TakeIn(Loading &file, char kind, const Entry &entry, quint32 uid)
{
    const TMessageKey key = entry.Key();
    const bool message = kind == 'M' || kind == 'S';
    const auto taken = [&] {
        if (uid != NoUser)
            m_localUids[key] = uid;
        else if (!m_localUids.empty())
            m_localUids.erase(key);
    };
    // In the order of their ids, which is nearly always the order of the file.
    if (message && (m_entries.empty() || m_entries.back().Key() < key)) {
        m_entries.push_back(entry);
        file.near = m_entries.size() - 1;
        taken();
        return;
    }
    const auto place = PlaceNear(key, file.near);
    file.near = size_t(place - m_entries.begin());
    if (place == m_entries.end() || place->Key() != key) {
        if (message) {
            m_entries.insert(place, entry);
            taken();
        }
    } else if (message) {
        // A message deleted and then taken in again (the first of two copies stays).
        if (place->Deleted()) {
            *place = entry;
            taken();
        }
    } else if (kind == 'A') {
        place->SetAcknowledged(true);
    } else {
        // Deleted messages are taken out at the end: taking each out now would cost a move of
        // all after it.
        place->SetDeleted(true);
    }
}

void TMessageStore::CountIndex(qint64 fileSize)
{
    m_liveBytes = qint64(Magic2.size());
    m_unacknowledged = 0;
    for (const Entry &entry : m_entries) {
        m_liveBytes += RecordSize(entry.Length());
        m_unacknowledged += !entry.Acknowledged();
    }
    // Of the messages of other local users, those still held and unacknowledged count.
    for (auto at = m_localUids.begin(); at != m_localUids.end();) {
        const auto entry = Find(at->first);
        if (entry == m_entries.cend() || entry->Acknowledged()) {
            at = m_localUids.erase(at);
            continue;
        }
        Tally &tally = m_tallies[at->second];
        ++tally.count;
        tally.bytes += qint64(entry->Length());
        ++at;
    }
    m_size = fileSize;
}

qint64 TMessageStore::DamagedBytes() const
{
    qint64 damaged = 0;
    for (const Span &span : m_damage)
        damaged += span.length;
    return damaged;
}

bool TMessageStore::Repair()
{
    const qint64 damaged = DamagedBytes();
    if (!KeepAside())
        return false;
    bool tornEnd = false;
    if (!CutTornEnd(tornEnd))
        return false;
    if (tornEnd && m_damage.size() == 1) {
        m_repairs = QStringLiteral("%1: a torn record at the end (%2 bytes) kept in %3 and cut off")
                        .arg(m_path)
                        .arg(damaged)
                        .arg(m_damagedCopy);
        return true;
    }
    // Damage further in is rewritten away, so that it is kept aside once.
    m_repairs = QStringLiteral("%1: %2 (%3 bytes) kept in %4 and taken out; the %5 messages "
                               "around them are kept")
                    .arg(m_path, DamagedPlaces(m_damage.size()))
                    .arg(damaged)
                    .arg(m_damagedCopy)
                    .arg(Count());
    if (!Compact())
        m_repairs += QStringLiteral(" (the store could not be rewritten: ") + m_error + u')';
    return true;
}

bool TMessageStore::CutTornEnd(bool &cut)
{
    // The file then ends with the last good record.
    const Span last = m_damage.back();
    cut = last.offset + last.length == m_size;
    if (!cut)
        return true;
    if (::ftruncate(m_fd, last.offset) != 0 || ::fsync(m_fd) != 0) {
        m_error = SystemError(m_path);
        return false;
    }
    m_size = last.offset;
    return true;
}

bool TMessageStore::KeepAside()
{
    // Written whole first and only then given its name, which it takes from no other file: a
    // crash on the way leaves no partial copy under a name that says it holds the damage.
    const QString folder = QFileInfo(m_path).path();
    const QString base = QFileInfo(m_path).fileName() + QStringLiteral(".damaged-") + FileTime();
    PendingFile copy;
    const auto failed = [&](const QString &path) {
        m_error = SystemError(path) + QStringLiteral("; the damaged store is left as it is");
        m_damagedCopy.clear();
        return false;
    };
    if (!copy.Create(QFile::encodeName(folder).toStdString(), ".damaged-", 0600,
                     PendingFile::Unnamed))
        return failed(folder);
    ChunkReader reader(m_fd);
    std::string out(DamagedMagic);
    for (const Span &span : m_damage) {
        out += std::to_string(span.offset) + ' ' + std::to_string(span.length) + '\n';
        for (qint64 at = span.offset; at < span.offset + span.length;) {
            const std::string_view bytes = reader.Get(
                at, size_t(std::min<qint64>(qint64(ReadChunk), span.offset + span.length - at)));
            if (bytes.empty())
                return failed(m_path);
            out += bytes;
            at += qint64(bytes.size());
            if (out.size() >= WriteChunk) {
                if (!copy.Write(out))
                    return failed(folder);
                out.clear();
            }
        }
        out += '\n';
    }
    if (!copy.Write(out) || !copy.Sync())
        return failed(folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = attempt == 0 ? base : base + u'-' + QString::number(attempt);
        m_damagedCopy = folder + u'/' + name;
        if (copy.RenameNoReplace(QFile::encodeName(name).toStdString()))
            return true;
        if (errno != EEXIST)
            break;
    }
    return failed(m_damagedCopy);
}

bool TMessageStore::Compact()
{
    if (m_fd < 0)
        return false;
    const QByteArray native = QFile::encodeName(m_path);
    const QString temporaryPath = m_path + QStringLiteral(".new");
    const QByteArray temporary = QFile::encodeName(temporaryPath);
    ::unlink(temporary.constData());
    int fd = ::open(temporary.constData(),
                    O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const auto failed = [&](const QString &reason) {
        m_error = reason;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.constData());
        }
        return false;
    };
    // The new file is the store's as soon as it is in place: it is locked before.
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return failed(SystemError(temporaryPath));
    if (!Probe(Created))
        return failed(temporaryPath + QStringLiteral(": stopped"));

    ChunkReader reader(m_fd);
    std::string out(Magic2);
    qint64 flushed = 0;
    std::vector<qint64> offsets(m_entries.size());
    bool halfWay = false;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        const std::string_view payload = reader.Get(entry.Offset(), entry.Length());
        if (payload.size() != entry.Length())
            return failed(SystemError(m_path));
        offsets[i] = flushed + qint64(out.size()) + RecordSize(entry.Length()) - entry.Length() - 1;
        AppendRecord(out, entry.Acknowledged() ? 'S' : 'M', entry.Key(), payload);
        if (out.size() >= WriteChunk || (!halfWay && i >= m_entries.size() / 2)) {
            if (!WriteAll(fd, out))
                return failed(SystemError(temporaryPath));
            flushed += qint64(out.size());
            out.clear();
            if (!halfWay && i >= m_entries.size() / 2) {
                halfWay = true;
                if (!Probe(HalfWritten))
                    return failed(temporaryPath + QStringLiteral(": stopped"));
            }
        }
    }
    if (!WriteAll(fd, out))
        return failed(SystemError(temporaryPath));
    flushed += qint64(out.size());
    if (!Probe(Written))
        return failed(temporaryPath + QStringLiteral(": stopped"));
    if (::fsync(fd) != 0)
        return failed(SystemError(temporaryPath));
    if (!Probe(Synced))
        return failed(temporaryPath + QStringLiteral(": stopped"));
    if (::rename(temporary.constData(), native.constData()) != 0)
        return failed(SystemError(m_path));
    // The new file is the store from here on.
    Probe(Renamed);
    SyncFolderOf(m_path);
    ::close(m_fd);
    m_fd = fd;
    m_size = m_liveBytes = flushed;
    m_version = 2;
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_entries[i].SetOffset(offsets[i]);
    return true;
}

std::vector<TMessageStore::Entry>::iterator TMessageStore::Place(const TMessageKey &key)
{
    return std::lower_bound(
        m_entries.begin(), m_entries.end(), key,
        [](const Entry &entry, const TMessageKey &k) { return entry.Key() < k; });
}

std::vector<TMessageStore::Entry>::iterator TMessageStore::PlaceNear(const TMessageKey &key,
                                                                     size_t near)
{
    const auto before = [](const Entry &entry, const TMessageKey &k) { return entry.Key() < k; };
    const size_t count = m_entries.size();
    if (count == 0)
        return m_entries.end();
    near = std::min(near, count - 1);
    // The place lies in [low, high]: farther and farther from near, until it is passed.
    size_t low = 0, high = count;
    if (before(m_entries[near], key)) {
        low = near + 1;
        size_t step = 1;
        for (; near + step < count && before(m_entries[near + step], key); step *= 2)
            low = near + step + 1;
        high = std::min(near + step, count);
    } else {
        high = near;
        size_t step = 1;
        for (; step <= near && !before(m_entries[near - step], key); step *= 2)
            high = near - step;
        low = step <= near ? near - step + 1 : 0;
    }
    return std::lower_bound(m_entries.begin() + qsizetype(low), m_entries.begin() + qsizetype(high),
                            key, before);
}

std::vector<TMessageStore::Entry>::const_iterator TMessageStore::Find(const TMessageKey &key) const
{
    const auto place =
        std::lower_bound(m_entries.cbegin(), m_entries.cend(), key,
                         [](const Entry &entry, const TMessageKey &k) { return entry.Key() < k; });
    return place != m_entries.cend() && place->Key() == key ? place : m_entries.cend();
}

std::string TMessageStore::Id(int index) const
{
    return m_entries.at(size_t(index)).Key().Text();
}

int TMessageStore::IndexOf(const std::string &id) const
{
    TMessageKey key;
    if (!TMessageKey::Parse(id, key))
        return -1;
    const auto place = Find(key);
    return place == m_entries.cend() ? -1 : int(place - m_entries.cbegin());
}

bool TMessageStore::Read(int index, InboxMessage &message) const
{
    if (index < 0 || index >= Count() || m_fd < 0)
        return false;
    const Entry &entry = m_entries[size_t(index)];
    std::string payload(entry.Length(), '\0');
    size_t got = 0;
    while (got < payload.size()) {
        const ssize_t n =
            ::pread(m_fd, payload.data() + got, payload.size() - got, entry.Offset() + qint64(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return InboxParse(payload, message);
}

bool TMessageStore::ReadRaw(const std::vector<int> &indices,
                            const std::function<void(int, std::string_view)> &look) const
{
    if (m_fd < 0)
        return false;
    // Messages lie in the file mostly in the order of their ids, which is the order of the
    // index; where they do not, they are read in the order they lie.
    std::vector<int> order;
    if (indices.empty()) {
        order.resize(m_entries.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
    } else {
        order = indices;
        std::erase_if(order, [this](int index) { return index < 0 || index >= Count(); });
    }
    const auto before = [this](int a, int b) {
        return m_entries[size_t(a)].Offset() < m_entries[size_t(b)].Offset();
    };
    if (!std::is_sorted(order.cbegin(), order.cend(), before))
        std::sort(order.begin(), order.end(), before);
    ChunkReader reader(m_fd);
    for (const int index : order) {
        const Entry &entry = m_entries[size_t(index)];
        const std::string_view bytes = reader.Get(entry.Offset(), entry.Length());
        if (bytes.size() != entry.Length())
            return false;
        look(index, bytes);
    }
    return true;
}

int TMessageStore::PlaceOf(const std::string &id) const
{
    TMessageKey key;
    if (TMessageKey::Parse(id, key)) {
        return int(std::lower_bound(
                       m_entries.cbegin(), m_entries.cend(), key,
                       [](const Entry &entry, const TMessageKey &k) { return entry.Key() < k; }) -
                   m_entries.cbegin());
    }
    // Not an id: where it would sort among the ids.
    return int(std::lower_bound(m_entries.cbegin(), m_entries.cend(), id,
                                [](const Entry &entry, const std::string &text) {
                                    return entry.Key().Text() < text;
                                }) -
               m_entries.cbegin());
}

std::string TMessageStore::Latest(const std::string &id) const
{
    std::string latest = id;
    // Each message replaces one before it, so the chain ends; the bound is for certainty.
    for (size_t step = 0; step <= m_successors.size() && !Contains(latest); ++step) {
        const auto next = m_successors.find(latest);
        if (next == m_successors.end())
            return id;
        latest = next->second;
    }
    return Contains(latest) ? latest : id;
}

int TMessageStore::NextUnacknowledged(int after) const
{
    if (m_unacknowledged == 0)
        return -1;
    for (int i = std::max(0, after + 1); i < Count(); ++i) {
        if (!m_entries[size_t(i)].Acknowledged())
            return i;
    }
    return -1;
}

bool TMessageStore::WriteRecords(const std::string &records)
{
    if (m_fd < 0)
        return false;
    ssize_t written;
    do {
        // All the records go in one call, and only an interrupted one is repeated. A short write
        // counts as a failure.
        written = ::write(m_fd, records.data(), records.size());
    } while (written < 0 && errno == EINTR);
    if (written != ssize_t(records.size())) {
        m_error = written < 0 ? SystemError(m_path) : m_path + QStringLiteral(": disk full");
        // A piece of a record must not stay in front of the next one.
        if (written > 0 && ::ftruncate(m_fd, m_size) != 0)
            m_error = SystemError(m_path);
        return false;
    }
    // Raised only after a full write, so that after a failure it still names the end of the last
    // whole record, where the file is cut back to.
    m_size += qint64(records.size());
    return true;
}

TMessageStore::Outcome TMessageStore::Put(const std::string &id, const InboxMessage &message)
{
    return PutInPlaceOf(-1, id, message);
}

TMessageStore::Outcome TMessageStore::Replace(int index, const std::string &id,
                                              const InboxMessage &message)
{
    if (index < 0 || index >= Count()) {
        m_error = QStringLiteral("%1: no message %2 to replace").arg(m_path).arg(index);
        return Failed;
    }
    return PutInPlaceOf(index, id, message);
}

TMessageStore::Outcome TMessageStore::PutInPlaceOf(int replaced, const std::string &id,
                                                   const InboxMessage &message)
{
    TMessageKey key;
    if (m_fd < 0 || !TMessageKey::Parse(id, key)) {
        m_error = m_fd < 0 ? m_path + QStringLiteral(": not open")
                           : QStringLiteral("%1: not a message id").arg(QString::fromStdString(id));
        return Failed;
    }
    if (Find(key) != m_entries.cend())
        return Held;
    const std::string payload = InboxFormat(message);
    if (payload.size() > MaxRecord) {
        m_error = QStringLiteral("%1: a message of %2 bytes").arg(m_path).arg(payload.size());
        return Failed;
    }
    // A deletion needs the second version, which a rewrite gives a store of the first.
    if (replaced >= 0 && !Upgrade())
        return Failed;
    Entry *const old = replaced >= 0 ? &m_entries[size_t(replaced)] : nullptr;
    const quint32 uid =
        message.localUid >= 0 && message.localUid < NoUser ? quint32(message.localUid) : NoUser;
    if (uid != NoUser) {
        const auto tally = m_tallies.find(uid);
        Tally left = tally == m_tallies.end() ? Tally() : tally->second;
        if (old && LocalUidOf(*old) == uid) {
            --left.count;
            left.bytes -= qint64(old->Length());
        }
        if (left.count >= m_bounds.perLocalUser ||
            left.bytes + qint64(payload.size()) > m_bounds.bytesPerLocalUser) {
            Refusal &refusal = m_refusals[uid];
            refusal.name = message.sender;
            ++refusal.count;
            return Refused;
        }
    }
    const qint64 recordSize = RecordSize(payload.size());
    int count = Count() + 1;
    qint64 size = m_liveBytes + recordSize;
    TMessageKey oldKey;
    if (old) {
        // Not a message to make room by: it goes anyway.
        old->SetDeleted(true);
        oldKey = old->Key();
        --count;
        size -= RecordSize(old->Length());
    }
    const auto undo = [this] {
        for (Entry &entry : m_entries)
            entry.SetDeleted(false);
    };
    std::string records;
    if (!MakeRoom(count, size, records)) {
        undo();
        return Failed;
    }
    const bool makesRoom = !records.empty();
    const qint64 payloadAt =
        m_size + qint64(records.size()) + recordSize - qint64(payload.size()) - 1;
    if (payloadAt + qint64(payload.size()) + 1 > MaxFileSize) {
        m_error = m_path + QStringLiteral(": larger than a store of messages can be");
        undo();
        return Failed;
    }
    AppendRecord(records, 'M', key, payload);
    if (old)
        AppendRecord(records, 'D', oldKey, {});
    if (!WriteRecords(records)) {
        undo();
        return Failed;
    }
    if (old) {
        Forget(size_t(replaced));
        m_entries.erase(m_entries.begin() + replaced);
        if (m_successors.size() >= MaxSuccessors)
            m_successors.clear();
        m_successors[oldKey.Text()] = id;
        Tell(Change::Removed, -1, {replaced});
    }
    if (makesRoom) {
        std::vector<int> removed;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (!m_entries[i].Deleted())
                continue;
            ++(m_entries[i].Acknowledged() ? m_evictedAcknowledged : m_evictedUnacknowledged);
            Forget(i);
            removed.push_back(int(i));
        }
        std::erase_if(m_entries, [](const Entry &entry) { return entry.Deleted(); });
        Tell(Change::Removed, -1, std::move(removed));
    }
    const Entry entry(key, payloadAt, quint32(payload.size()), false);
    if (uid != NoUser)
        m_localUids[key] = uid;
    const auto place = m_entries.insert(Place(key), entry);
    const int added = int(place - m_entries.begin());
    ++m_unacknowledged;
    m_liveBytes += recordSize;
    CountIn(entry, +1);
    if (makesRoom || old)
        CompactIfItPays();
    Tell(Change::Added, added);
    return Added;
}

bool TMessageStore::MakeRoom(int count, qint64 size, std::string &deletions)
{
    if (count <= m_bounds.messages && size <= m_bounds.bytes)
        return true;
    if (!Upgrade())
        return false;
    // Down to 99 % of the bounds with the new message; the oldest acknowledged first, then the
    // oldest of all.
    const int messages = m_bounds.messages - m_bounds.messages / 100;
    const qint64 bytes = m_bounds.bytes - m_bounds.bytes / 100;
    for (const bool acknowledged : {true, false}) {
        for (Entry &entry : m_entries) {
            if (count <= messages && size <= bytes)
                break;
            if (entry.Acknowledged() != acknowledged || entry.Deleted())
                continue;
            entry.SetDeleted(true);
            --count;
            size -= RecordSize(entry.Length());
            AppendRecord(deletions, 'D', entry.Key(), {});
        }
    }
    return true;
}

quint32 TMessageStore::LocalUidOf(const Entry &entry) const
{
    if (m_localUids.empty() || entry.Acknowledged())
        return NoUser;
    const auto uid = m_localUids.find(entry.Key());
    return uid == m_localUids.end() ? NoUser : uid->second;
}

void TMessageStore::CountIn(const Entry &entry, int sign)
{
    const quint32 uid = LocalUidOf(entry);
    if (uid == NoUser)
        return;
    Tally &tally = m_tallies[uid];
    tally.count += sign;
    tally.bytes += sign * qint64(entry.Length());
    if (tally.count <= 0)
        m_tallies.erase(uid);
    if (sign < 0)
        m_localUids.erase(entry.Key());
}

QStringList TMessageStore::TakeNotices()
{
    QStringList notices;
    if (!m_refusals.empty()) {
        int refused = 0;
        QStringList whose;
        for (const auto &[uid, refusal] : m_refusals) {
            refused += refusal.count;
            whose.append(QStringLiteral("%1 %2")
                             .arg(QString::fromStdString(refusal.name))
                             .arg(refusal.count));
        }
        notices.append(
            QStringLiteral("%1 messages from other users of this computer removed "
                           "unread, since each may leave at most %2 unacknowledged "
                           "messages of %3 in all (%4)")
                .arg(refused)
                .arg(m_bounds.perLocalUser)
                .arg(Size(m_bounds.bytesPerLocalUser), whose.join(QStringLiteral(", "))));
    }
    if (m_evictedAcknowledged + m_evictedUnacknowledged > 0) {
        QString notice = QStringLiteral("%1: full (%2 messages of %3 in all at most): ")
                             .arg(m_path)
                             .arg(m_bounds.messages)
                             .arg(Size(m_bounds.bytes));
        if (m_evictedAcknowledged > 0) {
            notice += QStringLiteral("the %1 oldest acknowledged messages deleted")
                          .arg(m_evictedAcknowledged);
        }
        if (m_evictedUnacknowledged > 0) {
            notice += QStringLiteral("%1the %2 oldest unacknowledged messages deleted unread, as "
                                     "no acknowledged one was left")
                          .arg(m_evictedAcknowledged > 0 ? QStringLiteral(", then ") : QString())
                          .arg(m_evictedUnacknowledged);
        }
        notices.append(notice);
    }
    // Cleared once told, so each refusal and eviction is reported in one call and not repeated in
    // the next.
    m_refusals.clear();
    m_evictedAcknowledged = m_evictedUnacknowledged = 0;
    return notices;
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
    if (entry.Acknowledged())
        return true;
    std::string record;
    AppendRecord(record, 'A', entry.Key(), {});
    if (!WriteRecords(record))
        return false;
    CountIn(entry, -1);
    entry.SetAcknowledged(true);
    --m_unacknowledged;
    Sync();
    CompactIfItPays();
    Tell(Change::Acknowledged, index);
    return true;
}

bool TMessageStore::AcknowledgeAll()
{
    if (m_unacknowledged == 0)
        return true;
    std::string records;
    for (const Entry &entry : m_entries) {
        if (!entry.Acknowledged())
            AppendRecord(records, 'A', entry.Key(), {});
    }
    if (!WriteRecords(records))
        return false;
    for (Entry &entry : m_entries)
        entry.SetAcknowledged(true);
    m_unacknowledged = 0;
    m_localUids.clear();
    m_tallies.clear();
    Sync();
    CompactIfItPays();
    Tell(Change::Acknowledged, -1);
    return true;
}

bool TMessageStore::Upgrade()
{
    // The first version would cut the file at the first record of a kind it does not know.
    return m_version >= 2 || Compact();
}

void TMessageStore::Forget(size_t index)
{
    const Entry &entry = m_entries[index];
    if (!entry.Acknowledged())
        --m_unacknowledged;
    m_liveBytes -= RecordSize(entry.Length());
    CountIn(entry, -1);
}

bool TMessageStore::Delete(int index)
{
    if (index < 0 || index >= Count() || !Upgrade())
        return false;
    std::string record;
    AppendRecord(record, 'D', m_entries[size_t(index)].Key(), {});
    if (!WriteRecords(record))
        return false;
    Forget(size_t(index));
    m_entries.erase(m_entries.begin() + index);
    Sync();
    CompactIfItPays();
    Tell(Change::Removed, -1, {index});
    return true;
}

int TMessageStore::DeleteAcknowledged()
{
    if (AcknowledgedCount() == 0)
        return 0;
    for (Entry &entry : m_entries)
        entry.SetDeleted(entry.Acknowledged());
    return DeleteMarked();
}

int TMessageStore::DeleteIds(const std::vector<std::string> &ids)
{
    bool any = false;
    for (const std::string &id : ids) {
        const int index = IndexOf(id);
        if (index >= 0) {
            m_entries[size_t(index)].SetDeleted(true);
            any = true;
        }
    }
    return any ? DeleteMarked() : 0;
}

int TMessageStore::DeleteMarked()
{
    const auto unmark = [this] {
        for (Entry &entry : m_entries)
            entry.SetDeleted(false);
        return -1;
    };
    if (!Upgrade())
        return unmark();
    std::string records;
    std::vector<int> removed;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (!m_entries[i].Deleted())
            continue;
        AppendRecord(records, 'D', m_entries[i].Key(), {});
        removed.push_back(int(i));
    }
    if (!WriteRecords(records))
        return unmark();
    for (const int i : removed)
        Forget(size_t(i));
    std::erase_if(m_entries, [](const Entry &entry) { return entry.Deleted(); });
    Sync();
    CompactIfItPays();
    const int count = int(removed.size());
    Tell(Change::Removed, -1, std::move(removed));
    return count;
}

void TMessageStore::Tell(Change::Kind kind, int index, std::vector<int> removed) const
{
    if (m_observer) {
        Change change;
        change.kind = kind;
        change.index = index;
        change.removed = std::move(removed);
        m_observer(change);
    }
    if (m_changeObserver)
        m_changeObserver();
}

void TMessageStore::CompactIfItPays()
{
    const qint64 dead = DeadBytes();
    // Both limits must be met. With 100 KiB live, 70 KiB of dead bytes are left alone and 100 KiB
    // are cleared; with 10 KiB live it takes the 64 KiB of CompactionSlack. A rewrite thus drops
    // at least as much as it copies.
    if (m_fd >= 0 && dead >= CompactionSlack && dead >= m_liveBytes)
        Compact(); // when it fails, the store goes on in the file as it is
}
