#include "lib_IniFiles.h"

#include "FileIo.h"
#include "lib_Caseless.h"
#include "lib_NameList.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Larger files are not settings files; they are left alone rather than read into memory.
constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
constexpr int MaxSymlinkDepth = 16;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isAscii(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

QByteArrayView trimmed(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && isBlank(bytes.front()))
        bytes = bytes.sliced(1);
    while (!bytes.isEmpty() && isBlank(bytes.back()))
        bytes.chop(1);
    return bytes;
}

// Windows-1252, for text written by programs that use that code page.
QString fromWindows1252(QByteArrayView bytes)
{
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        text[i] = byte >= 0x80 && byte < 0xA0 ? QChar(high[byte - 0x80]) : QChar(byte);
    }
    return text;
}

// A file in UTF-16 is held in memory as UTF-8, so that it is read and changed as any other. A
// surrogate without its other half, which UTF-8 cannot hold, is held as the three bytes UTF-8
// would give a character of its number; it goes back to the file as it came.
QByteArray utf16ToUtf8(QByteArrayView bytes, bool bigEndian)
{
    QByteArray out;
    out.reserve(bytes.size() / 2 + 16); // settings are mostly ASCII
    const qsizetype count = bytes.size() / 2;
    const auto unit = [&](qsizetype i) -> char32_t {
        const auto first = uchar(bytes.at(2 * i));
        const auto second = uchar(bytes.at(2 * i + 1));
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = unit(i);
        if (QChar::isHighSurrogate(c) && i + 1 < count && QChar::isLowSurrogate(unit(i + 1)))
            c = QChar::surrogateToUcs4(char16_t(c), char16_t(unit(++i)));
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The UTF-16 text of UTF-8 as utf16ToUtf8 gives it, surrogates alone included. A byte that
// fits no sequence gives U+FFFD.
QString utf8ToUtf16(QByteArrayView bytes)
{
    QString text;
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const auto lead = uchar(bytes.at(i));
        const int length = lead < 0x80                   ? 1
                           : lead >= 0xC2 && lead < 0xE0 ? 2
                           : lead >= 0xE0 && lead < 0xF0 ? 3
                           : lead >= 0xF0 && lead < 0xF5 ? 4
                                                         : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        bool valid = length > 0 && i + length <= size;
        for (int k = 1; valid && k < length; ++k) {
            const auto next = uchar(bytes.at(i + k));
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // The shortest form only, and nothing beyond U+10FFFF.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        valid = valid && (length == 1 || c >= least) && c <= 0x10FFFF;
        if (!valid) {
            text += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        } else {
            text += QChar(char16_t(c));
        }
        i += length;
    }
    return text;
}

QByteArray toUtf16(const QString &text, bool bigEndian)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        out[2 * i + (bigEndian ? 0 : 1)] = char(unit >> 8);
        out[2 * i + (bigEndian ? 1 : 0)] = char(unit & 0xFF);
    }
    return out;
}

// Names and values are UTF-8, or Windows-1252 where they are not valid UTF-8. In a file that is
// UTF-16 (fromUtf16) they are held as utf16ToUtf8 gives them.
QString decode(QByteArrayView bytes, bool fromUtf16)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes);
    if (fromUtf16)
        return utf8ToUtf16(bytes);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}

// Whether the bytes spell name, letter case aside.
bool nameIs(QByteArrayView bytes, const QString &name, bool fromUtf16)
{
    if (isAscii(bytes)) {
        return bytes.size() == name.size() &&
               QLatin1StringView(bytes).compare(name, Qt::CaseInsensitive) == 0;
    }
    return decode(bytes, fromUtf16).compare(name, Qt::CaseInsensitive) == 0;
}

// A value as it reads back: up to a NUL, without blanks around it or one pair of quotes.
QByteArrayView valueAsRead(QByteArrayView value)
{
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);
    value = trimmed(value);
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == '"' || value.front() == '\''))
        value = value.sliced(1, value.size() - 2);
    return value;
}

// What no name or value can hold, written or read as written: a line break (a CR or an LF),
// which would end its line, and a NUL, at which a value reads as ending. Writes refuse such
// text and the list read never takes a value holding one as written, by this one rule.
constexpr bool breaksLine(char16_t c)
{
    return c == u'\r' || c == u'\n' || c == 0;
}

bool hasLineBreakOrNul(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return breaksLine(c.unicode()); });
}

bool storableName(const QString &name)
{
    return !name.isEmpty() && name.front() != u' ' && name.front() != u'\t' &&
           name.back() != u' ' && name.back() != u'\t' && name.front() != u'[' &&
           name.front() != u';' && !hasLineBreakOrNul(name) && !name.contains(u'=') &&
           !name.contains(u']');
}

bool storableValue(const QString &value)
{
    return !hasLineBreakOrNul(value);
}

// Appends the text in UTF-8. Settings are mostly ASCII, which goes byte for byte; from the first
// character beyond it, Qt's encoder takes over.
void appendUtf8(QByteArray &out, QStringView text)
{
    const qsizetype at = out.size();
    out.resize(at + text.size());
    char *bytes = out.data() + at;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80) {
            out.truncate(at + i);
            out += text.sliced(i).toUtf8();
            return;
        }
        bytes[i] = char(c);
    }
}

