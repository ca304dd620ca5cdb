#include "lib_NameList.h"

#include <algorithm>
#include <cstring>
#include <new>

TNameList::Entry TNameList::MakeEntry(qsizetype at, qsizetype length, bool wide)
{
    // Each buffer holds less than 4 GiB of characters: far more than any list of names a person
    // keeps, and a settings file is read only up to 64 MiB. Beyond, the list has no more room.
    if (at < 0 || length < 0 || quint64(at) + quint64(length) > 0xFFFFFFFFu ||
        quint64(length) >= Wide)
        throw std::bad_alloc();
    return {quint32(at), quint32(length) | (wide ? Wide : 0)};
}

QString TNameList::at(qsizetype i) const
{
    return IsLatin1(i) ? QString(Latin1(i)) : Utf16(i).toString();
}

QLatin1StringView TNameList::Latin1(qsizetype i) const
{
    const Entry &entry = m_entries.at(i);
    return QLatin1StringView(m_latin1.constData() + entry.start, qsizetype(entry.length));
}

QStringView TNameList::Utf16(qsizetype i) const
{
    const Entry &entry = m_entries.at(i);
    return QStringView(m_utf16.constData() + entry.start, qsizetype(entry.length & ~Wide));
}

void TNameList::append(QStringView name)
{
    const bool latin1 =
        std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x100; });
    if (latin1) {
        const qsizetype at = m_latin1.size();
        const Entry entry = MakeEntry(at, name.size(), false);
        m_latin1.resize(at + name.size());
        std::transform(name.cbegin(), name.cend(), m_latin1.data() + at,
                       [](QChar c) { return char(c.unicode()); });
        m_entries.append(entry);
    } else {
        const Entry entry = MakeEntry(m_utf16.size(), name.size(), true);
        m_utf16.append(name);
        m_entries.append(entry);
    }
}

void TNameList::AppendLatin1(QLatin1StringView name)
{
    const qsizetype at = m_latin1.size();
    const Entry entry = MakeEntry(at, name.size(), false);
    // Into the room reserved, as a reading of thousands of names appends them: copied straight
    // to the end of the buffer when it has the room and is this list's alone.
    QByteArray::DataPointer &bytes = m_latin1.data_ptr();
    if (!bytes.needsDetach() && bytes.freeSpaceAtEnd() > name.size()) {
        if (!name.isEmpty())
            std::memcpy(bytes.data() + bytes.size, name.data(), size_t(name.size()));
        bytes.size += name.size();
        bytes.data()[bytes.size] = '\0';
    } else {
        m_latin1.append(name.data(), name.size());
    }
    m_entries.append(entry);
}

void TNameList::AppendRange(const TNameList &from, qsizetype begin, qsizetype end)
{
    if (begin >= end)
        return;
    // The names of a range are one piece of each buffer, in order: each buffer's piece is copied
    // whole and the names' places in it moved along.
    qsizetype latin1Begin = -1, latin1End = 0, utf16Begin = -1, utf16End = 0;
    for (qsizetype i = begin; i < end; ++i) {
        const Entry &entry = from.m_entries.at(i);
        const qsizetype last = qsizetype(entry.start) + qsizetype(entry.length & ~Wide);
        if (entry.length & Wide) {
            if (utf16Begin < 0)
                utf16Begin = entry.start;
            utf16End = last;
        } else {
            if (latin1Begin < 0)
                latin1Begin = entry.start;
            latin1End = last;
        }
    }
    const qsizetype latin1Shift = m_latin1.size() - std::max<qsizetype>(latin1Begin, 0);
    const qsizetype utf16Shift = m_utf16.size() - std::max<qsizetype>(utf16Begin, 0);
    // Checked before anything changes: the last names of each piece end furthest.
    (void)MakeEntry(m_latin1.size(), std::max<qsizetype>(latin1End - latin1Begin, 0), false);
    (void)MakeEntry(m_utf16.size(), std::max<qsizetype>(utf16End - utf16Begin, 0), true);
    if (latin1Begin >= 0)
        m_latin1.append(from.m_latin1.constData() + latin1Begin, latin1End - latin1Begin);
    if (utf16Begin >= 0)
        m_utf16.append(from.m_utf16.constData() + utf16Begin, utf16End - utf16Begin);
    // The entries written in place, as a list of 100,000 names is put together at every send.
    const qsizetype at = m_entries.size();
    m_entries.resize(at + (end - begin));
    const Entry *in = from.m_entries.constData() + begin;
    for (Entry *out = m_entries.data() + at, *last = out + (end - begin); out != last;
         ++out, ++in) {
        *out = *in;
        out->start = quint32(qsizetype(in->start) + (in->length & Wide ? utf16Shift : latin1Shift));
    }
}

void TNameList::reserve(qsizetype names, qsizetype latin1)
{
    m_entries.reserve(names);
    m_latin1.reserve(latin1);
}

void TNameList::squeeze()
{
    m_entries.squeeze();
    m_latin1.squeeze();
    m_utf16.squeeze();
}

void TNameList::clear()
{
    *this = TNameList();
}

bool TNameList::Holds(QChar c) const
{
    if (c.unicode() < 0x100 && !m_latin1.isEmpty() &&
        std::memchr(m_latin1.constData(), c.unicode(), size_t(m_latin1.size())))
        return true;
    return m_utf16.contains(c);
}

QStringList TNameList::ToStringList() const
{
    QStringList names;
    names.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        names.append(at(i));
    return names;
}

TNameList TNameList::FromStringList(const QStringList &names)
{
    TNameList list;
    qsizetype latin1 = 0;
    for (const QString &name : names)
        latin1 += name.size();
    list.reserve(names.size(), latin1);
    for (const QString &name : names)
        list.append(name);
    list.squeeze();
    return list;
}

bool TNameList::operator==(const TNameList &other) const
{
    if (size() != other.size())
        return false;
    for (qsizetype i = 0; i < size(); ++i) {
        if (Length(i) != other.Length(i))
            return false;
        const bool same =
            IsLatin1(i)
                ? (other.IsLatin1(i) ? Latin1(i) == other.Latin1(i) : Latin1(i) == other.Utf16(i))
                : (other.IsLatin1(i) ? Utf16(i) == other.Latin1(i) : Utf16(i) == other.Utf16(i));
        if (!same)
            return false;
    }
    return true;
}
