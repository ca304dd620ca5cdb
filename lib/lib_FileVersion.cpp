// The version of an executable. Linux executables have no version resource; Velumo's carries its
// version in the package-metadata note of the ELF format instead (section .note.package: owner
// "FDO", type 0xcafe1a7e, a JSON object with a "version" member), which `readelf -n` shows.
#include "lib_FileVersion.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <optional>

namespace {

constexpr quint32 SHT_NOTE = 7;
constexpr quint32 PT_NOTE = 4;
constexpr quint32 NT_FDO_PACKAGING_METADATA = 0xcafe1a7e;
constexpr qint64 MaxNotes = 1024 * 1024; // a note section beyond this is not ours
constexpr int MaxTables = 4096;          // section or program headers looked at

// Reads an ELF file's fields, whatever its class and byte order, never past its end.
class ElfReader
{
public:
    explicit ElfReader(QIODevice &file) : m_file(file) {}

    bool open()
    {
        const QByteArray ident = read(0, 16);
        if (ident.size() != 16 || !ident.startsWith("\x7f"
                                                    "ELF"))
            return false;
        m_wide = ident.at(4) == 2;
        m_bigEndian = ident.at(5) == 2;
        return (ident.at(4) == 1 || ident.at(4) == 2) && (ident.at(5) == 1 || ident.at(5) == 2);
    }

    bool wide() const { return m_wide; }

    QByteArray read(qint64 offset, qint64 size) const
    {
        if (offset < 0 || size < 0 || offset > m_file.size() || size > m_file.size() - offset ||
            !m_file.seek(offset))
            return {};
        const QByteArray bytes = m_file.read(size);
        return bytes.size() == size ? bytes : QByteArray();
    }

    // An unsigned field of width bytes at offset into bytes; nothing when it does not fit.
    std::optional<quint64> field(const QByteArray &bytes, qint64 offset, int width) const
    {
        if (offset < 0 || offset + width > bytes.size())
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < width; ++i) {
            const auto byte = quint64(uchar(bytes.at(offset + (m_bigEndian ? i : width - 1 - i))));
            value = (value << 8) | byte;
        }
        return value;
    }

private:
    QIODevice &m_file;
    bool m_wide = false;
    bool m_bigEndian = false;
};

struct Region
{
    quint64 offset;
    quint64 size;
    quint64 align;
};

// Where the notes are: the note sections, or when the file has no section table, the note
// segments.
QList<Region> noteRegions(const ElfReader &elf)
{
    const bool wide = elf.wide();
    const QByteArray header = elf.read(0, wide ? 64 : 52);
    const int word = wide ? 8 : 4;
    QList<Region> regions;
    const auto table = [&](qint64 offsetAt, qint64 entrySizeAt, qint64 countAt, quint32 wanted,
                           bool sections) {
        const auto tableOffset = elf.field(header, offsetAt, word);
        const auto entrySize = elf.field(header, entrySizeAt, 2);
        const auto count = elf.field(header, countAt, 2);
        const quint64 minimum = sections ? (wide ? 64 : 40) : (wide ? 56 : 32);
        if (!tableOffset || !entrySize || !count || *count > MaxTables || *entrySize < minimum)
            return;
        const QByteArray entries = elf.read(qint64(*tableOffset), qint64(*entrySize * *count));
        for (quint64 i = 0; i < *count && !entries.isEmpty(); ++i) {
            const qint64 at = qint64(i * *entrySize);
            // Section: type at 4; offset, size and alignment follow the flags and the address.
            // Segment: type at 0; offset at 4 (32-bit) or 8, file size and alignment after.
            const auto type = elf.field(entries, sections ? at + 4 : at, 4);
            std::optional<quint64> offset, size, align;
            if (sections) {
                offset = elf.field(entries, at + (wide ? 24 : 16), word);
                size = elf.field(entries, at + (wide ? 32 : 20), word);
                align = elf.field(entries, at + (wide ? 48 : 32), word);
            } else {
                offset = elf.field(entries, at + (wide ? 8 : 4), word);
                size = elf.field(entries, at + (wide ? 32 : 16), word);
                align = elf.field(entries, at + (wide ? 48 : 28), word);
            }
            if (type == wanted && offset && size && align && *size <= MaxNotes)
                regions.append({*offset, *size, *align});
        }
    };
    table(wide ? 40 : 32, wide ? 58 : 46, wide ? 60 : 48, SHT_NOTE, true);
    if (regions.isEmpty())
        table(wide ? 32 : 28, wide ? 54 : 42, wide ? 56 : 44, PT_NOTE, false);
    return regions;
}

// The JSON text of the first package-metadata note.
QByteArray packageMetadata(const ElfReader &elf)
{
    for (const Region &region : noteRegions(elf)) {
        const QByteArray notes = elf.read(qint64(region.offset), qint64(region.size));
        const quint64 align = region.align == 8 ? 8 : 4;
        const auto padded = [align](quint64 size) { return (size + align - 1) / align * align; };
        qint64 at = 0;
        while (at + 12 <= notes.size()) {
            const quint64 nameSize = *elf.field(notes, at, 4);
            const quint64 descSize = *elf.field(notes, at + 4, 4);
            const quint64 type = *elf.field(notes, at + 8, 4);
            const quint64 nameAt = quint64(at) + 12;
            const quint64 descAt = nameAt + padded(nameSize);
            if (descAt > quint64(notes.size()) || descSize > quint64(notes.size()) - descAt)
                break;
            if (type == NT_FDO_PACKAGING_METADATA && nameSize == 4 &&
                notes.mid(qint64(nameAt), 4) == QByteArray("FDO\0", 4)) {
                QByteArray json = notes.mid(qint64(descAt), qint64(descSize));
                const qsizetype nul = json.indexOf('\0');
                return nul >= 0 ? json.left(nul) : json;
            }
            at = qint64(descAt + padded(descSize));
        }
    }
    return {};
}

} // namespace

bool GetFileVersion(QIODevice &file, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build)
{
    major = minor = release = build = 0;
    ElfReader elf(file);
    if (!elf.open())
        return false;
    const QJsonDocument metadata = QJsonDocument::fromJson(packageMetadata(elf));
    const QStringList parts =
        metadata.object().value(QStringLiteral("version")).toString().split(u'.');
    if (parts.size() != 4)
        return false;
    unsigned numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts.at(i).toUInt(&ok);
        if (!ok || numbers[i] > 0xFFFF || parts.at(i).startsWith(u'+'))
            return false;
    }
    major = numbers[0];
    minor = numbers[1];
    release = numbers[2];
    build = numbers[3];
    return true;
}

bool GetFileVersion(const QString &path, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build)
{
    major = minor = release = build = 0;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return GetFileVersion(file, major, minor, release, build);
}
