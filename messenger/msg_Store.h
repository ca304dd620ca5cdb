// Every message the messenger has received, and which of them the user has acknowledged, kept in
// one file that grows by appending: $XDG_DATA_HOME/Velumo/messages.log (folder mode 0700, file
// 0600).
//
// The file starts with the line "Velumo-Messages: 2" and goes on with records, each put there by
// one write (those of one change together, in one write):
//
//   M <id> <length> <crc>\n<length bytes: the message as in an inbox file>\n
//   S <id> <length> <crc>\n<length bytes>\n   a message acknowledged before the file was last
//                                             rewritten
//   A <id> 0 <crc>\n\n                        the user has acknowledged the message <id>
//   D <id> 0 <crc>\n\n                        the message <id> is deleted
//
// <id> is the inbox file's name without ".msg" (ids sort by arrival), <length> is decimal and
// <crc> the CRC-32 of the kind, the id and the length as written (with their blanks) followed by
// the bytes of the record, in 8 lower-case hex digits.
//
// A store of the first version ("Velumo-Messages: 1", M and A records only) is read as it is, and
// appended to with M and A records; it is rewritten as version 2 before the first record of
// another kind goes in. The first version cuts a file at the first record it does not know, but a
// file that does not start with its own first line it keeps aside whole, as unreadable; so does
// this version with a store of a later one.
//
// Damage costs the damaged records alone. A record that does not check out (cut short, or not
// matching its CRC) is skipped, and reading goes on from the next place further on where a record
// checks out. Before the store changes, the bytes skipped are kept aside in
// messages.log.damaged-<time> (0600) beside it, synced:
//
//   Velumo-Damaged-Messages: 1\n
//   <offset> <length>\n<length bytes of the store, from that offset>\n    for each damaged place
//
// Then a torn end (a crash during a write) is cut off, and damage further in is rewritten away.
//
// Deleted messages and acknowledgements stay in the file until it is rewritten (compacted) with
// nothing but a record for each message held (M, or S once acknowledged). That happens when it
// pays: when the bytes a rewrite drops are at least 64 KiB and at least as many as it keeps, so
// that rewriting never costs more than the appends that made it worthwhile. A rewrite goes to
// messages.log.new, locked by the messenger that holds the store, synced, and renamed over the
// store, so that the file is always the old one or the new one, whole.
//
// The store is bounded, so that nothing that sends messages can fill the disk:
//   - another local user (a message whose localUid is set) may leave at most MaxPerLocalUser
//     unacknowledged messages, of at most MaxBytesPerLocalUser together (as the records hold
//     them); more are refused, until the user has acknowledged some;
//   - the whole store keeps at most MaxMessages messages, of at most MaxBytes together. A
//     message that would go beyond makes room: the oldest acknowledged messages are deleted
//     first, and when none is left, the oldest unacknowledged ones; down to 99 % of the bounds
//     with the new message, so that this happens once for many messages.
// TakeNotices() says what the bounds cost, once for all that happened since it was last asked.
//
// Only an index stays in memory, 32 bytes a message (its id as a number, where its record is,
// acknowledged or not), and whose each unacknowledged message of another local user is; a
// message is read from the file when it is shown. Records are kept in the order of their ids.
#pragma once

#include "Inbox.h"

#include <QString>
#include <QStringList>
#include <array>
#include <compare>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A message's id as the store's index holds it. An id is 20 decimal digits (the moment it came,
// in nanoseconds), '-' and 32 lower-case hex digits; its key holds the first digit, the other 19
// as a number, and the hex digits as two numbers, and keys sort as their ids do.
struct TMessageKey
{
    quint8 top = 0;
    quint64 time = 0;
    quint64 high = 0;
    quint64 low = 0;
    auto operator<=>(const TMessageKey &) const = default;
    // The key of id, when it is a message id.
    static bool Parse(std::string_view id, TMessageKey &key);
    std::string Text() const;
};

class TMessageStore
{
public:
    enum OpenMode {
        ReadWrite, // the messenger's own: locked, damage kept aside and repaired, appended to
        ReadOnly,  // a look at the store of a messenger that may be running
    };

