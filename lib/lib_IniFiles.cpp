#include "lib_IniFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStringDecoder>
#include <array>
#include <optional>

namespace {

// Larger files are not settings files; they are left alone rather than read into memory.
constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
constexpr int MaxSymlinkDepth = 16;

struct Line
{
    enum Kind { Other, Header, Key };

    QByteArray text;   // the line's bytes, without its ending
    QByteArray ending; // "\r\n", "\n", or nothing on a last line without one
    Kind kind = Other;
    QString name;  // the section's name for a header, the key's name for a key
    QString value; // a key's value as read
};

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString trimBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// Windows-1252, for lines written by programs that use that code page.
QString fromWindows1252(const QByteArray &bytes)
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

QString decodeLine(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    return utf8.hasError() ? fromWindows1252(bytes) : text;
}

void classify(Line &line)
{
    line.kind = Line::Other;
    line.name.clear();
    line.value.clear();
    const QString text = trimBlanks(decodeLine(line.text));
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 0) {
            line.kind = Line::Header;
            line.name = trimBlanks(text.mid(1, close - 1));
        }
        return;
    }
    if (text.startsWith(u';'))
        return;
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return;
    const QString name = trimBlanks(text.left(equals));
    if (name.isEmpty())
        return;
    QString value = text.mid(equals + 1);
    const qsizetype nul = value.indexOf(QChar(0));
    if (nul >= 0)
        value.truncate(nul);
    value = trimBlanks(value);
    if (value.size() >= 2 && value.front() == value.back() &&
        (value.front() == u'"' || value.front() == u'\''))
        value = value.mid(1, value.size() - 2);
    line.kind = Line::Key;
    line.name = name;
    line.value = value;
}

bool storableName(const QString &name)
{
    return !name.isEmpty() && trimBlanks(name) == name && !name.startsWith(u'[') &&
           !name.startsWith(u';') && !name.contains(u'=') && !name.contains(u']') &&
           !name.contains(u'\r') && !name.contains(u'\n') && !name.contains(QChar(0));
}

bool storableValue(const QString &value)
{
    return !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(0));
}

// An INI file as lines, changed in memory and then written back whole.
class Document
{
public:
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
        m_original = file.read(MaxFileSize + 1);
        if (m_original.size() > MaxFileSize || file.error() != QFileDevice::NoError)
            return false;
        parse();
        return true;
    }

    bool hasSection(const QString &section) const
    {
        bool inSection = false;
        for (const Line &line : m_lines) {
            if (line.kind == Line::Header)
                inSection = sameName(line.name, section);
            else if (inSection && line.kind == Line::Key)
                return true;
        }
        return false;
    }

    QStringList keyNames(const QString &section) const
    {
        QStringList names;
        forEachKey(section, [&](qsizetype i) { names.append(m_lines.at(i).name); });
        return names;
    }

    IniKeys keyValues(const QString &section) const
    {
        IniKeys keys;
        QHash<QString, qsizetype> first; // folded name -> index into keys of its first value
        forEachKey(section, [&](qsizetype i) {
            const Line &line = m_lines.at(i);
            const QString folded = line.name.toCaseFolded();
            const auto found = first.constFind(folded);
            keys.append(
                {line.name, found == first.cend() ? line.value : keys.at(found.value()).second});
            if (found == first.cend())
                first.insert(folded, keys.size() - 1);
        });
        return keys;
    }

    // The line of the first key of that name in the section; -1 if there is none.
    qsizetype firstKey(const QString &section, const QString &key) const
    {
        bool inSection = false;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const Line &line = m_lines.at(i);
            if (line.kind == Line::Header)
                inSection = sameName(line.name, section);
            else if (inSection && line.kind == Line::Key && sameName(line.name, key))
                return i;
        }
        return -1;
    }

    std::optional<QString> value(const QString &section, const QString &key) const
    {
        const qsizetype i = firstKey(section, key);
        return i < 0 ? std::nullopt : std::optional<QString>(m_lines.at(i).value);
    }

    // Removes every header of the section and every key under them; other lines stay.
    void erase(const QString &section)
    {
        QList<Line> kept;
        kept.reserve(m_lines.size());
        bool inSection = false;
        for (Line &line : m_lines) {
            if (line.kind == Line::Header)
                inSection = sameName(line.name, section);
            if (inSection && line.kind != Line::Other)
                continue;
            kept.append(std::move(line));
        }
        m_lines = std::move(kept);
    }

    bool set(const QString &section, const QString &key, const QString &value)
    {
        if (!storableName(section) || !storableName(key) || !storableValue(value))
            return false;
        const qsizetype present = firstKey(section, key);
        if (present >= 0) {
            Line &line = m_lines[present];
            line.text = line.text.left(line.text.indexOf('=') + 1) + value.toUtf8();
            classify(line);
            return true;
        }
        insertKeys(section, {{key, value}});
        return true;
    }

    bool replace(const QString &section, const IniKeys &keys)
    {
        if (!storableName(section))
            return false;
        // Writing the keys one after the other: a name written twice keeps its first place and
        // its last value.
        IniKeys merged;
        QHash<QString, qsizetype> index;
        for (const auto &[key, value] : keys) {
            if (!storableName(key) || !storableValue(value))
                return false;
            const QString folded = key.toCaseFolded();
            const auto found = index.constFind(folded);
            if (found != index.cend()) {
                merged[found.value()].second = value;
            } else {
                index.insert(folded, merged.size());
                merged.append({key, value});
            }
        }
        if (hasSection(section))
            erase(section);
        if (!merged.isEmpty())
            insertKeys(section, merged);
        return true;
    }

    QByteArray bytes() const
    {
        QByteArray out = m_bom;
        for (const Line &line : m_lines) {
            out += line.text;
            out += line.ending;
        }
        return out;
    }

    // Replaces the file atomically with the document; a file that is the same already is left
    // untouched. False, with the file as it was, when it cannot be written.
    bool save() const
    {
        const QFileInfo info(m_path);
        if (m_existed) {
            const QFileDevice::Permissions writable =
                QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
            if (!info.isFile() || !info.isWritable() || !(info.permissions() & writable))
                return false;
        }
        const QByteArray content = bytes();
        if (content == m_original && (m_existed || content.isEmpty()))
            return true;
        QSaveFile file(m_path);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        if (file.write(content) != content.size()) {
            file.cancelWriting();
            return false;
        }
        return file.commit();
    }

