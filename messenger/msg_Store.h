// Every message the messenger has received, and which of them the user has acknowledged, kept in
// one file that only ever grows: $XDG_DATA_HOME/Velumo/messages.log (folder mode 0700, file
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
// the bytes of the record, in 8 lower-case hex digits. A record that is cut short or does not
// match its CRC ends the file: a crash can only tear the last one, and it is cut off the next time
// the store is opened.
//
// Only an index stays in memory (id, where the record is, acknowledged or not); a message is read
// from the file when it is shown. Records are kept in the order of their ids.
#pragma once

#include "Inbox.h"

#include <QString>
#include <string>
#include <vector>

class TMessageStore
{
public:
    enum OpenMode {
        ReadWrite, // the messenger's own: locked, the torn end repaired, appended to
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
    // holds it). A damaged end is cut off, a file that is no store is kept aside as
    // messages.log.unreadable for a new store, and Repairs() says what was done.
    bool Open(OpenMode mode = ReadWrite);
    QString ErrorString() const { return m_error; }
    QString Repairs() const { return m_repairs; }
    QString Path() const { return m_path; }

    int Count() const { return int(m_entries.size()); }
    const std::string &Id(int index) const { return m_entries.at(size_t(index)).id; }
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

private:
    struct Entry
    {
        std::string id;
        qint64 offset = 0; // of the record's bytes in the file
        quint32 length = 0;
        bool acknowledged = false;
    };

    bool Load(bool repair);
    bool AppendRecord(char kind, const std::string &id, const std::string &payload);
    std::vector<Entry>::const_iterator Find(const std::string &id) const;

    QString m_path;
    int m_fd = -1;
    qint64 m_size = 0; // the end of the last good record
    std::vector<Entry> m_entries;
    int m_unacknowledged = 0;
    QString m_error;
    QString m_repairs;
    bool m_notAStore = false;
};

// The CRC-32 (as zlib computes it) of the bytes, continuing from crc.
quint32 MessageStoreCrc(const char *data, size_t size, quint32 crc = 0);

// Makes the folder and the folders above it that are missing, each with mode 0700, and gives the
// folder itself mode 0700. False, with the reason in error, when it is not a folder of the user's.
bool MakePrivateFolder(const QString &path, QString *error = nullptr);