// Whether the bytes of a value read as they are and are written back as they are: ASCII without
// blanks or quotes around it. A line break inside a line (a CR where lines end in LF) is no value
// a write can store, so such a value is never plain.
bool plainValue(QByteArrayView bytes)
{
    // Eight bytes at a time: a word has a byte of zero when subtracting one from each byte borrows
    // into a top bit that was clear.
    constexpr quint64 Ones = 0x0101010101010101ull;
    constexpr quint64 Tops = 0x8080808080808080ull;
    const auto hasZero = [](quint64 word) { return (word - Ones) & ~word & Tops; };
    const auto bad = [&](quint64 word) {
        return (word & Tops) | hasZero(word) | hasZero(word ^ (Ones * '\r')) |
               hasZero(word ^ (Ones * '\n'));
    };
    qsizetype i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        quint64 word;
        std::memcpy(&word, bytes.data() + i, 8);
        if (bad(word))
            return false;
    }
    for (; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (uchar(c) >= 0x80 || breaksLine(uchar(c)))
            return false;
    }
    return bytes.isEmpty() || (!isBlank(bytes.front()) && !isBlank(bytes.back()) &&
                               !(bytes.size() >= 2 && bytes.front() == bytes.back() &&
                                 (bytes.front() == '"' || bytes.front() == '\'')));
}

// Whether the bytes at chars start as part does; chars holds at least as many.
bool startsAs(const char *chars, QByteArrayView part)
{
    return part.isEmpty() || std::memcmp(chars, part.data(), size_t(part.size())) == 0;
}

// The numbers of a list's keys, 0, 1, 2 and so on, in decimal, counted up one at a time.
class KeyNumber
{
public:
    QByteArrayView digits() const { return QByteArrayView(m_digits + m_first, 24 - m_first); }

    void next()
    {
        qsizetype at = 23;
        while (at >= m_first && m_digits[at] == '9')
            m_digits[at--] = '0';
        if (at < m_first) {
            m_first = at;
            m_digits[at] = '1';
        } else {
            ++m_digits[at];
        }
    }

private:
    // More digits than any count of keys has.
    char m_digits[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '0'};
    qsizetype m_first = 23;
};

struct Line
{
    enum Kind : quint8 { Other, Header, Key };
    enum Ending : quint8 { None, Lf, CrLf, Cr };

    Kind kind = Other;
    Ending ending = None;
    // Where the line's bytes are in the file, without the ending.
    qsizetype start = 0;
    qsizetype length = 0;
    // Where the name (of a section or key) and a key's '=' are, from the start of the line.
    qsizetype nameStart = 0;
    qsizetype nameLength = 0;
    qsizetype equals = 0;
};

QByteArrayView endingBytes(Line::Ending ending)
{
    switch (ending) {
    case Line::Lf:
        return "\n";
    case Line::CrLf:
        return "\r\n";
    case Line::Cr:
        return "\r";
    default:
        return {};
    }
}

// Finds what kind of line text is, and where its name is.
void classify(Line &line, QByteArrayView text)
{
    line.kind = Line::Other;
    const QByteArrayView content = trimmed(text);
    if (content.isEmpty() || content.front() == ';')
        return;
    const auto offset = [&](QByteArrayView part) { return part.data() - text.data(); };
    if (content.front() == '[') {
        const qsizetype close = content.indexOf(']');
        if (close > 0) {
            const QByteArrayView name = trimmed(content.sliced(1, close - 1));
            line.kind = Line::Header;
            line.nameStart = offset(name);
            line.nameLength = name.size();
        }
        return;
    }
    const qsizetype equals = content.indexOf('=');
    if (equals <= 0)
        return;
    const QByteArrayView name = trimmed(content.first(equals));
    if (name.isEmpty())
        return;
    line.kind = Line::Key;
    line.nameStart = offset(name);
    line.nameLength = name.size();
    line.equals = offset(content) + equals;
}

// An INI file as it was read, split into lines. A change is made by putting together the bytes
// of the new file from the lines that stay and the lines that are new; the document itself never
// changes.
class Document
{
public:
    using Lines = std::vector<const Line *>;

    // How much of the file is read: all of it at once (for a change, which writes it whole), as
    // much as the lines asked for need (for a look-up, which mostly finds its key near the top),
    // or a piece at a time with the lines passed over let go (for one pass through a list).
    enum class Reading { Whole, AsNeeded, Streamed };

    // Reads the file. A missing file reads as an empty one; false when it exists but cannot be
    // read as a settings file.
    bool load(const QString &path, Reading reading = Reading::Whole)
    {
        m_path = path;
        for (int depth = 0; depth < MaxSymlinkDepth && QFileInfo(m_path).isSymLink(); ++depth)
            m_path = QFileInfo(m_path).symLinkTarget();
        const QFileInfo info(m_path);
        if (!info.exists()) {
            m_complete = true;
            return true;
        }
        m_existed = true;
        if (!info.isFile() || info.size() > MaxFileSize)
            return false;
        m_file = std::make_unique<QFile>(m_path);
        if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        m_reading = reading;
        m_fileSize = info.size();
        // As much as the file holds, and one byte more to see whether it has grown since, into
        // one buffer of that size: a history of many names is not copied as the buffer grows.
        if (!readMore(reading == Reading::Whole ? info.size() + 1 : Piece) ||
            (reading == Reading::Whole && !readAll()))
            return false;
        if (m_original.startsWith("\xEF\xBB\xBF")) {
            m_bom = m_original.left(3);
            m_original.remove(0, 3);
            m_lastLf -= 3;
        } else if (m_original.startsWith("\xFF\xFE") || m_original.startsWith("\xFE\xFF")) {
            // UTF-16 as Windows programs write it, always with its byte-order mark. An odd byte
            // at the end belongs to no character and is put back at the end.
            if (!readAll())
                return false;
            m_bom = m_original.left(2);
            m_utf16 = true;
            m_bigEndian = m_bom.startsWith('\xFE');
            if (m_original.size() % 2)
                m_tail = m_original.right(1);
            m_original = utf16ToUtf8(
                QByteArrayView(m_original).sliced(2, m_original.size() - 2 - m_tail.size()),
                m_bigEndian);
        }
        // Lines end at LF, with or without a CR before it, but in a file of CRs and no LF (as old
        // Macs and some Windows programs write) they end at CR: one LF tells, else all of it.
        if (!m_original.contains('\n') && !readAll())
            return false;
        m_crOnly = !m_original.contains('\n') && m_original.contains('\r');
        if (m_complete)
            m_file.reset();
        return true;
    }
    // Whether reading the file as needed has failed at some point.
    bool failed() const { return m_failed; }