    // The bounds (above): 100,000 ordinary messages take some 25 MB.
    static constexpr int MaxPerLocalUser = 100;
    static constexpr qint64 MaxBytesPerLocalUser = 1024 * 1024;
    static constexpr int MaxMessages = 200000;
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;
    struct Bounds
    {
        int perLocalUser = MaxPerLocalUser;
        qint64 bytesPerLocalUser = MaxBytesPerLocalUser;
        int messages = MaxMessages;
        qint64 bytes = MaxBytes;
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
    // Where the message with the id stands, or would stand: the index of the first message whose
    // id does not sort before it (Count() when there is none).
    int PlaceOf(const std::string &id) const;
    // The id under which the message with this id is held now: its own, or that of the message
    // that took its place (Replace), in this run, however many times over. The id itself when the
    // store holds neither.
    std::string Latest(const std::string &id) const;
    bool Read(int index, InboxMessage &message) const;
    // Hands look the index and the bytes of each message at the indices given (all when there
    // are none), as an inbox file holds them (InboxParse reads them), in the order of the file,
    // which is read in large pieces: a look through thousands of messages costs a few reads. The
    // bytes are valid until look returns. False when the file could not be read.
    bool ReadRaw(const std::vector<int> &indices,
                 const std::function<void(int index, std::string_view bytes)> &look) const;

    bool IsAcknowledged(int index) const { return m_entries.at(size_t(index)).Acknowledged(); }
    int UnacknowledgedCount() const { return m_unacknowledged; }
    int AcknowledgedCount() const { return Count() - m_unacknowledged; }
    // The first unacknowledged message after index (-1: from the start); -1 when there is none.
    int NextUnacknowledged(int after = -1) const;

    enum Outcome {
        Added,
        Held,    // the store holds a message of that id already
        Refused, // another local user's, beyond what that user may leave (above)
        Failed,  // ErrorString() says why; the file is as it was
    };
    // Appends a message, in one write with the deletions that make room for it when the store is
    // full. Sync makes it durable.
    Outcome Put(const std::string &id, const InboxMessage &message);
    bool Add(const std::string &id, const InboxMessage &message)
    {
        return Put(id, message) == Added;
    }
    // Appends a message that takes the place of the one at index (the parts of one long message
    // joined, msg_Parts.h): its record and the other's deletion in one write, in that order, so
    // that a write cut short leaves the other message, or both. Within the bounds as Put, the
    // other message's share of them given back first. Added, unacknowledged; any other outcome
    // leaves the message at index as it was.
    Outcome Replace(int index, const std::string &id, const InboxMessage &message);
    bool Sync();
    // Records that the user has seen the message, durably; nothing when it is recorded already.
    bool Acknowledge(int index);
    // Every message acknowledged, in one write, durably.
    bool AcknowledgeAll();
    // Deletes the message, durably; the messages after it move up by one.
    bool Delete(int index);
    // Deletes every acknowledged message, in one write, durably: how many, or -1 when that failed.
    int DeleteAcknowledged();
    // Deletes the messages with the ids that it holds, in one write, durably: how many, or -1
    // when that failed.
    int DeleteIds(const std::vector<std::string> &ids);
    // Writes the file anew from what the store holds (above), which is done by itself when it
    // pays. False, with ErrorString(), when it failed: the store then goes on in the old file.
    bool Compact();
    // The size of the file, and the bytes of it a rewrite would drop.
    qint64 FileSize() const { return m_size; }
    qint64 DeadBytes() const { return m_size - m_liveBytes; }
    int Version() const { return m_version; }

    // What changed in what the store holds, told to the observer once it is done.
    struct Change
    {
        enum Kind {
            Added,        // the message at index came
            Acknowledged, // the message at index was acknowledged; every message when index is -1
            Removed,      // the messages at the indices removed (as they were before, in order)
        };
        Kind kind = Added;
        int index = -1;
        std::vector<int> removed;
    };
    // The one who shows the messages (the list): told of every change once it is made, and
    // reading the store then, but never changing it. An empty function tells nobody.
    void SetObserver(std::function<void(const Change &)> observer)
    {
        m_observer = std::move(observer);
    }

