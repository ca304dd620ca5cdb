// Every message the messenger has received, and which of them the user has acknowledged, kept in
// one file that grows by appending: $XDG_DATA_HOME/Velumo/messages.log (folder mode 0700, file
// 0600).
//
// The file starts with the line "Velumo-Messages: 1" and goes on with records, each put there by
// one write:
//
//   M <id> <length> <crc>\n<length bytes: the message as in an inbox file>\n
//   A <id> 0 <crc>\n\n                    the user has acknowledged the message <id>
//
// <id> is the inbox file's name without ".msg" (ids sort by arrival), <length> is decimal and
// <crc> the CRC-32 of the kind, the id and the length as written (with their blanks) followed by
// the bytes of the record, in 8 lower-case hex digits.
//
// Damage costs the damaged records alone. A record that does not check out (cut short, or not
// matching its CRC) is skipped, and reading goes on from the next place further on where a record
// checks out. Before the store changes, the bytes skipped are kept aside in
// messages.log.damaged-<time> (0600) beside it, synced:
//
//   Velumo-Damaged-Messages: 1\n
//   <offset> <length>\n<length bytes of the store, from that offset>\n    for each damaged place
//
// Then a torn end (a crash during a write) is cut off, and damage further in is rewritten away:
// the file is written anew as messages.log.new, locked by the messenger that holds the store,
// synced, and renamed over the store, so that it is always the old one or the new one.
//
// Only an index stays in memory (id, where the record is, acknowledged or not); a message is read
// from the file when it is shown. Records are kept in the order of their ids.
#pragma once

#include "Inbox.h"

#include <QString>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TMessageStore
{
public:
    enum OpenMode {
        ReadWrite, // the messenger's own: locked, damage kept aside and repaired, appended to
        ReadOnly,  // a look at the store of a messenger that may be running
    };

    explicit TMessageStore(const QString &path);
    ~TMessageStore();
    TMessageStore(const TMessageStore &) = delete;
    TMessageStore &operator=(const TMessageStore &) = delete;

    // $XDG_DATA_HOME/Velumo/messages.log, beside the private inbox; empty without a home.
    static QString DefaultPath();

    // Opens the file, creating it and its folder when missing, and reads its index. False, with
    // ErrorString() telling why, when it cannot be used (or, read-write, when another messenger
    // holds it). Damage is kept aside and repaired (above), a file that is no store is kept aside
    // as messages.log.unreadable for a new store, and Repairs() says what was done, in one line.
    bool Open(OpenMode mode = ReadWrite);
    QString ErrorString() const { return m_error; }
    QString Repairs() const { return m_repairs; }
    QString Path() const { return m_path; }
    // The places of the file that Open found damaged (offset, length), in order; and the file
    // they were kept in (empty when none was written).
    struct Span
    {
        qint64 offset = 0;
        qint64 length = 0;
    };
    const std::vector<Span> &Damage() const { return m_damage; }
    QString DamagedCopy() const { return m_damagedCopy; }

    int Count() const { return int(m_entries.size()); }
    std::string Id(int index) const;
    // The index of the message with the id, -1 when there is none.
    int IndexOf(const std::string &id) const;
    bool Contains(const std::string &id) const { return IndexOf(id) >= 0; }
    bool Read(int index, InboxMessage &message) const;

    bool IsAcknowledged(int index) const { return m_entries.at(size_t(index)).acknowledged; }
    int UnacknowledgedCount() const { return m_unacknowledged; }
    // The first unacknowledged message after index (-1: from the start); -1 when there is none.
    int NextUnacknowledged(int after = -1) const;

    // Appends a message the store does not hold yet, in one write; false when the write failed
    // (the file is then as it was) or the store holds it already. Sync makes it durable.
    bool Add(const std::string &id, const InboxMessage &message);
    bool Sync();
    // Records that the user has seen the message, durably; nothing when it is recorded already.
    bool Acknowledge(int index);
    // Writes the file anew from what the store holds (above). False, with ErrorString(), when it
    // failed: the store then goes on in the old file.
    bool Compact();
    qint64 FileSize() const { return m_size; }

    // The steps of a rewrite, for tests that stop it at each one: a probe that returns false
    // before Renamed fails the rewrite there, as a failed write would.
    enum CompactionStep { Created, HalfWritten, Written, Synced, Renamed };
    void SetCompactionProbe(std::function<bool(CompactionStep)> probe)
    {
        m_probe = std::move(probe);
    }

private:
    static constexpr size_t IdLength = 20 + 1 + 32;

    struct Entry
    {
        std::array<char, IdLength> id;
        bool acknowledged = false;
        quint32 length = 0;
        qint64 offset = 0; // of the record's bytes in the file
    };

    bool Load(bool repair);
    bool Repair();
    bool KeepAside();
    bool WriteRecords(const std::string &records);
    // Where the message with the id is, or would go.
    std::vector<Entry>::iterator Place(std::string_view id);
    std::vector<Entry>::const_iterator Find(std::string_view id) const;
    bool Probe(CompactionStep step) const { return !m_probe || m_probe(step); }

    QString m_path;
    int m_fd = -1;
    int m_version = 1;
    qint64 m_size = 0; // the end of the last good record
    std::vector<Entry> m_entries;
    int m_unacknowledged = 0;
    QString m_error;
    QString m_repairs;
    std::vector<Span> m_damage;
    QString m_damagedCopy;
    bool m_notAStore = false;
    std::function<bool(CompactionStep)> m_probe;
};

// The CRC-32 (as zlib computes it) of the bytes, continuing from crc.
quint32 MessageStoreCrc(const char *data, size_t size, quint32 crc = 0);

// Makes the folder and the folders above it that are missing, each with mode 0700, and gives the
// folder itself mode 0700. False, with the reason in error, when it is not a folder of the user's.
bool MakePrivateFolder(const QString &path, QString *error = nullptr);