    bool hasSection(const QString &section) const
    {
        bool found = false;
        forEachKey(section, [&](const Line &) {
            found = true;
            return false;
        });
        return found;
    }

    QStringList keyNames(const QString &section) const
    {
        QStringList names;
        forEachKey(section, [&](const Line &line) {
            names.append(decoded(name(line)));
            return true;
        });
        return names;
    }

    // The section's key lines in file order and, for each, the value IniReadString gives.
    struct SectionKeys
    {
        Lines lines;
        QStringList values;
    };

    SectionKeys keys(const QString &section) const
    {
        SectionKeys keys;
        std::vector<CaselessName> names;
        std::deque<QString> decodedNames; // the names that are not ASCII, which names refers to
        forEachKey(section, [&](const Line &line) {
            const QByteArrayView bytes = name(line);
            CaselessName key;
            if (isAscii(bytes)) {
                key.latin = QLatin1StringView(bytes);
            } else {
                decodedNames.push_back(decoded(bytes));
                key.utf16 = decodedNames.back();
            }
            keys.lines.push_back(&line);
            names.push_back(key);
            return true;
        });
        QStringList &values = keys.values;
        values.reserve(qsizetype(keys.lines.size()));
        // Of keys that appear more than once, the first one's value counts.
        const std::vector<qsizetype> first = FirstOfEach(names);
        for (size_t i = 0; i < keys.lines.size(); ++i) {
            if (first[i] == qsizetype(i))
                values.append(value(*keys.lines[i]));
            else
                values.append(values.at(first[i]));
        }
        return keys;
    }

    // Whether the bytes of a value are what writing its text back would give.
    bool writtenAsIs(QByteArrayView bytes) const
    {
        if (isAscii(bytes))
            return true;
        QByteArray again;
        appendUtf8(again, decoded(bytes));
        return again == bytes;
    }

    enum class ListRead { Absent, Read, NotAList, Unreadable };

    // The values of the section's keys in file order, when they are named prefix0, prefix1 and
    // so on in that order, exactly as a list is written: such names all differ, so they need no
    // looking for repeats, and each value is looked at once (most are ASCII, without blanks or
    // quotes around them). One pass over the lines, which keeps none of them. asWritten tells
    // whether writing these values back as a list would give the file as it is, found from the
    // lines alone: the section has one header, written as a new one would be, at the end of the
    // file; below it only its keys, each written as a new one would be, and every one of these
    // lines ends the way new lines do. NotAList, with values and asWritten as they were, when the
    // keys are named otherwise; Absent when the section does not exist; Unreadable when the file
    // cannot be read to its end.
    ListRead readList(const QString &section, QByteArrayView prefix, TNameList &values,
                      bool &asWritten) const
    {
        TNameList list;
        KeyNumber counter;
        qsizetype keys = 0;
        int headers = 0;
        bool inSection = false;
        bool asIs = true;                 // every key written name=value, as a write writes it
        bool onlyKeysBelow = true;        // every line after the first header a key of the section
        Line::Ending before = Line::None; // of the first line before the header that has one
        Line::Ending ending = Line::None; // of new lines, once the header is known
        bool headerAsNew = false;         // the header written as a new one would be
        QByteArray headerText = "[";
        appendUtf8(headerText, section);
        headerText += ']';
        Line line;
        for (qsizetype next = 0; streamLine(next, line);) {
            if (line.kind == Line::Header) {
                inSection = named(line, section);
                if (inSection && ++headers == 1) {
                    ending = before == Line::None ? Line::Lf : before;
                    headerAsNew = text(line) == headerText && line.ending == ending;
                    // Room for as many names as the rest of the file could hold, of which only
                    // what the names use is ever written to.
                    const qsizetype rest =
                        std::max(m_fileSize - m_passed - next, qsizetype(m_original.size()) - next);
                    list.reserve(rest / (prefix.size() + 3) + 1, rest);
                    continue;
                }
                onlyKeysBelow = onlyKeysBelow && headers == 0;
                if (inSection)
                    continue;
            }
            if (!inSection || line.kind != Line::Key) {
                if (headers == 0 && before == Line::None)
                    before = line.ending;
                onlyKeysBelow = onlyKeysBelow && headers == 0;
                continue;
            }
            const QByteArrayView number = counter.digits();
            const QByteArrayView bytes = name(line);
            if (bytes.size() != prefix.size() + number.size() || !startsAs(bytes.data(), prefix) ||
                !startsAs(bytes.data() + prefix.size(), number))
                return ListRead::NotAList;
            counter.next();
            const QByteArrayView valueBytes = text(line).sliced(line.equals + 1);
            if (plainValue(valueBytes)) {
                list.AppendLatin1(QLatin1StringView(valueBytes));
            } else {
                const QString read = value(line);
                list.append(read);
                asIs = asIs && valueAsRead(valueBytes) == valueBytes && writtenAsIs(valueBytes) &&
                       storableValue(read);
            }
            // The name is the prefix's bytes and the number, written as they would be.
            asIs = asIs && line.nameStart == 0 && line.equals == line.nameLength &&
                   line.ending == ending;
            ++keys;
        }
        if (m_failed)
            return ListRead::Unreadable;
        if (keys == 0)
            return ListRead::Absent;
        asWritten = asIs && onlyKeysBelow && headers == 1 && headerAsNew;
        values = std::move(list);
        return ListRead::Read;
    }