    // What the bounds made the store refuse or delete since the last call: a line for the
    // messages of other local users refused, one for the messages deleted to make room.
    QStringList TakeNotices();
    // Called after each change to which messages the store holds or has acknowledged: a message
    // added, acknowledged or deleted (the count of new ones that the status icon shows).
    void SetChangeObserver(std::function<void()> observer)
    {
        m_changeObserver = std::move(observer);
    }

    // Other bounds than the store's own, for tests.
    void SetBounds(const Bounds &bounds) { m_bounds = bounds; }

    // The steps of a rewrite, for tests that stop it at each one: a probe that returns false
    // before Renamed fails the rewrite there, as a failed write would.
    enum CompactionStep { Created, HalfWritten, Written, Synced, Renamed };
    void SetCompactionProbe(std::function<bool(CompactionStep)> probe)
    {
        m_probe = std::move(probe);
    }

private:
    static constexpr size_t MaxSuccessors = 1024;
    static constexpr quint32 NoUser = 0xffffffffu;

    // What the index holds of a message, in 32 bytes: its id as a key, where its record's bytes
    // are in the file and how many, and whether it is acknowledged.
    class Entry
    {
    public:
        static constexpr int OffsetBits = 35; // a file of up to 32 GiB
        static constexpr int LengthBits = 23; // records of up to 8 MiB
        Entry() = default;
        Entry(const TMessageKey &key, qint64 offset, quint32 length, bool acknowledged);
        TMessageKey Key() const { return {quint8(m_bits >> TopAt & 0xf), m_time, m_high, m_low}; }
        qint64 Offset() const { return qint64(m_bits & OffsetMask); }
        void SetOffset(qint64 offset)
        {
            m_bits = (m_bits & ~OffsetMask) | (quint64(offset) & OffsetMask);
        }
        quint32 Length() const { return quint32(m_bits >> LengthAt & LengthMask); }
        bool Acknowledged() const { return m_bits >> AcknowledgedAt & 1; }
        void SetAcknowledged(bool on) { Set(AcknowledgedAt, on); }
        // While the file is read, and while a change that deletes is made.
        bool Deleted() const { return m_bits >> DeletedAt & 1; }
        void SetDeleted(bool on) { Set(DeletedAt, on); }

    private:
        static constexpr int LengthAt = OffsetBits;
        static constexpr int TopAt = LengthAt + LengthBits;
        static constexpr int AcknowledgedAt = TopAt + 4;
        static constexpr int DeletedAt = AcknowledgedAt + 1;
        static constexpr quint64 OffsetMask = (quint64(1) << OffsetBits) - 1;
        static constexpr quint64 LengthMask = (quint64(1) << LengthBits) - 1;
        void Set(int at, bool on) { m_bits = (m_bits & ~(quint64(1) << at)) | quint64(on) << at; }

        quint64 m_time = 0;
        quint64 m_high = 0;
        quint64 m_low = 0;
        quint64 m_bits = 0;
    };
    static constexpr qint64 MaxFileSize = qint64(1) << Entry::OffsetBits;
    struct Tally
    {
        int count = 0;
        qint64 bytes = 0;
    };
    struct Refusal
    {
        std::string name;
        int count = 0;
    };

