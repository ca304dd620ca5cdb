#include "lib_IniFiles.h"

#include "FileIo.h"
#include "lib_Caseless.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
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

// Appends the value in UTF-8, as appendUtf8 does; false when it cannot be stored (it holds a
// line break or a NUL), with out left longer.
bool appendValue(QByteArray &out, QStringView value)
{
    const qsizetype at = out.size();
    out.resize(at + value.size());
    char *bytes = out.data() + at;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value[i].unicode();
        if (c >= 0x80) {
            out.truncate(at + i);
            out += value.sliced(i).toUtf8();
            return !hasLineBreakOrNul(value.sliced(i));
        }
        if (breaksLine(c))
            return false;
        bytes[i] = char(c);
    }
    return true;
}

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

    // Reads the file. A missing file reads as an empty one; false when it exists but cannot be
    // read as a settings file.
    bool load(const QString &path)
    {
        m_path = path;
        for (int depth = 0; depth < MaxSymlinkDepth && QFileInfo(m_path).isSymLink(); ++depth)
            m_path = QFileInfo(m_path).symLinkTarget();
        const QFileInfo info(m_path);
        if (!info.exists())
            return true;
        m_existed = true;
        if (!info.isFile() || info.size() > MaxFileSize)
            return false;
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        // As much as the file holds, and one byte more to see whether it has grown since.
        m_original = file.read(info.size() + 1);
        if (m_original.size() > info.size() && file.error() == QFileDevice::NoError)
            m_original += file.read(MaxFileSize + 1 - m_original.size());
        if (m_original.size() > MaxFileSize || file.error() != QFileDevice::NoError)
            return false;
        if (m_original.startsWith("\xEF\xBB\xBF")) {
            m_bom = m_original.left(3);
            m_original.remove(0, 3);
        } else if (m_original.startsWith("\xFF\xFE") || m_original.startsWith("\xFE\xFF")) {
            // UTF-16 as Windows programs write it, always with its byte-order mark. An odd byte
            // at the end belongs to no character and is put back at the end.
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
        // Macs and some Windows programs write) they end at CR.
        m_crOnly = !m_original.contains('\n') && m_original.contains('\r');
        return true;
    }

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

    // The keys of a section that holds a list, as replacedWithList writes one.
    struct ListKeys : SectionKeys
    {
        // Every key is written name=value, exactly as writing it anew would write it.
        bool asIs = true;
    };

    // The section's keys when they are named prefix0, prefix1 and so on, in that order, exactly
    // as replacedWithList names them; else nothing. Such names all differ, so they need no
    // looking for repeats, and each value is looked at once: most are ASCII, without blanks or
    // quotes around them.
    std::optional<ListKeys> listKeys(const QString &section, QByteArrayView prefix) const
    {
        ListKeys keys;
        forEachKey(section, [&](const Line &line) {
            keys.lines.push_back(&line);
            return true;
        });
        char digits[24];
        for (size_t k = 0; k < keys.lines.size(); ++k) {
            const QByteArrayView number(digits, std::to_chars(digits, digits + 24, k).ptr - digits);
            const QByteArrayView bytes = name(*keys.lines[k]);
            if (bytes.size() != prefix.size() + number.size() || !bytes.startsWith(prefix) ||
                !bytes.endsWith(number))
                return std::nullopt;
        }
        keys.values.reserve(qsizetype(keys.lines.size()));
        for (const Line *line : keys.lines) {
            const QByteArrayView bytes = text(*line).sliced(line->equals + 1);
            // A line break inside a line (a CR where lines end in LF) is no value a write
            // can store, so such a list is never as a write would make it.
            const bool plain =
                std::all_of(bytes.begin(), bytes.end(),
                            [](char c) { return uchar(c) < 0x80 && !breaksLine(uchar(c)); }) &&
                (bytes.isEmpty() || (!isBlank(bytes.front()) && !isBlank(bytes.back()) &&
                                     !(bytes.size() >= 2 && bytes.front() == bytes.back() &&
                                       (bytes.front() == '"' || bytes.front() == '\''))));
            if (plain) {
                keys.values.append(QString::fromLatin1(bytes));
            } else {
                keys.values.append(value(*line));
                keys.asIs = keys.asIs && valueAsRead(bytes) == bytes && writtenAsIs(bytes) &&
                            storableValue(keys.values.back());
            }
            // The name is the prefix's bytes and the number, written as they would be.
            keys.asIs = keys.asIs && line->nameStart == 0 && line->equals == line->nameLength;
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

    // Whether replacedWithList(section, prefix, the values as read) gives the file as it is,
    // found from the lines alone: the section has one header, written as a new one would be,
    // at the end of the file; below it only its keys, each written as a new one would be, and
    // every one of these lines ends the way new lines do.
    bool asWritten(const QString &section, const ListKeys &keys) const
    {
        if (!keys.asIs || keys.lines.empty())
            return false;
        const Line *header = nullptr;
        size_t below = 0;                 // the lines after the header
        Line::Ending ending = Line::None; // of the first line before it that has one
        for (size_t i = 0; const Line *line = this->line(i); ++i) {
            if (line->kind == Line::Header && named(*line, section)) {
                if (header)
                    return false; // a second header, which a replacement would not keep
                header = line;
            } else if (header) {
                ++below;
            } else if (ending == Line::None) {
                ending = line->ending;
            }
        }
        if (!header || below != keys.lines.size())
            return false;
        // The replacement is the lines before the header with the section new after them.
        if (ending == Line::None)
            ending = Line::Lf;
        QByteArray headerText = "[";
        appendUtf8(headerText, section);
        headerText += ']';
        return text(*header) == headerText && header->ending == ending &&
               std::all_of(keys.lines.cbegin(), keys.lines.cend(),
                           [&](const Line *line) { return line->ending == ending; });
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

    // The file as replaced() gives it with the keys prefix0, prefix1 and so on holding the values
    // in turn, or nothing when they cannot be stored. Being all different, the keys need no
    // looking for repeats.
    std::optional<QByteArray> replacedWithList(const QString &section, const QString &prefix,
                                               const QStringList &values) const
    {
        if (!storableName(section) || !storableName(prefix + u'0'))
            return std::nullopt;
        QByteArray prefixBytes;
        appendUtf8(prefixBytes, prefix);
        qsizetype size = 0;
        for (const QString &value : values)
            size += prefixBytes.size() + 8 + value.size();
        bool storable = true;
        const Lines lines = hasSection(section) ? withoutSection(section) : allLines();
        QByteArray content = withBlock(
            lines, section, size_t(values.size()), size, [&](QByteArray &block, size_t k) {
                // Written in place: thousands of keys make the appends count.
                const QString &value = values.at(qsizetype(k));
                const qsizetype at = block.size();
                block.resize(at + prefixBytes.size() + 21 + value.size());
                char *out = block.data() + at;
                out = std::copy(prefixBytes.cbegin(), prefixBytes.cend(), out);
                out = std::to_chars(out, out + 20, k).ptr;
                *out++ = '=';
                block.truncate(out - block.constData());
                storable = appendValue(block, value) && storable;
            });
        return storable ? std::optional<QByteArray>(std::move(content)) : std::nullopt;
    }

    // Replaces the file atomically with content; a file that holds it already is left untouched.
    // False, with the file as it was, when it cannot be written.
    bool save(const QByteArray &content) const
    {
        const QFileInfo info(m_path);
        if (m_existed) {
            const QFileDevice::Permissions writable =
                QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            if (!info.isFile() || !info.isWritable() || !(info.permissions() & writable))
                return false;
        }
        if (content == m_original && (m_existed || content.isEmpty()))
            return true;
        // Back in the file's own encoding, behind its byte-order mark. A line that starts with
        // the bytes of a UTF-8 mark (two files put together) and has come to the top must not
        // become the file's mark, which would turn the rest of its line into a live one: the
        // file gets a mark of its own before it.
        const QByteArray mark = m_bom.isEmpty() && !m_utf16 && content.startsWith("\xEF\xBB\xBF")
                                    ? "\xEF\xBB\xBF"
                                    : m_bom;
        // Written in its pieces: a history of many names is not copied once more to be joined.
        const QByteArray utf16 =
            m_utf16 ? toUtf16(utf8ToUtf16(content), m_bigEndian) : QByteArray();
        const std::array<QByteArrayView, 3> pieces{
            mark, m_utf16 ? QByteArrayView(utf16) : QByteArrayView(content), m_tail};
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
        for (const QByteArrayView piece : pieces) {
            if (!file.Write(std::string_view(piece.data(), size_t(piece.size()))))
                return false;
        }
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

    // The line at index, split off the file when it is first asked for: a look-up that finds
    // its key early never reads the rest. Null past the last line.
    const Line *line(size_t index) const
    {
        const QByteArrayView data(m_original);
        while (index >= m_lines.size() && m_next < data.size()) {
            const qsizetype newline = data.indexOf(m_crOnly ? '\r' : '\n', m_next);
            Line line;
            line.start = m_next;
            if (newline < 0) {
                line.length = data.size() - m_next;
                m_next = data.size();
            } else if (m_crOnly) {
                line.length = newline - m_next;
                line.ending = Line::Cr;
                m_next = newline + 1;
            } else {
                const bool crlf = newline > m_next && data.at(newline - 1) == '\r';
                line.length = newline - m_next - (crlf ? 1 : 0);
                line.ending = crlf ? Line::CrLf : Line::Lf;
                m_next = newline + 1;
            }
            classify(line, data.sliced(line.start, line.length));
            m_lines.push_back(line);
        }
        return index < m_lines.size() ? &m_lines[index] : nullptr;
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

    QString m_path;
    bool m_existed = false;
    // The text of the file after its byte-order mark, in UTF-8 when the file is in UTF-16.
    QByteArray m_original;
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
        Document document;
        if (!document.load(file))
            return {};
        return document.value(section, key).value_or(QString());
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

bool IniReadSectionList(const QString &file, const QString &section, const QString &keyPrefix,
                        QStringList &values, bool &asWritten)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file) || !document.hasSection(section))
            return false;
        QByteArray prefix;
        appendUtf8(prefix, keyPrefix);
        if (std::optional<Document::ListKeys> list = document.listKeys(section, prefix)) {
            asWritten = document.asWritten(section, *list);
            values = std::move(list->values);
        } else {
            asWritten = false;
            values = document.keys(section).values;
        }
        return true;
    });
}

bool IniReplaceSectionWithList(const QString &file, const QString &section,
                               const QString &keyPrefix, const QStringList &values)
{
    return guarded(false, [&] {
        Document document;
        if (!document.load(file))
            return false;
        const std::optional<QByteArray> content =
            document.replacedWithList(section, keyPrefix, values);
        return content && document.save(*content);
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