    // The first key of that name in the section, or nothing.
    const Line *firstKey(const QString &section, const QString &key) const
    {
        const Line *result = nullptr;
        forEachKey(section, [&](const Line &line) {
            if (named(line, key))
                result = &line;
            return result == nullptr;
        });
        return result;
    }

    std::optional<QString> value(const QString &section, const QString &key) const
    {
        const Line *line = firstKey(section, key);
        return line ? std::optional<QString>(value(*line)) : std::nullopt;
    }

    // The file without the section's headers and keys; its other lines stay.
    QByteArray erased(const QString &section) const
    {
        const Lines kept = withoutSection(section);
        return assemble(kept, qsizetype(kept.size()), {});
    }

    // The file with the key set to value, or nothing when they cannot be stored. A key that is
    // there gets its new value in its own line; a new one goes after the section's last key.
    std::optional<QByteArray> written(const QString &section, const QString &key,
                                      const QString &value) const
    {
        if (!storableName(section) || !storableName(key) || !storableValue(value))
            return std::nullopt;
        const Lines all = allLines();
        if (const Line *present = firstKey(section, key)) {
            QByteArray line = text(*present).first(present->equals + 1).toByteArray();
            appendUtf8(line, value);
            return assemble(all, -1, {}, present, line);
        }
        return withKeys(all, section, {{key, value}}, {0}, {0});
    }