    // Opens the file (made when missing, read-write) and, read-write, locks it: the store's own
    // file, not one a rewrite has just replaced.
    bool OpenLocked(OpenMode mode);
    // After a file that Load could not read: one that is no store is kept aside, read-write, and
    // a new store begun; false otherwise.
    bool BeginAfterUnreadable(OpenMode mode);
    // Reads the file into the index, step by step; with repair, keeps the damage aside and
    // repairs it (above).
    bool Load(bool repair);
    struct Loading;
    // A store with nothing but its first line, or a part of it (a new file, or one whose first
    // line was being written when the messenger stopped); with repair, the line written whole.
    bool BeginAnew(bool repair);
    // The first line: the version, which must be one this reads; a damaged line is damage, and
    // reading goes on at the first record after it.
    bool ReadFirstLine(Loading &file);
    // The records from where the file is read to its end, into the index.
    void ReadRecords(Loading &file);
    // The good records of one piece of a large file, read by a thread of its own.
    struct Walk;
    // A large file read in pieces side by side, taken in for as long as the pieces join up with
    // what was read before them; the rest (after damage) is left to ReadRecords.
    void ReadPieces(Loading &file);
    // The records of a piece that ends at to, from where those before it end: false when they
    // do not join up there, or end in damage.
    bool TakeInWalk(Loading &file, const Walk &walk, qint64 to);
    // Past a record that does not check out: to the next place where one does, the bytes
    // skipped noted as damage.
    void Resynchronise(Loading &file);
    // A record's change to the index: a message (of the other local user uid, or NoUser), its
    // acknowledgement, its deletion.
    void TakeIn(Loading &file, char kind, const Entry &entry, quint32 uid);
    // What the index holds, counted, and the end of the last good record.
    void CountIndex(qint64 fileSize);
    qint64 DamagedBytes() const;
    // Keeps the damage aside, cuts off a torn end and rewrites the file without damage further
    // in.
    bool Repair();
    bool KeepAside();
    // Damage at the end of the file is cut off (cut says so).
    bool CutTornEnd(bool &cut);
    bool WriteRecords(const std::string &records);
    bool Upgrade();
    void CompactIfItPays();
    void Forget(size_t index);
    // The other local user whose unacknowledged message it is, NoUser for any other message.
    quint32 LocalUidOf(const Entry &entry) const;
    // Counts the message in (sign +1) or out (-1) of its user's tally, while it is unacknowledged;
    // counted out, it is no user's any more.
    void CountIn(const Entry &entry, int sign);
    // Puts the message, in the place of the one at replaced unless that is -1.
    Outcome PutInPlaceOf(int replaced, const std::string &id, const InboxMessage &message);
    // Deletions that bring the store, were it to hold count messages of size bytes, within its
    // bounds, for the same write as what makes it so.
    bool MakeRoom(int count, qint64 size, std::string &deletions);
    // Where the message with the key is, or would go.
    std::vector<Entry>::iterator Place(const TMessageKey &key);
    std::vector<Entry>::const_iterator Find(const TMessageKey &key) const;
    // The same, looked for outwards from the index near: a record that is not a new message's is
    // mostly about one that came shortly before it, or about the message after the one that the
    // record before it was about (the records of one change follow the index).
    std::vector<Entry>::iterator PlaceNear(const TMessageKey &key, size_t near);
    bool Probe(CompactionStep step) const { return !m_probe || m_probe(step); }
    void Tell(Change::Kind kind, int index, std::vector<int> removed = {}) const;
    // Deletes the messages marked deleted, in one write, durably: how many, or -1 (and none
    // marked any more).
    int DeleteMarked();

    QString m_path;
    int m_fd = -1;
    int m_version = 2;
    qint64 m_size = 0;      // the end of the last good record
    qint64 m_liveBytes = 0; // what a rewrite would keep, the first line included
    std::vector<Entry> m_entries;
    int m_unacknowledged = 0;
    Bounds m_bounds;
    // The unacknowledged messages of other local users: whose each is, and what each user has.
    std::map<TMessageKey, quint32> m_localUids;
    std::unordered_map<quint32, Tally> m_tallies;
    std::map<quint32, Refusal> m_refusals;
    // Which message took the place of which (Replace), for those who hold an id of the one
    // replaced; bounded, as a flood of parts may replace message after message.
    std::unordered_map<std::string, std::string> m_successors;
    int m_evictedAcknowledged = 0;
    int m_evictedUnacknowledged = 0;
    QString m_error;
    QString m_repairs;
    std::vector<Span> m_damage;
    QString m_damagedCopy;
    bool m_notAStore = false;
    std::function<bool(CompactionStep)> m_probe;
    std::function<void(const Change &)> m_observer;
    std::function<void()> m_changeObserver;
};

// The CRC-32 (as zlib computes it) of the bytes, continuing from crc.
quint32 MessageStoreCrc(const char *data, size_t size, quint32 crc = 0);

// Makes the folder and the folders above it that are missing, each with mode 0700, and gives the
// folder itself mode 0700. False, with the reason in error, when it is not a folder of the user's.
bool MakePrivateFolder(const QString &path, QString *error = nullptr);
