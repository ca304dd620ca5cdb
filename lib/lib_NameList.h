// A list of names held compactly: the remembered computer names, which may be 100,000 and more.
#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Names in two buffers of characters, those that fit Latin-1 one byte a character and the others
// in UTF-16, and 8 bytes more a name for where it is: no allocation for a name of its own, and a
// copy of the list shares the buffers until one of them changes. Names keep their text exactly,
// surrogates without their other half included.
class TNameList
{
public:
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    QString at(qsizetype i) const;
    // Where the name's characters are: in Latin-1 when IsLatin1(i), else in UTF-16.
    bool IsLatin1(qsizetype i) const { return !(m_entries.at(i).length & Wide); }
    QLatin1StringView Latin1(qsizetype i) const;
    QStringView Utf16(qsizetype i) const;
    qsizetype Length(qsizetype i) const { return qsizetype(m_entries.at(i).length & ~Wide); }

    void append(QStringView name);
    // A name known to be Latin-1, such as the bytes of an ASCII value in a file.
    void AppendLatin1(QLatin1StringView name);
    // The names from begin to end (not included) of another list, in one step.
    void AppendRange(const TNameList &from, qsizetype begin, qsizetype end);
    // Room for names more names of latin1 characters in Latin-1 in all; what is not used costs no
    // memory until it is written.
    void reserve(qsizetype names, qsizetype latin1);
    // Gives back the room that reserve took and the names did not use.
    void squeeze();
    void clear();

    // Whether any of the names holds the character.
    bool Holds(QChar c) const;

    // Takes out the names for which remove(i) is true, i their index in the list as it was, and
    // returns how many. A list that keeps every name is left as it is, shared with its copies.
    template <typename Remove> qsizetype removeIf(Remove remove)
    {
        TNameList kept;
        const qsizetype removed = kept.AppendRuns(*this, remove, true);
        if (removed > 0)
            *this = std::move(kept);
        return removed;
    }

    // Appends the names of another list for which remove(i) is false, and returns how many it
    // left out.
    template <typename Remove> qsizetype AppendUnless(const TNameList &from, Remove remove)
    {
        return AppendRuns(from, remove, false);
    }

    QStringList ToStringList() const;
    static TNameList FromStringList(const QStringList &names);

    // The same names in the same order.
    bool operator==(const TNameList &other) const;
    bool operator!=(const TNameList &other) const { return !(*this == other); }

private:
    // The names of from for which remove(i) is false, a run of them at a time; nothing at all
    // when onlyIfRemoved and every name stays. Returns how many were left out.
    template <typename Remove>
    qsizetype AppendRuns(const TNameList &from, Remove remove, bool onlyIfRemoved)
    {
        qsizetype run = 0; // the first name of the run of names kept so far
        qsizetype removed = 0;
        for (qsizetype i = 0; i < from.size(); ++i) {
            if (remove(i)) {
                AppendRange(from, run, i);
                run = i + 1;
                ++removed;
            }
        }
        if (removed > 0 || !onlyIfRemoved)
            AppendRange(from, run, from.size());
        return removed;
    }

    static constexpr quint32 Wide = 0x80000000u;
    struct Entry
    {
        quint32 start;  // in m_latin1 or m_utf16
        quint32 length; // in characters, Wide for a name in m_utf16
    };
    // An entry for a name of length characters at the end of its buffer, whose size is at.
    static Entry MakeEntry(qsizetype at, qsizetype length, bool wide);

    QByteArray m_latin1;
    QString m_utf16;
    QList<Entry> m_entries;
};