    // The file as it is after erasing the section and then writing the keys one after the
    // other, or nothing when a name or value cannot be stored.
    std::optional<QByteArray> replaced(const QString &section, const IniKeys &keys) const
    {
        if (!storableName(section))
            return std::nullopt;
        std::vector<CaselessName> names;
        names.reserve(size_t(keys.size()));
        for (const auto &[key, value] : keys) {
            if (!storableName(key) || !storableValue(value))
                return std::nullopt;
            names.push_back({{}, key});
        }
        // A name written twice keeps its first place and its last value.
        std::vector<qsizetype> places; // the entry that gives each distinct name its place
        std::vector<qsizetype> values; // the entry that gives it its value
        places.reserve(size_t(keys.size()));
        values.reserve(size_t(keys.size()));
        const std::vector<qsizetype> first = FirstOfEach(names);
        std::vector<size_t> placeOf(first.size()); // of each first entry, its place in places
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const qsizetype of = first[size_t(i)];
            if (of == i) {
                placeOf[size_t(i)] = places.size();
                places.push_back(i);
                values.push_back(i);
            } else {
                values[placeOf[size_t(of)]] = i;
            }
        }
        // Erasing happens only to a section that has keys; a header without any stays.
        const Lines lines = hasSection(section) ? withoutSection(section) : allLines();
        return withKeys(lines, section, keys, places, values);
    }

    // Where replacing a section with a list puts what, found in one pass over the lines: the
    // lines that stay and where the new keys go, as replaced() places them.
    struct ListPlan
    {
        // The bytes of the lines that stay, in pieces of the file.
        std::vector<std::pair<qsizetype, qsizetype>> kept;
        // Where in the file the keys go: after the first header of a section that has no keys,
        // else at the end (-1), in a new section.
        qsizetype insertAt = -1;
        Line::Ending ending = Line::Lf; // of new lines
        QByteArrayView lead;            // before the keys: an ending for a last line that has none
    };

    ListPlan listPlan(const QString &section) const
    {
        ListPlan plan;
        bool hasKeys = false;
        bool inSection = false;
        // For the lines that stay when the section goes, and for all lines: the ending of the
        // first that has one, and whether the last has none, and ends in a bare CR.
        Line::Ending keptEnding = Line::None, anyEnding = Line::None;
        bool keptLastOpen = false, keptLastCr = false, lastOpen = false, lastCr = false;
        qsizetype headerEnd = -1; // of the section's first header
        bool headerOpen = false, headerCr = false;
        Line line;
        for (qsizetype start = 0, next = 0; nextLine(next, line); start = next) {
            const bool open = line.ending == Line::None;
            const bool cr = open && text(line).endsWith('\r');
            if (line.kind == Line::Header) {
                inSection = named(line, section);
                if (inSection && headerEnd < 0) {
                    headerEnd = next;
                    headerOpen = open;
                    headerCr = cr;
                }
            }
            if (anyEnding == Line::None)
                anyEnding = line.ending;
            lastOpen = open;
            lastCr = cr;
            hasKeys = hasKeys || (inSection && line.kind == Line::Key);
            if (inSection && line.kind != Line::Other)
                continue;
            if (keptEnding == Line::None)
                keptEnding = line.ending;
            keptLastOpen = open;
            keptLastCr = cr;
            if (!plan.kept.empty() && plan.kept.back().second == start)
                plan.kept.back().second = next;
            else
                plan.kept.emplace_back(start, next);
        }
        // A section that has keys goes, and the list comes at the end; one that has none stays
        // as it is, and the list comes after its header.
        bool beforeOpen = keptLastOpen, beforeCr = keptLastCr;
        Line::Ending ending = keptEnding;
        if (!hasKeys) {
            plan.kept.clear();
            if (!m_original.isEmpty())
                plan.kept.emplace_back(0, m_original.size());
            ending = anyEnding;
            plan.insertAt = headerEnd;
            beforeOpen = headerEnd >= 0 ? headerOpen : lastOpen;
            beforeCr = headerEnd >= 0 ? headerCr : lastCr;
        }
        plan.ending = ending == Line::None ? Line::Lf : ending;
        // One that ends in a bare CR gets CR LF after it, so that its CR stays its own rather
        // than become part of the line's end.
        if (beforeOpen)
            plan.lead = beforeCr ? QByteArrayView("\r\n") : endingBytes(plan.ending);
        return plan;
    }

    // The bytes of the file as replaced() leaves it with the keys prefix0, prefix1 and so on
    // holding the values in turn, handed to put piece after piece while it returns true. The
    // values must be storable. The keys are made a piece at a time: a history of many names is
    // never held whole once more.
    template <typename Put>
    void listPieces(const ListPlan &plan, const QString &section, QByteArrayView prefix,
                    const TNameList &values, Put put) const
    {
        const QByteArrayView data(m_original);
        const qsizetype split = plan.insertAt < 0 ? data.size() : plan.insertAt;
        for (const auto &[begin, end] : plan.kept) {
            if (begin < split && !put(data.sliced(begin, std::min(end, split) - begin)))
                return;
        }
        if (!values.isEmpty() && !putKeys(plan, section, prefix, values, put))
            return;
        for (const auto &[begin, end] : plan.kept) {
            const qsizetype from = std::max(begin, split);
            if (from < end && !put(data.sliced(from, end - from)))
                return;
        }
    }

    template <typename Put>
    bool putKeys(const ListPlan &plan, const QString &section, QByteArrayView prefix,
                 const TNameList &values, Put put) const
    {
        const QByteArrayView ending = endingBytes(plan.ending);
        // One buffer for every piece (of the size a read takes), written through a pointer: a
        // key costs no call to grow it.
        QByteArray block;
        qsizetype used = 0;
        const auto room = [&](qsizetype bytes) {
            if (block.size() < used + bytes)
                block.resize(std::max(used + bytes, Piece));
            return block.data() + used;
        };
        const auto flush = [&] {
            const bool more = used == 0 || put(QByteArrayView(block.constData(), used));
            used = 0;
            return more;
        };
        QByteArray start = plan.lead.toByteArray();
        if (plan.insertAt < 0) {
            start += '[';
            appendUtf8(start, section);
            start += ']';
            start += ending;
        }
        std::memcpy(room(start.size()), start.constData(), size_t(start.size()));
        used += start.size();
        KeyNumber number;
        for (qsizetype k = 0; k < values.size(); ++k, number.next()) {
            const QByteArrayView digits = number.digits();
            if (!values.IsLatin1(k)) {
                QByteArray key = prefix.toByteArray() + digits.toByteArray() + '=';
                appendUtf8(key, values.Utf16(k));
                key += ending;
                std::memcpy(room(key.size()), key.constData(), size_t(key.size()));
                used += key.size();
            } else {
                // At most two bytes for each Latin-1 character in UTF-8.
                const QLatin1StringView name = values.Latin1(k);
                char *out =
                    room(prefix.size() + digits.size() + 1 + 2 * name.size() + ending.size());
                const char *begin = out;
                out = std::copy(prefix.cbegin(), prefix.cend(), out);
                out = std::copy(digits.cbegin(), digits.cend(), out);
                *out++ = '=';
                if (isAscii(QByteArrayView(name.data(), name.size()))) {
                    out = std::copy(name.begin(), name.end(), out);
                } else {
                    for (const char c : name) {
                        const auto byte = uchar(c);
                        if (byte < 0x80) {
                            *out++ = c;
                        } else {
                            *out++ = char(0xC0 | (byte >> 6));
                            *out++ = char(0x80 | (byte & 0x3F));
                        }
                    }
                }
                out = std::copy(ending.cbegin(), ending.cend(), out);
                used += out - begin;
            }
            // A name longer than a piece goes on its own.
            if (used >= Piece && !flush())
                return false;
        }
        return flush();
    }

    // Replaces the file atomically with the list, as IniReplaceSectionWithList says.
    bool saveList(const QString &section, const QString &prefix, const TNameList &values) const
    {
        if (!storableName(section) || !storableName(prefix + u'0') || values.Holds(u'\r') ||
            values.Holds(u'\n') || values.Holds(QChar(0)))
            return false;
        QByteArray prefixBytes;
        appendUtf8(prefixBytes, prefix);
        const ListPlan plan = listPlan(section);
        return savePieces([&](auto put) { listPieces(plan, section, prefixBytes, values, put); });
    }

    // Replaces the file atomically with content; a file that holds it already is left untouched.
    // False, with the file as it was, when it cannot be written.
    bool save(const QByteArray &content) const
    {
        return savePieces([&](auto put) { put(content); });
    }

    // save() with the content made by produce(put), which hands put its bytes piece after piece,
    // in order, for as long as put returns true. produce may be called more than once.
    template <typename Produce> bool savePieces(Produce produce) const
    {
        const QFileInfo info(m_path);
        if (m_existed) {
            const QFileDevice::Permissions writable =
                QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            if (!info.isFile() || !info.isWritable() || !(info.permissions() & writable))
                return false;
        }
        // Compared as it is made, up to the first byte that differs.
        qsizetype same = 0;
        bool differs = false;
        produce([&](QByteArrayView piece) {
            differs = piece.size() > m_original.size() - same ||
                      QByteArrayView(m_original).sliced(same, piece.size()) != piece;
            same += piece.size();
            return !differs;
        });
        if (!differs && same == m_original.size() && (m_existed || same == 0))
            return true;
        // Back in the file's own encoding, behind its byte-order mark. A line that starts with
        // the bytes of a UTF-8 mark (two files put together) and has come to the top must not
        // become the file's mark, which would turn the rest of its line into a live one: the
        // file gets a mark of its own before it.
        QByteArray start;
        if (m_bom.isEmpty() && !m_utf16) {
            produce([&](QByteArrayView piece) {
                start += piece.first(std::min<qsizetype>(piece.size(), 3 - start.size()));
                return start.size() < 3;
            });
        }
        const QByteArray mark = start == "\xEF\xBB\xBF" ? start : m_bom;
        // What has come in its place since it was read must be writable too.
        if ((info.exists() && !info.isWritable()) || info.isDir())
            return false;
        // The new file goes beside the file at the end of the links (load followed the first
        // few), so that a link to the settings stays a link; a chain of links too long to follow
        // is replaced itself.
        QString target = m_path;
        if (info.isSymLink()) {
            QFileInfo end = info;
            int depth = 128;
            while (--depth && end.isSymLink())
                end.setFile(end.symLinkTarget());
            if (depth > 0)
                target = end.filePath();
        }
        const QFileInfo place(target);
        const std::string name = QFile::encodeName(place.fileName()).toStdString();
        struct stat old = {};
        const bool exists = ::stat(QFile::encodeName(target).constData(), &old) == 0;
        // Nobody else's to read before it has the old file's owner and mode.
        PendingFile file;
        if (!file.Create(QFile::encodeName(place.path()).toStdString(), name + '.',
                         exists ? 0600 : 0666, PendingFile::Unnamed))
            return false;
        // Root saving a file of another user's (root running velumo from that user's folder)
        // leaves it the user's; a file that came after it was read keeps its permissions. A
        // user who cannot give it its old owner or group still saves: the settings are theirs,
        // and the new file is open to nobody the old one was not.
        if (exists && m_existed)
            (void)file.TakeOwnerAndMode(old);
        else if (exists)
            (void)::fchmod(file.Fd(), old.st_mode & 0777);
        const auto write = [&file](QByteArrayView piece) {
            return file.Write(std::string_view(piece.data(), size_t(piece.size())));
        };
        bool written = write(mark);
        if (written && m_utf16) {
            QByteArray content;
            produce([&](QByteArrayView piece) {
                content += piece;
                return true;
            });
            written = write(toUtf16(utf8ToUtf16(content), m_bigEndian));
        } else if (written) {
            // Written in its pieces: a history of many names is not copied once more to be
            // joined.
            produce([&](QByteArrayView piece) { return written = write(piece); });
        }
        if (!written || !write(m_tail))
            return false;
        // As far as the file system can: one that cannot sync still gets the settings. Saved at
        // every send, and whole either way, the file goes without a sync of its folder.
        (void)file.Sync();
        return file.ReplaceFile(name, PendingFile::NoFolderSync);
    }