private:
    void parse()
    {
        QByteArray data = m_original;
        if (data.startsWith("\xEF\xBB\xBF")) {
            m_bom = data.left(3);
            data.remove(0, 3);
        }
        qsizetype start = 0;
        while (start < data.size()) {
            const qsizetype newline = data.indexOf('\n', start);
            Line line;
            if (newline < 0) {
                line.text = data.mid(start);
                start = data.size();
            } else {
                const bool crlf = newline > start && data.at(newline - 1) == '\r';
                line.text = data.mid(start, newline - start - (crlf ? 1 : 0));
                line.ending = crlf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
                start = newline + 1;
            }
            classify(line);
            m_lines.append(std::move(line));
        }
    }

    template <typename Visit> void forEachKey(const QString &section, Visit visit) const
    {
        bool inSection = false;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const Line &line = m_lines.at(i);
            if (line.kind == Line::Header)
                inSection = sameName(line.name, section);
            else if (inSection && line.kind == Line::Key)
                visit(i);
        }
    }

    // New lines end the way the file's lines end.
    QByteArray lineEnding() const
    {
        for (const Line &line : m_lines) {
            if (!line.ending.isEmpty())
                return line.ending;
        }
        return QByteArrayLiteral("\n");
    }

    Line makeLine(const QByteArray &text, const QByteArray &ending) const
    {
        Line line;
        line.text = text;
        line.ending = ending;
        classify(line);
        return line;
    }

    // Adds keys that are not in the section yet: after the last key under the section's first
    // header, or in a new section at the end of the file.
    void insertKeys(const QString &section, const IniKeys &keys)
    {
        const QByteArray ending = lineEnding();
        qsizetype at = -1;
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            const Line &line = m_lines.at(i);
            if (at < 0) {
                if (line.kind == Line::Header && sameName(line.name, section))
                    at = i + 1;
            } else if (line.kind == Line::Header) {
                break;
            } else if (line.kind == Line::Key) {
                at = i + 1;
            }
        }
        QList<Line> added;
        if (at < 0) {
            at = m_lines.size();
            added.append(makeLine('[' + section.toUtf8() + ']', ending));
        }
        for (const auto &[key, value] : keys)
            added.append(makeLine(key.toUtf8() + '=' + value.toUtf8(), ending));
        if (at > 0 && m_lines.at(at - 1).ending.isEmpty())
            m_lines[at - 1].ending = ending;
        m_lines.insert(at, added.size(), Line());
        std::move(added.begin(), added.end(), m_lines.begin() + at);
    }

    QString m_path;
    bool m_existed = false;
    QByteArray m_original;
    QByteArray m_bom;
    QList<Line> m_lines;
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

bool writeValue(const QString &file, const QString &section, const QString &key,
                const QString &value, bool overwrite)
{
    Document document;
    if (!document.load(file))
        return false;
    if (document.firstKey(section, key) >= 0 && !overwrite)
        return false;
    return document.set(section, key, value) && document.save();
}

} // namespace

bool IniEraseSection(const QString &file, const QString &section)
{
    Document document;
    if (!document.load(file) || !document.hasSection(section))
        return false;
    document.erase(section);
    return document.save();
}

bool IniReadSection(const QString &file, const QString &section, QStringList &list)
{
    Document document;
    if (!document.load(file) || !document.hasSection(section))
        return false;
    list = document.keyNames(section);
    return true;
}

bool IniReadBool(const QString &file, const QString &section, const QString &key)
{
    const std::optional<bool> value = parseBool(IniReadString(file, section, key));
    return value.value_or(false);
}

QString IniReadString(const QString &file, const QString &section, const QString &key)
{
    Document document;
    if (!document.load(file))
        return {};
    return document.value(section, key).value_or(QString());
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

bool IniReadSectionValues(const QString &file, const QString &section, IniKeys &keys)
{
    Document document;
    if (!document.load(file) || !document.hasSection(section))
        return false;
    keys = document.keyValues(section);
    return true;
}

bool IniReplaceSection(const QString &file, const QString &section, const IniKeys &keys)
{
    Document document;
    if (!document.load(file))
        return false;
    return document.replace(section, keys) && document.save();
}
