// The store of messages on its own, without a display: real files, damaged as disks and crashes
// damage them, and real processes killed while they rewrite it.
#include "ReceivingSupport.h"
#include "msg_Store.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A record of a store file, as someone who knows the format finds it: its kind, the message's
// number (from its id) and where it lies.
struct FileRecord
{
    char kind = 0;
    int message = -1;
    qint64 start = 0;
    qint64 end = 0;
};

// The records of an undamaged store file, in order; the magic line comes first, as kind '-'.
QList<FileRecord> recordsOf(const QByteArray &bytes)
{
    QList<FileRecord> records;
    qint64 at = bytes.indexOf('\n') + 1;
    records.append({'-', -1, 0, at});
    while (at < bytes.size()) {
        const qint64 newline = bytes.indexOf('\n', at);
        const QList<QByteArray> fields = bytes.mid(at, newline - at).split(' ');
        if (newline < 0 || fields.size() != 4)
            break;
        const qint64 end = newline + 1 + fields[2].toLongLong() + 1;
        records.append({fields[0][0], int(fields[1].mid(21).toInt(nullptr, 16)), at, end});
        at = end;
    }
    return records;
}

// A record as the store writes it.
QByteArray recordBytes(char kind, const std::string &id, const QByteArray &payload = {})
{
    const QByteArray start = QByteArray(1, kind) + ' ' + QByteArray::fromStdString(id) + ' ' +
                             QByteArray::number(payload.size());
    const quint32 crc = MessageStoreCrc(payload.constData(), size_t(payload.size()),
                                        MessageStoreCrc(start.constData(), size_t(start.size())));
    return start + ' ' + QByteArray::number(crc, 16).rightJustified(8, '0') + '\n' + payload + '\n';
}

// The damaged places a file of damaged bytes holds: offset and bytes. False when it is not one.
bool readKeptAside(const QByteArray &copy, QList<QPair<qint64, QByteArray>> &places)
{
    const QByteArray magic = "Velumo-Damaged-Messages: 1\n";
    if (!copy.startsWith(magic))
        return false;
    qint64 at = magic.size();
    while (at < copy.size()) {
        const qint64 newline = copy.indexOf('\n', at);
        const QList<QByteArray> fields = copy.mid(at, newline - at).split(' ');
        if (newline < 0 || fields.size() != 2)
            return false;
        const qint64 length = fields[1].toLongLong();
        if (newline + 1 + length + 1 > copy.size() || copy[newline + 1 + length] != '\n')
            return false;
        places.append({fields[0].toLongLong(), copy.mid(newline + 1, length)});
        at = newline + 1 + length + 1;
    }
    return true;
}

// What a list that follows a store through its observer knows of it: the ids in order, and
// which are acknowledged.
class Mirror
{
public:
    explicit Mirror(TMessageStore &store) : m_store(store)
    {
        for (int i = 0; i < store.Count(); ++i)
            m_messages.emplace_back(store.Id(i), store.IsAcknowledged(i));
        store.SetObserver([this](const TMessageStore::Change &change) { Take(change); });
    }
    ~Mirror() { m_store.SetObserver({}); }

    // Whether it knows what the store holds.
    bool Matches() const
    {
        if (int(m_messages.size()) != m_store.Count())
            return false;
        for (int i = 0; i < m_store.Count(); ++i) {
            if (m_messages[size_t(i)] != std::pair(m_store.Id(i), m_store.IsAcknowledged(i)))
                return false;
        }
        return true;
    }
    int changes = 0;

private:
    void Take(const TMessageStore::Change &change)
    {
        ++changes;
        switch (change.kind) {
        case TMessageStore::Change::Added:
            m_messages.emplace(m_messages.begin() + change.index, m_store.Id(change.index), false);
            break;
        case TMessageStore::Change::Acknowledged:
            for (size_t i = 0; i < m_messages.size(); ++i) {
                if (change.index < 0 || int(i) == change.index)
                    m_messages[i].second = true;
            }
            break;
        case TMessageStore::Change::Removed:
            QVERIFY(std::is_sorted(change.removed.cbegin(), change.removed.cend()));
            for (auto at = change.removed.crbegin(); at != change.removed.crend(); ++at)
                m_messages.erase(m_messages.begin() + *at);
            break;
        }
    }