private:
    QByteArrayView text(const Line &line) const
    {
        return QByteArrayView(m_original).sliced(line.start, line.length);
    }

    QByteArrayView name(const Line &line) const
    {
        return text(line).sliced(line.nameStart, line.nameLength);
    }

    QString value(const Line &line) const
    {
        return decode(valueAsRead(text(line).sliced(line.equals + 1)), m_utf16);
    }

    QString decoded(QByteArrayView bytes) const { return decode(bytes, m_utf16); }

    bool named(const Line &line, const QString &section) const
    {
        return nameIs(name(line), section, m_utf16);
    }

    // Splits off the line that starts at next, and moves next past it; false at the end.
    bool nextLine(qsizetype &next, Line &line) const
    {
        const QByteArrayView data(m_original);
        if (next >= data.size())
            return false;
        const void *found =
            std::memchr(data.data() + next, m_crOnly ? '\r' : '\n', size_t(data.size() - next));
        const qsizetype newline = found ? static_cast<const char *>(found) - data.data() : -1;
        line = Line();
        line.start = next;
        if (newline < 0) {
            line.length = data.size() - next;
            next = data.size();
        } else if (m_crOnly) {
            line.length = newline - next;
            line.ending = Line::Cr;
            next = newline + 1;
        } else {
            const bool crlf = newline > next && data.at(newline - 1) == '\r';
            line.length = newline - next - (crlf ? 1 : 0);
            line.ending = crlf ? Line::CrLf : Line::Lf;
            next = newline + 1;
        }
        classify(line, data.sliced(line.start, line.length));
        return true;
    }

    // The line at index, split off the file when it is first asked for: a look-up that finds
    // its key early never reads the rest. Null past the last line.
    const Line *line(size_t index) const
    {
        Line line;
        while (index >= m_lines.size() && haveLine(m_next) && nextLine(m_next, line))
            m_lines.push_back(line);
        return index < m_lines.size() ? &m_lines[index] : nullptr;
    }

    // The next line and where the one after it starts, reading the file a piece at a time: what
    // comes before next is let go, and the line's place in the file's text holds until the next
    // call.
    bool streamLine(qsizetype &next, Line &line) const
    {
        if (!m_complete && next > 0 && !hasLineEnd(next)) {
            m_original.remove(0, next);
            m_lastLf -= next;
            m_passed += next;
            next = 0;
        }
        return haveLine(next) && nextLine(next, line);
    }

    // Reads on until the line that starts at next is whole; false when the file cannot be read.
    bool haveLine(qsizetype next) const
    {
        while (!m_failed && !m_complete && !hasLineEnd(next))
            m_failed = !readMore(Piece);
        return !m_failed;
    }

    // Whether the line that starts at next has its end in what has been read. Asked only of a
    // file not read whole, whose lines end in LF: one LF in its first piece tells.
    bool hasLineEnd(qsizetype next) const { return next <= m_lastLf; }

    // Reads up to bytes more of the file; false when it cannot be read, or is larger than a
    // settings file is.
    bool readMore(qsizetype bytes) const
    {
        const qsizetype at = m_original.size();
        m_original.resize(at + bytes);
        qsizetype got = 0;
        while (got < bytes) {
            const qint64 n = m_file->read(m_original.data() + at + got, bytes - got);
            if (n < 0) {
                m_original.truncate(at + got);
                return false;
            }
            if (n == 0) {
                m_complete = true;
                break;
            }
            got += qsizetype(n);
        }
        m_original.truncate(at + got);
        // The last LF of what has been read, found once for each piece rather than for each line.
        if (const void *lf =
                got > 0 ? ::memrchr(m_original.constData() + at, '\n', size_t(got)) : nullptr)
            m_lastLf = static_cast<const char *>(lf) - m_original.constData();
        m_read += got;
        return m_read <= MaxFileSize;
    }

    // The rest of the file.
    bool readAll() const
    {
        while (!m_complete) {
            if (!readMore(std::max(Piece, m_fileSize + 1 - m_read)))
                return false;
        }
        return true;
    }

    // Calls visit for each key of the section in file order, while it returns true.
    template <typename Visit> void forEachKey(const QString &section, Visit visit) const
    {
        bool inSection = false;
        for (size_t i = 0; const Line *line = this->line(i); ++i) {
            if (line->kind == Line::Header)
                inSection = named(*line, section);
            else if (inSection && line->kind == Line::Key && !visit(*line))
                return;
        }
    }

    Lines allLines() const
    {
        Lines lines;
        for (size_t i = 0; const Line *line = this->line(i); ++i)
            lines.push_back(line);
        return lines;
    }

    Lines withoutSection(const QString &section) const
    {
        Lines kept;
        bool inSection = false;
        for (size_t i = 0; const Line *line = this->line(i); ++i) {
            if (line->kind == Line::Header)
                inSection = named(*line, section);
            if (!inSection || line->kind == Line::Other)
                kept.push_back(line);
        }
        return kept;
    }

    // New lines end the way the first of the lines that has an ending does; LF when none has.
    static Line::Ending lineEnding(const Lines &lines)
    {
        for (const Line *line : lines) {
            if (line->ending != Line::None)
                return line->ending;
        }
        return Line::Lf;
    }

    // The lines with keys added to the section: after the last key under its first header, or
    // in a new section at the end. Each new key takes its name from keys[places[i]] and its
    // value from keys[values[i]].
    QByteArray withKeys(const Lines &lines, const QString &section, const IniKeys &keys,
                        const std::vector<qsizetype> &places,
                        const std::vector<qsizetype> &values) const
    {
        qsizetype size = 0;
        for (size_t k = 0; k < places.size(); ++k)
            size += keys.at(places[k]).first.size() + keys.at(values[k]).second.size() + 3;
        return withBlock(lines, section, places.size(), size, [&](QByteArray &block, size_t k) {
            appendUtf8(block, keys.at(places[k]).first);
            block += '=';
            appendUtf8(block, keys.at(values[k]).second);
        });
    }

    // The lines with count keys added to the section, as withKeys adds them; appendKey(block, k)
    // appends the k-th as name=value. size is what the keys take in ASCII.
    template <typename AppendKey>
    QByteArray withBlock(const Lines &lines, const QString &section, size_t count, qsizetype size,
                         AppendKey appendKey) const
    {
        qsizetype at = -1;
        for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
            const Line &line = *lines[size_t(i)];
            if (at < 0) {
                if (line.kind == Line::Header && named(line, section))
                    at = i + 1;
            } else if (line.kind == Line::Header) {
                break;
            } else if (line.kind == Line::Key) {
                at = i + 1;
            }
        }
        const bool newSection = at < 0;
        if (newSection)
            at = qsizetype(lines.size());

        QByteArray block;
        const QByteArrayView ending = endingBytes(lineEnding(lines));
        if (count > 0) {
            block.reserve(size + section.size() + 8 + qsizetype(count) * ending.size());
            // it grows only for text beyond ASCII
            if (at > 0 && lines[size_t(at - 1)]->ending == Line::None) {
                // The line before had none, being the file's last. One that ends in a bare CR
                // gets CR LF after it, so that its CR stays its own rather than become part of
                // the line's end.
                block +=
                    text(*lines[size_t(at - 1)]).endsWith('\r') ? QByteArrayView("\r\n") : ending;
            }
            if (newSection) {
                block += '[';
                appendUtf8(block, section);
                block += ']';
                block += ending;
            }
            for (size_t k = 0; k < count; ++k) {
                appendKey(block, k);
                block += ending;
            }
        }
        return assemble(lines, at, block);
    }

    // The bytes of the lines, with block put in before the line at insertAt (at the end when
    // insertAt is the number of lines), and changed, if given, written as changedText.
    QByteArray assemble(const Lines &lines, qsizetype insertAt, const QByteArray &block,
                        const Line *changed = nullptr, QByteArrayView changedText = {}) const
    {
        QByteArray out;
        out.reserve(m_original.size() + block.size() + changedText.size());
        for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
            if (i == insertAt)
                out += block;
            out += lines[size_t(i)] == changed ? changedText : text(*lines[size_t(i)]);
            out += endingBytes(lines[size_t(i)]->ending);
        }
        if (insertAt == qsizetype(lines.size()))
            out += block;
        return out;
    }

    // A piece of the file as it is read, when it is not read whole.
    static constexpr qsizetype Piece = 64 * 1024;

    QString m_path;
    bool m_existed = false;
    // The file while it is read.
    std::unique_ptr<QFile> m_file;
    Reading m_reading = Reading::Whole;
    qsizetype m_fileSize = 0;        // when it was opened
    mutable qsizetype m_read = 0;    // of it so far
    mutable qsizetype m_passed = 0;  // of it let go, read Streamed
    mutable qsizetype m_lastLf = -1; // in m_original, -1 for none
    mutable bool m_complete = false; // read to its end
    mutable bool m_failed = false;   // not read to its end, as it cannot be
    // The text of the file after its byte-order mark, in UTF-8 when the file is in UTF-16: as much
    // as has been read, and less what has been let go.
    mutable QByteArray m_original;
    QByteArray m_bom;
    QByteArray m_tail; // an odd byte at the end of a file in UTF-16
    bool m_utf16 = false;
    bool m_bigEndian = false;
    bool m_crOnly = false;
    // The lines split off so far, and where the next one starts.
    mutable std::deque<Line> m_lines;
    mutable qsizetype m_next = 0;
};

// A strict integer: optional sign, then decimal digits, or 0x / 0X and hexadecimal digits.
std::optional<bool> parseBool(const QString &text)
{
    QStringView digits(text);
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits = digits.mid(1);
    bool hex = false;
    if (digits.startsWith(u"0x") || digits.startsWith(u"0X")) {
        hex = true;
        digits = digits.mid(2);
    }
    if (digits.isEmpty())
        return std::nullopt;
    bool nonZero = false;
    for (const QChar c : digits) {
        const char16_t u = c.unicode();
        const bool decimal = u >= u'0' && u <= u'9';
        const bool hexLetter = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!decimal && !(hex && hexLetter))
            return std::nullopt;
        nonZero = nonZero || u != u'0';
    }
    return nonZero;
}

// Runs the operation; a store that cannot be had (a file near the size cap under a tight
// memory limit) makes it fail as an unreadable file does, never end the program.
template <typename Result, typename Operation> Result guarded(Result failed, Operation operation)
{
    try {
        return operation();
    } catch (const std::bad_alloc &) {
        return failed;
    }
}

bool writeValue(const QString &file, const QString &section, const QString &key,
                const QString &value, bool overwrite)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file))
            return false;
        if (document.firstKey(section, key) && !overwrite)
            return false;
        const std::optional<QByteArray> content = document.written(section, key, value);
        return content && document.save(*content);
    });
}

} // namespace