    TMessageStore &m_store;
    std::vector<std::pair<std::string, bool>> m_messages;
};

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root;
    QString folder;
    QString storePath;

    static InboxMessage messageFor(int n)
    {
        return MakeMessage("user" + std::to_string(n), "PC" + std::to_string(n),
                           "text " + std::to_string(n));
    }

    // A store of count messages, written as a messenger writes them: message n is acknowledged
    // when n is a multiple of 3, right after it comes or once all have come.
    void makeStore(int count, bool acknowledgeAtTheEnd = false)
    {
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        for (int n = 0; n < count; ++n) {
            QVERIFY(store.Add(idFor(n), messageFor(n)));
            if (n % 3 == 0 && !acknowledgeAtTheEnd)
                QVERIFY(store.Acknowledge(store.IndexOf(idFor(n))));
        }
        for (int n = 0; n < count && acknowledgeAtTheEnd; n += 3)
            QVERIFY(store.Acknowledge(store.IndexOf(idFor(n))));
    }

    QStringList damagedCopies() const
    {
        return QDir(folder).entryList({QStringLiteral("messages.log.damaged-*")}, QDir::Files);
    }

    // Every message of 0 to count - 1 not in lost is in the store, acknowledged when it was and
    // its acknowledgement is not in unacknowledged, and reads back whole.
    static void verifyMessages(const TMessageStore &store, int count, const QSet<int> &lost,
                               const QSet<int> &unacknowledged)
    {
        QCOMPARE(store.Count(), count - int(lost.size()));
        for (int n = 0; n < count; ++n) {
            const int index = store.IndexOf(idFor(n));
            QCOMPARE(index >= 0, !lost.contains(n));
            if (index < 0)
                continue;
            QCOMPARE(store.IsAcknowledged(index), n % 3 == 0 && !unacknowledged.contains(n));
            InboxMessage message;
            QVERIFY(store.Read(index, message));
            QCOMPARE(message.text, "text " + std::to_string(n));
        }
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        folder = root->filePath("data/Velumo");
        storePath = folder + "/messages.log";
    }

    void cleanup() { root.reset(); }

    // --- What it keeps --------------------------------------------------------------------------

    void storeKeepsEverything_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("a few") << 3;
        QTest::newRow("thousands") << 5000;
    }

    void storeKeepsEverything()
    {
        QFETCH(int, count);
        {
            TMessageStore first(storePath);
            QVERIFY(first.Open());
            // Added out of order: the store keeps them in the order of their ids.
            for (int i = count - 1; i >= 0; --i) {
                QVERIFY(
                    first.Add(idFor(i), MakeMessage("user" + std::to_string(i), "PC",
                                                    "line one\nline two " + std::to_string(i))));
            }
            QVERIFY(!first.Add(idFor(0), MakeMessage("again", "PC", "the same id")));
            QVERIFY(first.Sync());
            QVERIFY(first.Acknowledge(1));
            QVERIFY(first.Acknowledge(1));
        }
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(storePath), mode_t(0600));

        TMessageStore second(storePath);
        QVERIFY(second.Open());
        QVERIFY(second.Repairs().isEmpty());
        QCOMPARE(second.Count(), count);
        QCOMPARE(second.UnacknowledgedCount(), count - 1);
        QCOMPARE(second.NextUnacknowledged(), 0);
        QCOMPARE(second.NextUnacknowledged(0), 2);
        for (int i : {0, 1, count - 1}) {
            QCOMPARE(second.Id(i), idFor(i));
            InboxMessage message;
            QVERIFY(second.Read(i, message));
            QCOMPARE(message.sender, "user" + std::to_string(i));
            QCOMPARE(message.text, "line one\nline two " + std::to_string(i));
        }
        QVERIFY(second.IsAcknowledged(1));
        QVERIFY(!second.IsAcknowledged(0));
    }

    // The index holds ids as numbers: ids at the edges of what an id can be go in, sort as their
    // texts do and come back as written, also once the store is read again; what is no id is
    // refused and found nowhere.
    void idsAtTheEdges()
    {
        std::vector<std::string> ids = {
            "99999999999999999999-fffffffffffffffffffffffffffffffe",
            "00000000000000000000-00000000000000000000000000000000",
            "18446744073709551616-0000000000000000000000000000000f",
            "09223372036854775807-0123456789abcdef0123456789abcdef",
            "00000000000000000001-ffffffffffffffffffffffffffffffff",
            "99999999999999999999-ffffffffffffffffffffffffffffffff",
            "18446744073709551615-00000000000000010000000000000000",
            "09223372036854775808-fedcba9876543210fedcba9876543210",
            "10000000000000000000-00000000000000000000000000000000",
            "09999999999999999999-ffffffffffffffffffffffffffffffff",
        };
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            for (size_t i = 0; i < ids.size(); ++i)
                QCOMPARE(store.Put(ids[i], messageFor(int(i))), TMessageStore::Added);
            for (const char *notAnId : {
                     "0000000000000000000-00000000000000000000000000000000",   // 19 digits
                     "000000000000000000000-00000000000000000000000000000000", // 21
                     "0000000000000000000a-00000000000000000000000000000000",
                     "00000000000000000000_00000000000000000000000000000000",
                     "00000000000000000000-0000000000000000000000000000000A",
                     "00000000000000000000-000000000000000g0000000000000000",
                     "00000000000000000000-0000000000000000000000000000000",
                     "00000000000000000000-00000000000000000000000000000000 ",
                     "/0000000000000000000-00000000000000000000000000000000",
                     ":0000000000000000000-00000000000000000000000000000000",
                     "00000000000000000000-0000000000000000000000000000000\x80",
                     "",
                 }) {
                QCOMPARE(store.Put(notAnId, messageFor(0)), TMessageStore::Failed);
                QCOMPARE(store.IndexOf(notAnId), -1);
            }
        }
        std::vector<std::string> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QVERIFY(store.Repairs().isEmpty());
        QCOMPARE(store.Count(), int(ids.size()));
        for (size_t i = 0; i < sorted.size(); ++i) {
            QCOMPARE(store.Id(int(i)), sorted[i]);
            QCOMPARE(store.IndexOf(sorted[i]), int(i));
            QCOMPARE(store.PlaceOf(sorted[i]), int(i));
            InboxMessage message;
            QVERIFY(store.Read(int(i), message));
            const auto written =
                size_t(std::find(ids.cbegin(), ids.cend(), sorted[i]) - ids.cbegin());
            QCOMPARE(message.text, messageFor(int(written)).text);
        }
        QCOMPARE(store.PlaceOf("09223372036854775807-0123456789abcdef0123456789abcdf0"), 3);
        QCOMPARE(store.Put(sorted[3], messageFor(99)), TMessageStore::Held);
    }

    // Records carry the CRC-32 that zlib and every other tool compute, so that the file can be
    // checked by hand.
    void storeCrc_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("crc");
        QTest::newRow("nothing") << QByteArray() << 0u;
        QTest::newRow("one byte") << QByteArray("a") << 0xe8b7be43u;
        QTest::newRow("check value") << QByteArray("123456789") << 0xcbf43926u;
        QTest::newRow("sentence") << QByteArray("The quick brown fox jumps over the lazy dog")
                                  << 0x414fa339u;
        QTest::newRow("a mebibyte of zeros") << QByteArray(1 << 20, '\0') << 0xa738ea1cu;
    }

    void storeCrc()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, crc);
        QCOMPARE(MessageStoreCrc(bytes.constData(), size_t(bytes.size())), crc);
        // In pieces of any size, continued.
        for (qsizetype cut = 0; cut <= std::min<qsizetype>(bytes.size(), 17); ++cut) {
            const quint32 first = MessageStoreCrc(bytes.constData(), size_t(cut));
            QCOMPARE(MessageStoreCrc(bytes.constData() + cut, size_t(bytes.size() - cut), first),
                     crc);
        }
    }

    // However the bytes lie and however many there are, the CRC is the one a bit at a time
    // gives: the long runs that the processor folds, and the bytes before and after them.
    void storeCrcOfAnyLength()
    {
        const auto bitByBit = [](const QByteArray &bytes, quint32 crc) {
            crc = ~crc;
            for (const char c : bytes) {
                crc ^= quint8(c);
                for (int bit = 0; bit < 8; ++bit)
                    crc = crc & 1 ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
            }
            return ~crc;
        };
        QByteArray noise(2100, '\0');
        quint32 state = 12345;
        for (char &c : noise) {
            state = state * 1103515245u + 12345u;
            c = char(state >> 23);
        }
        for (qsizetype start = 0; start < 16; ++start) {
            for (const qsizetype size :
                 {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 200, 255, 1000, 2047}) {
                const QByteArray bytes = noise.mid(start, size);
                QCOMPARE(MessageStoreCrc(noise.constData() + start, size_t(size)),
                         bitByBit(bytes, 0));
                QCOMPARE(MessageStoreCrc(noise.constData() + start, size_t(size), 0x1234abcdu),
                         bitByBit(bytes, 0x1234abcdu));
            }
        }
    }

    // One messenger at a time writes the store; anybody may look.
    void storeIsLocked()
    {
        TMessageStore first(storePath);
        QVERIFY(first.Open());
        QVERIFY(first.Add(idFor(1), MakeMessage("alice", "PC1", "hello")));
        TMessageStore second(storePath);
        QVERIFY(!second.Open());
        QVERIFY(second.ErrorString().contains("in use"));
        TMessageStore look(storePath);
        QVERIFY(look.Open(TMessageStore::ReadOnly));
        QCOMPARE(look.Count(), 1);
    }

    // --- Damage ---------------------------------------------------------------------------------

    // After a crash the last record may be torn: it is skipped and cut off, and the store goes on
    // from the last good record.
    void tornEnd_data()
    {
        QTest::addColumn<bool>("acknowledged"); // an acknowledgement is the last record
        QTest::addColumn<int>("cut");           // bytes cut off the end
        QTest::addColumn<bool>("changed");      // a byte of the last record changed
        QTest::addColumn<QByteArray>("tail");   // bytes put at the end
        QTest::addColumn<int>("kept");          // messages that remain
        QTest::addColumn<bool>("stillAcknowledged");
        const QByteArray id = QByteArray::fromStdString(idFor(9));
        QTest::newRow("acknowledgement cut") << true << 3 << false << QByteArray() << 3 << false;
        QTest::newRow("its last line feed") << true << 1 << false << QByteArray() << 3 << false;
        QTest::newRow("message cut") << false << 20 << false << QByteArray() << 2 << false;
        QTest::newRow("message changed") << false << 0 << true << QByteArray() << 2 << false;
        QTest::newRow("zeros after it")
            << true << 0 << false << QByteArray(4096, '\0') << 3 << true;
        QTest::newRow("half a header") << true << 0 << false << QByteArray("M 017979") << 3 << true;
        QTest::newRow("header only") << true << 0 << false << "M " + id + " 40 0badf00d\n"
                                     << 3 << true;
        QTest::newRow("impossible length")
            << true << 0 << false << "M " + id + " 99999999 00000000\n"
            << 3 << true;
    }

    void tornEnd()
    {
        QFETCH(bool, acknowledged);
        QFETCH(int, cut);
        QFETCH(bool, changed);
        QFETCH(QByteArray, tail);
        QFETCH(int, kept);
        QFETCH(bool, stillAcknowledged);
        {
            TMessageStore first(storePath);
            QVERIFY(first.Open());
            QVERIFY(first.Add(idFor(1), MakeMessage("alice", "PC1", "one")));
            QVERIFY(first.Add(idFor(2), MakeMessage("bob", "PC2", "two")));
            QVERIFY(first.Add(idFor(3), MakeMessage("carol", "PC3", "three")));
            if (acknowledged)
                QVERIFY(first.Acknowledge(0));
        }
        QFile file(storePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        bytes.chop(cut);
        if (changed)
            bytes[bytes.size() - 3] = 'X';
        QVERIFY(WriteFile(storePath, bytes + tail));

        {
            TMessageStore repaired(storePath);
            QVERIFY2(repaired.Open(), qPrintable(repaired.ErrorString()));
            QVERIFY(!repaired.Repairs().isEmpty());
            QCOMPARE(repaired.Count(), kept);
            QCOMPARE(repaired.IsAcknowledged(0), stillAcknowledged);
            InboxMessage message;
            QVERIFY(repaired.Read(kept - 1, message));
            QCOMPARE(message.text, kept == 3 ? std::string("three") : std::string("two"));
            // What is written after the repair follows the last good record.
            QVERIFY(repaired.Add(idFor(7), MakeMessage("dave", "PC4", "after the crash")));
            QVERIFY(repaired.Acknowledge(1));
        }
        TMessageStore again(storePath);
        QVERIFY(again.Open());
        QVERIFY2(again.Repairs().isEmpty(), qPrintable(again.Repairs()));
        QCOMPARE(again.Count(), kept + 1);
        InboxMessage message;
        QVERIFY(again.Read(kept, message));
        QCOMPARE(message.text, std::string("after the crash"));
        QVERIFY(again.IsAcknowledged(1));
        QCOMPARE(again.IsAcknowledged(0), stillAcknowledged);
    }

    // Damage anywhere in a store of 100 messages costs the records it touches and nothing else:
    // every other message stays, with its acknowledgement, the damaged bytes are kept aside before
    // the store changes, and the store is whole again after.
    void damage_data()
    {
        QTest::addColumn<QString>("damage");   // flip (a bit of each byte), zero, cut, insert
        QTest::addColumn<QString>("place");    // M<n> or A<n>: the record of message n; magic; end
        QTest::addColumn<int>("at");           // where in it (from its end when negative)
        QTest::addColumn<QByteArray>("bytes"); // as many bytes as this, or these bytes put in
        QTest::addColumn<int>("kept");

        const QByteArray one(1, '\0');
        QTest::newRow("flipped byte in record 10 of 100") << "flip"
                                                          << "M9" << 120 << one << 99;
        QTest::newRow("flipped byte in a header") << "flip"
                                                  << "M40" << 3 << one << 99;
        QTest::newRow("flipped digit of a length") << "flip"
                                                   << "M60" << 56 << one << 99;
        QTest::newRow("a record's last line feed") << "flip"
                                                   << "M20" << -1 << one << 99;
        QTest::newRow("ten zero bytes in record 1") << "zero"
                                                    << "M0" << 10 << QByteArray(10, '\0') << 99;
        QTest::newRow("zeros over several records") << "zero"
                                                    << "M70" << 50 << QByteArray(400, '\0') << 97;
        QTest::newRow("a damaged acknowledgement") << "flip"
                                                   << "A30" << 10 << one << 100;
        QTest::newRow("torn last record") << "cut"
                                          << "M99" << 40 << one << 99;
        QTest::newRow("torn last acknowledgement") << "cut"
                                                   << "A99" << 10 << one << 100;
        QTest::newRow("zeros after the end") << "insert"
                                             << "end" << 0 << QByteArray(4096, '\0') << 100;
        QTest::newRow("garbage between records")
            << "insert"
            << "M51" << 0
            << "\nM 1797\nA " + QByteArray::fromStdString(idFor(3)) + " 0 00000000\n\n" +
                   QByteArray(2, '\0') + "\x01 rubbish\n\nS "
            << 100;
        QTest::newRow("damaged magic line") << "flip"
                                            << "magic" << 3 << one << 100;
    }

    void damage()
    {
        QFETCH(QString, damage);
        QFETCH(QString, place);
        QFETCH(int, at);
        QFETCH(QByteArray, bytes);
        QFETCH(int, kept);
        constexpr int count = 100;
        makeStore(count);
        const QByteArray original = ReadFile(storePath);
        const QList<FileRecord> records = recordsOf(original);
        const auto where = std::find_if(records.cbegin(), records.cend(), [&](const FileRecord &r) {
            return place == "magic"
                       ? r.kind == '-'
                       : QString(QChar::fromLatin1(r.kind)) + QString::number(r.message) == place;
        });
        QVERIFY(place == "end" || where != records.cend());
        const qint64 start = place == "end" ? original.size() : where->start;
        const qint64 offset = at >= 0 ? start + at : where->end + at;

        // The damaged file, and the range of it that was changed.
        QByteArray damaged = original;
        qint64 from = offset, to = offset + bytes.size();
        if (damage == "flip") {
            for (qint64 i = from; i < to; ++i)
                damaged[i] = char(damaged[i] ^ 0x04);
        } else if (damage == "zero") {
            damaged.replace(from, bytes.size(), QByteArray(bytes.size(), '\0'));
        } else if (damage == "cut") {
            damaged.truncate(offset);
            to = damaged.size();
        } else {
            damaged.insert(offset, bytes);
        }
        QVERIFY(WriteFile(storePath, damaged));

        // What it costs: the records the change touches, which the store finds damaged as one
        // place that reaches from the first of them to the end of the last.
        QSet<int> lost, unacknowledged;
        qint64 spanStart = from, spanEnd = to;
        for (const FileRecord &record : records) {
            const qint64 shift = damage == "insert" && record.start >= offset ? bytes.size() : 0;
            const qint64 recordStart = record.start + shift, recordEnd = record.end + shift;
            const bool touched = damage == "insert" ? false
                                 : damage == "cut"  ? recordEnd > offset
                                                    : recordStart < to && recordEnd > from;
            if (!touched)
                continue;
            if (record.kind == 'M')
                lost.insert(record.message);
            else if (record.kind == 'A')
                unacknowledged.insert(record.message);
            spanStart = std::min(spanStart, recordStart);
            spanEnd = std::min<qint64>(damaged.size(), std::max(spanEnd, recordEnd));
        }
        QCOMPARE(count - int(lost.size()), kept);

        {
            TMessageStore store(storePath);
            QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
            verifyMessages(store, count, lost, unacknowledged);
            // Said once, in a line.
            QVERIFY(!store.Repairs().isEmpty());
            QVERIFY(!store.Repairs().contains(u'\n'));
            QCOMPARE(store.Damage().size(), size_t(1));
            QCOMPARE(store.Damage()[0].offset, spanStart);
            QCOMPARE(store.Damage()[0].length, spanEnd - spanStart);

            // Kept aside for the user alone, byte for byte.
            QCOMPARE(damagedCopies().size(), 1);
            QCOMPARE(store.DamagedCopy(), folder + u'/' + damagedCopies()[0]);
            QVERIFY(store.Repairs().contains(store.DamagedCopy()));
            QCOMPARE(modeOf(store.DamagedCopy()), mode_t(0600));
            QList<QPair<qint64, QByteArray>> places;
            QVERIFY(readKeptAside(ReadFile(store.DamagedCopy()), places));
            QCOMPARE(places.size(), 1);
            QCOMPARE(places[0].first, spanStart);
            QCOMPARE(places[0].second, damaged.mid(spanStart, spanEnd - spanStart));

            QVERIFY(store.Add(idFor(500), messageFor(500)));
        }
        // Whole again: nothing more to repair or keep aside.
        TMessageStore again(storePath);
        QVERIFY(again.Open());
        QVERIFY2(again.Repairs().isEmpty(), qPrintable(again.Repairs()));
        QCOMPARE(damagedCopies().size(), 1);
        QVERIFY(again.Contains(idFor(500)));
        QCOMPARE(again.Count(), kept + 1);
        // The damaged bytes are out of the store (the record added takes some 200 bytes).
        QVERIFY(QFileInfo(storePath).size() <= damaged.size() - (spanEnd - spanStart) + 300);
    }

    // The damaged bytes are kept aside whole or not at all: a messenger stopped while it writes
    // the copy (here by a file size limit, whose signal ends it as a crash would) leaves no part
    // of one under a name that says it holds them, and the store as it was, so that the next
    // start keeps a whole copy.
    void keptAsideWholeOrNotAtAll()
    {
        makeStore(100);
        QByteArray damaged = ReadFile(storePath);
        const QByteArray garbage(300 * 1024, 'x');
        damaged.insert(recordsOf(damaged)[50].start, garbage); // between two records
        QVERIFY(WriteFile(storePath, damaged));

        const Run run = RunProgram(QStringLiteral("prlimit"),
                                   {QStringLiteral("--fsize=%1").arg(100 * 1024),
                                    TEST_BIN_DIR "/store_crash", storePath, QStringLiteral("99")});
        QCOMPARE(run.exitCode, -1); // stopped in the copy
        QCOMPARE(damagedCopies(), QStringList());
        QCOMPARE(ReadFile(storePath), damaged);

        TMessageStore store(storePath);
        QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
        QCOMPARE(store.Count(), 100);
        QCOMPARE(damagedCopies().size(), 1);
        QList<QPair<qint64, QByteArray>> places;
        QVERIFY(readKeptAside(ReadFile(store.DamagedCopy()), places));
        QCOMPARE(places.size(), 1);
        QVERIFY(places[0].second.contains(garbage));
    }

    // A look at a damaged store changes nothing: it skips what is damaged and keeps nothing aside.
    void lookingChangesNothing()
    {
        makeStore(10);
        QByteArray bytes = ReadFile(storePath);
        const qint64 at = recordsOf(bytes)[4].start + 80;
        bytes[at] = char(bytes[at] ^ 0x04);
        bytes += "M 17979";
        QVERIFY(WriteFile(storePath, bytes));
        TMessageStore look(storePath);
        QVERIFY(look.Open(TMessageStore::ReadOnly));
        QCOMPARE(look.Count(), 9);
        QCOMPARE(look.Damage().size(), size_t(2));
        QVERIFY(look.Repairs().contains("skipped"));
        QCOMPARE(ReadFile(storePath), bytes);
        QVERIFY(damagedCopies().isEmpty());
    }

    // Something that is not a store at all is no damaged store: it is kept aside whole.
    void notAStore_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a later version") << QByteArray("Velumo-Messages: 7\nM whatever\n");
        QTest::newRow("text") << QByteArray("Dear diary,\ntoday nothing happened.\n");
        QTest::newRow("zeros") << QByteArray(5000, '\0');
    }

    void notAStore()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(MakePrivateFolder(folder));
        QVERIFY(WriteFile(storePath, bytes));
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QCOMPARE(store.Count(), 0);
            QVERIFY(store.Repairs().contains("kept as"));
            QCOMPARE(ReadFile(storePath + ".unreadable"), bytes);
            QVERIFY(damagedCopies().isEmpty());
            QVERIFY(store.Add(idFor(1), messageFor(1)));
        }
        // Another one later keeps the first one kept.
        QVERIFY(WriteFile(storePath, bytes + "again"));
        TMessageStore later(storePath);
        QVERIFY(later.Open());
        QVERIFY(later.Repairs().contains(storePath + ".unreadable-2"));
        QCOMPARE(ReadFile(storePath + ".unreadable"), bytes);
        QCOMPARE(ReadFile(storePath + ".unreadable-2"), bytes + "again");
    }

    // A large store is read in pieces side by side: what it holds comes out as record after
    // record would give it, wherever damage lies and whatever the messages hold that looks like
    // a record (where a piece may begin to read).
    void largeStoreInPieces_data()
    {
        QTest::addColumn<int>("every"); // every so many messages one is damaged (0: none)
        QTest::addColumn<int>("fake");  // 0: none; 1: a record ends each text; 2: and text after it
        QTest::newRow("whole") << 0 << 0;
        QTest::newRow("damage here and there") << 37 << 0;
        QTest::newRow("damage next to next") << 2 << 0;
        QTest::newRow("records in the texts") << 0 << 1;
        QTest::newRow("records in the texts, then text") << 0 << 2;
        QTest::newRow("records in the texts, and damage") << 41 << 1;
    }

    void largeStoreInPieces()
    {
        QFETCH(int, every);
        QFETCH(int, fake);
        constexpr int count = 6000;
        const auto textFor = [fake](int n) {
            std::string text = "text " + std::to_string(n) + "\n" + std::string(900, 'x');
            if (fake != 0) {
                // Its last line feed is that of the message's own record.
                const std::string payload = "Velumo-Message: 1\nSender: eve\n\nfake";
                const std::string start =
                    "M " + idFor(1000000 + n) + " " + std::to_string(payload.size());
                const quint32 crc = MessageStoreCrc(payload.data(), payload.size(),
                                                    MessageStoreCrc(start.data(), start.size()));
                text += "\n" + start + " " +
                        QByteArray::number(crc, 16).rightJustified(8, '0').toStdString() + "\n" +
                        payload;
                if (fake == 2)
                    text += "\nand more";
            }
            return text;
        };
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            for (int n = 0; n < count; ++n) {
                QCOMPARE(store.Put(idFor(n), MakeMessage("ann", "PC1", textFor(n))),
                         TMessageStore::Added);
            }
            QVERIFY(store.Sync());
        }
        QByteArray bytes = ReadFile(storePath);
        QVERIFY(bytes.size() > 5 * 1024 * 1024);
        // What a damaged message holds that looks like a record is taken for one, as when any
        // store is read after damage.
        std::vector<int> kept, taken;
        std::vector<std::pair<qint64, qint64>> damage;
        for (int n = 0; n < count; ++n) {
            if (every == 0 || n % every != every / 2) {
                kept.push_back(n);
                continue;
            }
            const qsizetype at = bytes.indexOf("\nM " + idFor(n) + " ") + 1;
            const qsizetype next =
                n + 1 < count ? bytes.indexOf("\nM " + idFor(n + 1) + " ", at) + 1 : bytes.size();
            QVERIFY(at > 0 && next > at);
            bytes[at + 80] = char(bytes[at + 80] ^ 1);
            qsizetype end = next;
            if (fake != 0) {
                end = bytes.indexOf("\nM " + idFor(1000000 + n) + " ", at) + 1;
                taken.push_back(1000000 + n);
            }
            if (!damage.empty() && damage.back().first + damage.back().second == at)
                damage.back().second += end - at;
            else
                damage.emplace_back(at, end - at);
        }
        QVERIFY(WriteFile(storePath, bytes));
        TMessageStore store(storePath);
        QVERIFY(store.Open(TMessageStore::ReadOnly));
        const int held = int(kept.size());
        kept.insert(kept.end(), taken.cbegin(), taken.cend());
        QCOMPARE(store.Count(), int(kept.size()));
        for (size_t i = 0; i < kept.size(); ++i)
            QCOMPARE(store.Id(int(i)), idFor(kept[i]));
        std::vector<std::pair<qint64, qint64>> found;
        for (const TMessageStore::Span &span : store.Damage())
            found.emplace_back(span.offset, span.length);
        QCOMPARE(found, damage);
        InboxMessage message;
        QVERIFY(store.Read(held - 1, message));
        QCOMPARE(message.text, textFor(kept[size_t(held) - 1]));
        QCOMPARE(store.UnacknowledgedCount(), int(kept.size()));
    }

    // A file larger than any store can be is kept aside whole, as one that is no store is, and
    // a new store begun; it is not read byte by byte.
    void tooLargeAFile()
    {
        makeStore(3);
        constexpr qint64 tooLarge = (qint64(32) << 30) + 1;
        QVERIFY(::truncate(QFile::encodeName(storePath).constData(), tooLarge) == 0);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QCOMPARE(store.Count(), 0);
        QVERIFY2(store.Repairs().contains("larger than a store"), qPrintable(store.Repairs()));
        QCOMPARE(QFileInfo(storePath + ".unreadable").size(), tooLarge);
        QVERIFY(damagedCopies().isEmpty());
        QVERIFY(store.Add(idFor(1), messageFor(1)));
        QVERIFY(QFile::remove(storePath + ".unreadable"));
    }

    // --- Deleting and acknowledging in bulk ------------------------------------------------------

    // What is deleted and acknowledged stays so after the store is opened again, also across
    // rewrites. The changes are applied to a store of 10 messages (0, 3, 6 and 9 acknowledged)
    // and to a plain model of it: a<n> acknowledges message n, d<n> deletes it, x<n>,<m>,...
    // deletes those at once, +<n> takes it in (again), p<n>,<m> puts message m in the place of n
    // (as the rest of a long message takes its first part's), A acknowledges all, X deletes the
    // acknowledged, c rewrites, r opens the store again. The store's observer is told of each
    // change as it is made.
    void changesSurviveAReopen_data()
    {
        QTest::addColumn<QString>("changes");
        QTest::newRow("delete the first") << "d0";
        QTest::newRow("delete the last") << "d9";
        QTest::newRow("delete one and its neighbours") << "d5 d4 d6";
        QTest::newRow("delete every one") << "d0 d1 d2 d3 d4 d5 d6 d7 d8 d9";
        QTest::newRow("acknowledge all") << "A";
        QTest::newRow("acknowledge all, then more come") << "A +10 +11 a10";
        QTest::newRow("delete the acknowledged") << "X";
        QTest::newRow("delete the acknowledged twice") << "X A X";
        QTest::newRow("deleted and taken in again") << "d3 +3";
        QTest::newRow("rewritten in between") << "d2 c a4 d7 r X +2";
        QTest::newRow("reopened in between") << "r d1 r d2 r A r";
        QTest::newRow("delete several at once") << "x1,4,5,9";
        QTest::newRow("delete several, some gone") << "d4 x4,12,2 x12";
        QTest::newRow("delete several, then the acknowledged") << "x0,1 X c x2,7,8";
        QTest::newRow("one in the place of another") << "p3,10";
        QTest::newRow("in the place of one in the place of another") << "p9,12 r p12,13 c a13";
    }

    void changesSurviveAReopen()
    {
        QFETCH(QString, changes);
        constexpr int count = 10;
        makeStore(count);
        std::map<int, bool> model; // message, acknowledged
        for (int n = 0; n < count; ++n)
            model[n] = n % 3 == 0;
        auto store = std::make_unique<TMessageStore>(storePath);
        QVERIFY(store->Open());
        auto mirror = std::make_unique<Mirror>(*store);
        const auto matches = [&](const TMessageStore &seen) {
            QCOMPARE(seen.Count(), int(model.size()));
            int index = 0;
            for (const auto &[n, acknowledged] : model) {
                QCOMPARE(seen.Id(index), idFor(n));
                QCOMPARE(seen.IsAcknowledged(index), acknowledged);
                InboxMessage message;
                QVERIFY(seen.Read(index, message));
                QCOMPARE(message.text, "text " + std::to_string(n));
                ++index;
            }
            QCOMPARE(seen.UnacknowledgedCount(),
                     int(std::count_if(model.cbegin(), model.cend(),
                                       [](const auto &entry) { return !entry.second; })));
        };
        for (const QString &change : changes.split(u' ')) {
            const int n = change.mid(1).toInt();
            if (change[0] == u'a') {
                QVERIFY(store->Acknowledge(store->IndexOf(idFor(n))));
                model[n] = true;
            } else if (change[0] == u'd') {
                QVERIFY(store->Delete(store->IndexOf(idFor(n))));
                model.erase(n);
            } else if (change[0] == u'x') {
                std::vector<std::string> ids;
                int held = 0;
                for (const QString &number : change.mid(1).split(u',')) {
                    ids.push_back(idFor(number.toInt()));
                    held += int(model.erase(number.toInt()));
                }
                QCOMPARE(store->DeleteIds(ids), held);
            } else if (change[0] == u'p') {
                const QStringList pair = change.mid(1).split(u',');
                const int old = pair[0].toInt(), replacement = pair[1].toInt();
                QCOMPARE(store->Replace(store->IndexOf(idFor(old)), idFor(replacement),
                                        messageFor(replacement)),
                         TMessageStore::Added);
                model.erase(old);
                model[replacement] = false;
            } else if (change[0] == u'+') {
                QVERIFY(store->Add(idFor(n), messageFor(n)));
                model[n] = false;
            } else if (change == "A") {
                QVERIFY(store->AcknowledgeAll());
                for (auto &entry : model)
                    entry.second = true;
            } else if (change == "X") {
                const int acknowledged =
                    int(std::erase_if(model, [](const auto &entry) { return entry.second; }));
                QCOMPARE(store->DeleteAcknowledged(), acknowledged);
            } else if (change == "c") {
                QVERIFY(store->Compact());
            } else {
                mirror.reset();
                store = std::make_unique<TMessageStore>(storePath);
                QVERIFY(store->Open());
                QVERIFY(store->Repairs().isEmpty());
                mirror = std::make_unique<Mirror>(*store);
            }
            matches(*store);
            QVERIFY2(mirror->Matches(), qPrintable(change));
            if (QTest::currentTestFailed())
                return;
        }
        mirror.reset();
        store.reset();
        TMessageStore again(storePath);
        QVERIFY(again.Open());
        QVERIFY2(again.Repairs().isEmpty(), qPrintable(again.Repairs()));
        matches(again);
    }

    // A look through many messages gets each asked for once, as an inbox file holds it, in the
    // order of the file, which is not the order of the ids when messages came out of order.
    void readRaw_data()
    {
        QTest::addColumn<QList<int>>("indices"); // asked for; none: all
        QTest::addColumn<QList<int>>("seen");    // messages, in the order given to look
        QTest::newRow("all") << QList<int>() << QList<int>{5, 4, 3, 2, 1, 0, 6, 7};
        QTest::newRow("some") << QList<int>{7, 0, 3} << QList<int>{3, 0, 7};
        QTest::newRow("none there") << QList<int>{-1, 8, 100} << QList<int>();
        QTest::newRow("some there") << QList<int>{8, 1, -2} << QList<int>{1};
    }

    void readRaw()
    {
        QFETCH(QList<int>, indices);
        QFETCH(QList<int>, seen);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        for (int n = 5; n >= 0; --n)
            QVERIFY(store.Add(idFor(n), messageFor(n)));
        for (int n = 6; n < 8; ++n)
            QVERIFY(store.Add(idFor(n), messageFor(n)));
        QVERIFY(store.Acknowledge(2));
        QList<int> looked;
        QVERIFY(store.ReadRaw(std::vector<int>(indices.cbegin(), indices.cend()),
                              [&](int index, std::string_view bytes) {
                                  InboxMessage message;
                                  QVERIFY(InboxParse(std::string(bytes), message));
                                  QCOMPARE(message.text, messageFor(index).text);
                                  QCOMPARE(store.Id(index), idFor(index));
                                  looked.append(index);
                              }));
        QCOMPARE(looked, seen);
    }

    // The file is rewritten when that pays, and only then: when what it drops is at least 64 KiB
    // and at least what it keeps. So the file never holds more than twice what it must, plus
    // 64 KiB.
    void compactsWhenItPays()
    {
        constexpr int count = 600;
        makeStore(count);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        const qint64 full = store.FileSize();
        int rewrites = 0;
        for (int n = count - 1; n >= 100; --n) {
            const qint64 before = store.FileSize();
            QVERIFY(store.Delete(store.IndexOf(idFor(n))));
            const qint64 dead = store.DeadBytes(), kept = store.FileSize() - dead;
            QVERIFY2(dead < 64 * 1024 || dead < kept,
                     qPrintable(QStringLiteral("%1 dead, %2 kept").arg(dead).arg(kept)));
            if (store.FileSize() < before) {
                ++rewrites;
                // Nothing but what it keeps, and only once that was worth it.
                QCOMPARE(dead, 0);
                const qint64 dropped = before + 68 - kept; // with the deletion's own record
                QVERIFY(dropped >= 64 * 1024 && dropped >= kept);
                QCOMPARE(store.FileSize(), QFileInfo(storePath).size());
            }
        }
        QVERIFY(rewrites >= 1);
        QVERIFY(store.FileSize() < full);
        TMessageStore again(storePath);
        QVERIFY(again.Open(TMessageStore::ReadOnly));
        QCOMPARE(again.Count(), 100);
    }

    // A rewrite that could not be done (it failed) is done when the store is opened next.
    void compactsAtTheNextStart()
    {
        constexpr int count = 600;
        makeStore(count);
        qint64 grown = 0;
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            store.SetCompactionProbe([](TMessageStore::CompactionStep) { return false; });
            QCOMPARE(store.DeleteAcknowledged(), count / 3);
            for (int n = 1; n < 500; n += 3)
                QVERIFY(store.Delete(store.IndexOf(idFor(n))));
            QVERIFY(store.DeadBytes() > store.FileSize() / 2);
            grown = store.FileSize();
        }
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QCOMPARE(store.DeadBytes(), 0);
        QVERIFY(store.FileSize() < grown / 2);
        QCOMPARE(store.Count(), count - count / 3 - 167);
        QCOMPARE(store.UnacknowledgedCount(), store.Count());
    }

    // A store of the first version is read as it is and goes on as one, until something that
    // version does not know is to be written: it is then rewritten as version 2 first, which the
    // first version keeps aside whole instead of cutting it at the first record it does not know.
    void firstVersion()
    {
        QVERIFY(MakePrivateFolder(folder));
        QByteArray bytes = "Velumo-Messages: 1\n";
        for (int n = 0; n < 10; ++n) {
            bytes +=
                recordBytes('M', idFor(n), QByteArray::fromStdString(InboxFormat(messageFor(n))));
            if (n % 3 == 0)
                bytes += recordBytes('A', idFor(n));
        }
        QVERIFY(WriteFile(storePath, bytes));
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QVERIFY(store.Repairs().isEmpty());
            QCOMPARE(store.Version(), 1);
            verifyMessages(store, 10, {}, {});
            QVERIFY(store.Add(idFor(10), messageFor(10)));
            QVERIFY(store.Acknowledge(store.IndexOf(idFor(10))));
            QVERIFY(store.AcknowledgeAll());
        }
        QByteArray grown = ReadFile(storePath);
        QVERIFY(grown.startsWith(bytes));
        for (const FileRecord &record : recordsOf(grown))
            QVERIFY(record.kind == '-' || record.kind == 'M' || record.kind == 'A');
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QCOMPARE(store.Version(), 1);
            QCOMPARE(store.UnacknowledgedCount(), 0);
            QVERIFY(store.Delete(store.IndexOf(idFor(4))));
            QCOMPARE(store.Version(), 2);
        }
        const QByteArray rewritten = ReadFile(storePath);
        QVERIFY(rewritten.startsWith("Velumo-Messages: 2\n"));
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QCOMPARE(store.Count(), 10);
        QVERIFY(!store.Contains(idFor(4)));
        QCOMPARE(store.UnacknowledgedCount(), 0);
    }

    // --- A message in another's place -----------------------------------------------------------

    // Replace (the parts of one long message joined) writes the new message before the other's
    // deletion, in one write: cut short anywhere, the store holds the other message, or both,
    // and never neither. Whole, it holds the new one where the other was, unacknowledged, also
    // after a reopen and a rewrite, and the other's id leads to it; a store of the first version
    // is taken over for the deletion.
    void replace_data()
    {
        QTest::addColumn<int>("cut"); // what of the write reaches the file: -1 all, else bytes
        QTest::addColumn<bool>("firstVersion");
        QTest::addColumn<QStringList>("texts");
        const QStringList before{"text 0", "text 1", "text 2"};
        const QStringList both{"text 0", "text 1", "text 2", "text 2 and the rest"};
        const QStringList after{"text 0", "text 1", "text 2 and the rest"};
        QTest::newRow("whole") << -1 << false << after;
        QTest::newRow("whole, in a store of the first version") << -1 << true << after;
        QTest::newRow("nothing of it") << 0 << false << before;
        QTest::newRow("half the new message") << 60 << false << before;
        QTest::newRow("the new message, not the deletion") << -2 << false << both;
        QTest::newRow("all but the last byte") << -3 << false << both;
    }

    void replace()
    {
        QFETCH(int, cut);
        QFETCH(bool, firstVersion);
        QFETCH(QStringList, texts);
        if (firstVersion) {
            QVERIFY(MakePrivateFolder(folder));
            QByteArray bytes = "Velumo-Messages: 1\n";
            for (int n = 0; n < 3; ++n)
                bytes += recordBytes('M', idFor(n),
                                     QByteArray::fromStdString(InboxFormat(messageFor(n))));
            bytes += recordBytes('A', idFor(0)) + recordBytes('A', idFor(2));
            QVERIFY(WriteFile(storePath, bytes));
        } else {
            makeStore(3);
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QVERIFY(store.Acknowledge(2));
        }
        const QByteArray old = ReadFile(storePath);
        InboxMessage whole = messageFor(2);
        whole.text += " and the rest";
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QCOMPARE(store.Replace(2, idFor(3), whole), TMessageStore::Added);
            QCOMPARE(store.Count(), 3);
            QCOMPARE(store.Id(2), idFor(3));
            QVERIFY(!store.IsAcknowledged(2));
            QCOMPARE(store.UnacknowledgedCount(), 2);
            QCOMPARE(store.Latest(idFor(2)), idFor(3));
            QCOMPARE(store.Latest(idFor(1)), idFor(1));
            QCOMPARE(store.Latest(idFor(9)), idFor(9));
            QCOMPARE(store.Replace(0, idFor(3), whole), TMessageStore::Held);
            QCOMPARE(store.Replace(3, idFor(4), whole), TMessageStore::Failed);
            QCOMPARE(store.Count(), 3);
        }
        const QByteArray written = ReadFile(storePath);
        if (cut != -1) {
            // The write as it came: the new message and the deletion after it.
            QCOMPARE(written.left(old.size()), old);
            const QByteArray write = written.mid(old.size());
            const QByteArray message =
                recordBytes('M', idFor(3), QByteArray::fromStdString(InboxFormat(whole)));
            QCOMPARE(write, message + recordBytes('D', idFor(2)));
            const qsizetype reached = cut == -2   ? message.size()
                                      : cut == -3 ? write.size() - 1
                                                  : qsizetype(cut);
            QVERIFY(WriteFile(storePath, old + write.left(reached)));
        }
        for (const bool rewrite : {false, true}) {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            QStringList held;
            for (int i = 0; i < store.Count(); ++i) {
                InboxMessage message;
                QVERIFY(store.Read(i, message));
                held.append(QString::fromStdString(message.text));
            }
            QCOMPARE(held, texts);
            // Text 2 was acknowledged; what replaced it is new.
            QCOMPARE(store.IsAcknowledged(2), texts[2] == "text 2");
            if (rewrite)
                QVERIFY(store.Compact());
        }
    }

    // A message in another's place takes that one's share of the bounds: a store full by count
    // deletes none for it, the one it replaces is not told as deleted to make room, and another
    // local user at the bound may still have a message of theirs replaced.
    void replaceWithinTheBounds()
    {
        makeStore(10);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        TMessageStore::Bounds bounds;
        bounds.messages = 10;
        bounds.perLocalUser = 3;
        store.SetBounds(bounds);
        InboxMessage whole = messageFor(9);
        whole.text += " and more";
        QCOMPARE(store.Replace(9, idFor(10), whole), TMessageStore::Added);
        QCOMPARE(store.Count(), 10);
        QCOMPARE(store.TakeNotices(), QStringList());
        // Beyond the count, the oldest acknowledged one makes room, not the one replaced.
        QCOMPARE(store.Put(idFor(11), messageFor(11)), TMessageStore::Added);
        QCOMPARE(store.Count(), 10);
        QVERIFY(!store.Contains(idFor(0)));
        const QStringList notices = store.TakeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains("the 1 oldest acknowledged messages deleted"),
                 qPrintable(notices[0]));

        InboxMessage local = MakeMessage("mallory", "TESTPC", "mine");
        local.localUid = 4242;
        for (int n = 20; n < 23; ++n)
            QCOMPARE(store.Put(idFor(n), local), TMessageStore::Added);
        QCOMPARE(store.Put(idFor(23), local), TMessageStore::Refused);
        const int last = store.IndexOf(idFor(22));
        QCOMPARE(store.Replace(last, idFor(24), local), TMessageStore::Added);
        QVERIFY(!store.Contains(idFor(22)));
        QCOMPARE(store.Put(idFor(25), local), TMessageStore::Refused);
    }

    // --- Bounds ---------------------------------------------------------------------------------

    // Another user of this computer can make the store keep at most 100 unacknowledged messages,
    // of at most 1 MiB together: more are refused, said in one line for all, until the user
    // acknowledges some, and the bound holds after the store is opened again. The user's own
    // messages and the network's are not bounded so.
    void localUserBounds_data()
    {
        QTest::addColumn<int>("users"); // other local users, each sending; none: the user's own
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size"); // bytes of text each
        QTest::addColumn<int>("kept"); // of each user's
        QTest::newRow("many small ones") << 1 << 150 << 100 << 100;
        QTest::newRow("inbox files of 128 KiB") << 1 << 40 << 128 * 1024 - 140 << 8;
        QTest::newRow("the largest") << 1 << 12 << 128 * 1024 << 7;
        QTest::newRow("two users") << 2 << 120 << 100 << 100;
        QTest::newRow("the user's own") << 0 << 150 << 100 << 150;
    }

    void localUserBounds()
    {
        QFETCH(int, users);
        QFETCH(int, count);
        QFETCH(int, size);
        QFETCH(int, kept);
        const auto messageOf = [&](int user) {
            InboxMessage message = MakeMessage("user" + std::to_string(user), "TESTPC",
                                               std::string(size_t(size), 'x'));
            message.localUid = users > 0 ? 4242 + user : -1;
            return message;
        };
        const auto idOf = [](int user, int n) { return idFor(user * 1000 + n); };
        makeStore(0);
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            for (int user = 0; user < std::max(users, 1); ++user) {
                for (int n = 0; n < count; ++n) {
                    QCOMPARE(store.Put(idOf(user, n), messageOf(user)),
                             n < kept ? TMessageStore::Added : TMessageStore::Refused);
                }
            }
            QCOMPARE(store.Count(), std::max(users, 1) * kept);
            const QStringList notices = store.TakeNotices();
            if (kept == count) {
                QCOMPARE(notices, QStringList());
                return;
            }
            QCOMPARE(notices.size(), 1);
            QVERIFY2(
                notices[0].contains(
                    QStringLiteral("%1 messages from other users").arg(users * (count - kept))),
                qPrintable(notices[0]));
            for (int user = 0; user < users; ++user)
                QVERIFY(
                    notices[0].contains(QStringLiteral("user%1 %2").arg(user).arg(count - kept)));
            QCOMPARE(store.TakeNotices(), QStringList());
        }
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QCOMPARE(store.Put(idOf(0, 500), messageOf(0)), TMessageStore::Refused);
        // Acknowledged, they make room for as many.
        for (int n = 0; n < 5; ++n)
            QVERIFY(store.Acknowledge(store.IndexOf(idOf(0, n))));
        for (int n = 500; n < 505; ++n)
            QCOMPARE(store.Put(idOf(0, n), messageOf(0)), TMessageStore::Added);
        QCOMPARE(store.Put(idOf(0, 505), messageOf(0)), TMessageStore::Refused);
        QVERIFY(store.AcknowledgeAll());
        QCOMPARE(store.Put(idOf(0, 506), messageOf(0)), TMessageStore::Added);
        // Deleting an unacknowledged one makes room too.
        QVERIFY(store.Delete(store.IndexOf(idOf(0, 506))));
        QCOMPARE(store.Put(idOf(0, 507), messageOf(0)), TMessageStore::Added);
    }

    // A full store makes room for what comes: the oldest acknowledged messages go first, then, with
    // none acknowledged left, the oldest of all; down to 99 % of its bounds, said in a line for
    // all. The file stays bounded.
    void storeBounds_data()
    {
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("bytes");
        QTest::newRow("by count") << 200 << int(TMessageStore::MaxBytes);
        QTest::newRow("by size") << TMessageStore::MaxMessages << 40 * 1024;
    }

    void storeBounds()
    {
        QFETCH(int, messages);
        QFETCH(int, bytes);
        makeStore(0);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        TMessageStore::Bounds bounds;
        bounds.messages = messages;
        bounds.bytes = bytes;
        store.SetBounds(bounds);
        const Mirror mirror(store);
        std::vector<std::string> unacknowledged; // in order
        int acknowledged = 0, added = 0;
        for (int n = 0; added < 3 * store.Count() + 10 || store.AcknowledgedCount() > 0; ++n) {
            QCOMPARE(store.Put(idFor(n), messageFor(n)), TMessageStore::Added);
            ++added;
            if (n % 3 == 0 && added < 150) {
                QVERIFY(store.Acknowledge(store.IndexOf(idFor(n))));
                ++acknowledged;
            } else {
                unacknowledged.push_back(idFor(n));
            }
            QVERIFY(store.Count() <= messages);
            QVERIFY(store.FileSize() - store.DeadBytes() <= bytes);
            QVERIFY(store.FileSize() <= 2 * qint64(bytes) + 64 * 1024 + 1024);
            if (store.Count() < added && store.AcknowledgedCount() > 0) {
                // Room was made, and the acknowledged went first, in their order.
                QVERIFY(store.AcknowledgedCount() < acknowledged);
                QCOMPARE(store.NextUnacknowledged(), 0);
            }
            if (n > 100000)
                QFAIL("the store never filled");
        }
        // The observer was told of the messages deleted to make room too.
        QVERIFY(mirror.Matches());
        const QStringList notices = store.TakeNotices();
        QCOMPARE(notices.size(), 1);
        QVERIFY2(
            notices[0].contains(
                QStringLiteral("the %1 oldest acknowledged messages deleted").arg(acknowledged)),
            qPrintable(notices[0]));
        QVERIFY2(notices[0].contains("oldest unacknowledged messages deleted unread"),
                 qPrintable(notices[0]));
        // What is left: the newest of the unacknowledged.
        const int count = store.Count();
        QVERIFY(count < int(unacknowledged.size()));
        for (int i = 0; i < count; ++i)
            QCOMPARE(store.Id(i),
                     unacknowledged[unacknowledged.size() - size_t(count) + size_t(i)]);
        TMessageStore again(storePath);
        QVERIFY(again.Open(TMessageStore::ReadOnly));
        QCOMPARE(again.Count(), count);
        QCOMPARE(again.Id(0), store.Id(0));
    }

    // The store's own bounds hold 100,000 ordinary messages, as a busy office might leave over
    // the years, without a word.
    void ordinaryMessagesFit()
    {
        makeStore(0);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        for (int n = 0; n < 100000; ++n) {
            InboxMessage message =
                MakeMessage("user" + std::to_string(n % 50), "WORKSTATION" + std::to_string(n % 20),
                            "The meeting at ten has moved to room " + std::to_string(n % 300) +
                                ".\nPlease bring the printouts, and the figures of last week.");
            if (store.Put(idFor(n), message) != TMessageStore::Added)
                QFAIL(qPrintable(store.ErrorString()));
        }
        QCOMPARE(store.Count(), 100000);
        QCOMPARE(store.TakeNotices(), QStringList());
        QVERIFY(store.FileSize() < TMessageStore::MaxBytes / 2);
    }

    // --- Rewriting ------------------------------------------------------------------------------

    // A messenger killed at any step of a rewrite leaves the old file or the new one, whole: the
    // next start finds every message, acknowledged as before, and nothing to repair.
    void rewriteKilled_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("renamed"); // the new file is in place
        QTest::newRow("file made") << int(TMessageStore::Created) << false;
        QTest::newRow("half written") << int(TMessageStore::HalfWritten) << false;
        QTest::newRow("written") << int(TMessageStore::Written) << false;
        QTest::newRow("synced") << int(TMessageStore::Synced) << false;
        QTest::newRow("renamed") << int(TMessageStore::Renamed) << true;
    }

    void rewriteKilled()
    {
        QFETCH(int, step);
        QFETCH(bool, renamed);
        constexpr int count = 300;
        makeStore(count, true);
        const QByteArray before = ReadFile(storePath);
        // What a rewrite that is not stopped makes of the same store.
        QTemporaryDir other;
        const QString otherPath = other.filePath("messages.log");
        QVERIFY(WriteFile(otherPath, before));
        {
            TMessageStore rewritten(otherPath);
            QVERIFY(rewritten.Open());
            QVERIFY(rewritten.Compact());
        }
        const QByteArray after = ReadFile(otherPath);
        QVERIFY(after != before);

        const Run run = RunProgram(TEST_BIN_DIR "/store_crash", {storePath, QString::number(step)});
        QCOMPARE(run.exitCode, -1); // killed
        QCOMPARE(ReadFile(storePath), renamed ? after : before);

        TMessageStore store(storePath);
        QVERIFY2(store.Open(), qPrintable(store.ErrorString()));
        QVERIFY2(store.Repairs().isEmpty(), qPrintable(store.Repairs()));
        verifyMessages(store, count, {}, {});
        QVERIFY(!QFileInfo::exists(storePath + ".new"));
        QVERIFY(damagedCopies().isEmpty());
    }

    // A rewrite that fails at any step (a full disk, a read error) leaves the old file as it was,
    // and the store goes on in it.
    void rewriteFails_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("file made") << int(TMessageStore::Created);
        QTest::newRow("half written") << int(TMessageStore::HalfWritten);
        QTest::newRow("written") << int(TMessageStore::Written);
        QTest::newRow("synced") << int(TMessageStore::Synced);
    }

    void rewriteFails()
    {
        QFETCH(int, step);
        constexpr int count = 50;
        makeStore(count);
        const QByteArray before = ReadFile(storePath);
        {
            TMessageStore store(storePath);
            QVERIFY(store.Open());
            store.SetCompactionProbe(
                [step](TMessageStore::CompactionStep now) { return int(now) != step; });
            QVERIFY(!store.Compact());
            QVERIFY(!store.ErrorString().isEmpty());
            QCOMPARE(ReadFile(storePath), before);
            QVERIFY(!QFileInfo::exists(storePath + ".new"));
            verifyMessages(store, count, {}, {});
            QVERIFY(store.Add(idFor(count), messageFor(count)));
        }
        TMessageStore again(storePath);
        QVERIFY(again.Open());
        QVERIFY(again.Repairs().isEmpty());
        verifyMessages(again, count + 1, {}, {});
    }

    // No second messenger can take the store while it is rewritten: the new file is locked
    // before it is put in place.
    void rewriteKeepsTheLock()
    {
        makeStore(20);
        TMessageStore store(storePath);
        QVERIFY(store.Open());
        QList<int> taken;
        store.SetCompactionProbe([&](TMessageStore::CompactionStep step) {
            TMessageStore second(storePath);
            if (second.Open())
                taken.append(int(step));
            return true;
        });
        QVERIFY(store.Compact());
        TMessageStore second(storePath);
        QVERIFY(!second.Open());
        QVERIFY(second.ErrorString().contains("in use"));
        QCOMPARE(taken, QList<int>());
        store.SetCompactionProbe({});
        QVERIFY(store.Add(idFor(20), messageFor(20)));
        QCOMPARE(store.Count(), 21);
    }
};

QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