bool IniEraseSection(const QString &file, const QString &section)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file) || !document.hasSection(section))
            return false;
        return document.save(document.erased(section));
    });
}

bool IniReadSection(const QString &file, const QString &section, QStringList &list)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file) || !document.hasSection(section))
            return false;
        list = document.keyNames(section);
        return true;
    });
}

bool IniReadBool(const QString &file, const QString &section, const QString &key)
{
    const std::optional<bool> value = parseBool(IniReadString(file, section, key));
    return value.value_or(false);
}

QString IniReadString(const QString &file, const QString &section, const QString &key)
{
    return guarded(QString(), [&]() -> QString {
        // Read only as far as the key: the settings come before a history of many names.
        Document document;
        if (!document.load(file, Document::Reading::AsNeeded))
            return {};
        const std::optional<QString> value = document.value(section, key);
        return document.failed() ? QString() : value.value_or(QString());
    });
}

bool IniWriteBool(const QString &file, const QString &section, const QString &key, bool value,
                  bool overwrite)
{
    return writeValue(file, section, key, value ? QStringLiteral("1") : QStringLiteral("0"),
                      overwrite);
}

bool IniWriteString(const QString &file, const QString &section, const QString &key,
                    const QString &value, bool overwrite)
{
    return writeValue(file, section, key, value, overwrite);
}

bool IniReadSectionValues(const QString &file, const QString &section, QStringList &values)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file) || !document.hasSection(section))
            return false;
        values = document.keys(section).values;
        return true;
    });
}

bool IniReadSectionNames(const QString &file, const QString &section, const QString &keyPrefix,
                         TNameList &values, bool &asWritten)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file, Document::Reading::Streamed))
            return false;
        QByteArray prefix;
        appendUtf8(prefix, keyPrefix);
        switch (document.readList(section, prefix, values, asWritten)) {
        case Document::ListRead::Absent:
        case Document::ListRead::Unreadable:
            return false;
        case Document::ListRead::Read:
            return true;
        case Document::ListRead::NotAList:
            break;
        }
        // Keys of other names are read as a section is, from the whole file.
        Document whole;
        if (!whole.load(file) || !whole.hasSection(section))
            return false;
        TNameList list = TNameList::FromStringList(whole.keys(section).values);
        asWritten = false;
        values = std::move(list);
        return true;
    });
}

bool IniReadSectionList(const QString &file, const QString &section, const QString &keyPrefix,
                        QStringList &values, bool &asWritten)
{
    return guarded(false, [&] {
        TNameList list;
        bool read = false;
        if (!IniReadSectionNames(file, section, keyPrefix, list, read))
            return false;
        values = list.ToStringList();
        asWritten = read;
        return true;
    });
}

bool IniReplaceSectionWithNames(const QString &file, const QString &section,
                                const QString &keyPrefix, const TNameList &values)
{
    return guarded(false, [&] {
        Document document;
        return document.load(file) && document.saveList(section, keyPrefix, values);
    });
}

bool IniReplaceSectionWithList(const QString &file, const QString &section,
                               const QString &keyPrefix, const QStringList &values)
{
    return guarded(false, [&] {
        return IniReplaceSectionWithNames(file, section, keyPrefix,
                                          TNameList::FromStringList(values));
    });
}

bool IniReplaceSection(const QString &file, const QString &section, const IniKeys &keys)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file))
            return false;
        const std::optional<QByteArray> content = document.replaced(section, keys);
        return content && document.save(*content);
    });
}
