// The store of messages, built by a run of changes the input chooses (messages added, some of
// them of other local users, acknowledged, deleted one by one and in bulk, put in the place of
// others, the file rewritten, the store opened again, within small bounds), then damaged at places
// the input chooses (bytes flipped, zeroed, put in, the file cut), then opened as the messenger
// opens it. The rules:
//   - what the store holds after the changes is what it holds once opened again, and keeps its
//     bounds;
//   - opening the damaged file never fails (nor crashes) but for something that is no store;
//   - the bytes kept aside are the damaged file's at the places said, and the rest of the file,
//     from its first line on, is whole records, whose replay is what the store holds;
//   - every record the damage did not touch is among those, so it survives with its
//     acknowledgement.
#include "Inbox.h"
#include "msg_Store.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t IdLength = 53;

#define REQUIRE(condition)                                                                         \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz_store: %s:%d: %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

std::string IdFor(unsigned n)
{
    char id[64];
    std::snprintf(id, sizeof id, "%020llu-%032x", 1797900000000000000ULL + n * 1000ULL, n);
    return id;
}

QByteArray Contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    REQUIRE(file.write(bytes) == bytes.size());
}

// A record as this reader, written apart from the store's, finds it: where it starts and ends.
struct Record
{
    char kind = 0;
    std::string id;
    QByteArray payload;
    qint64 start = 0;
    qint64 end = 0;
};

// A record as the store writes it.
QByteArray RecordBytes(char kind, const std::string &id, const QByteArray &payload)
{
    const QByteArray start = QByteArray(1, kind) + ' ' + QByteArray::fromStdString(id) + ' ' +
                             QByteArray::number(payload.size());
    const quint32 crc = MessageStoreCrc(payload.constData(), size_t(payload.size()),
                                        MessageStoreCrc(start.constData(), size_t(start.size())));
    return start + ' ' + QByteArray::number(crc, 16).rightJustified(8, '0') + '\n' + payload + '\n';
}

// The record that starts at offset, if one does and it checks out.
bool ReadRecord(const QByteArray &bytes, qint64 at, Record &record)
{
    const qint64 newline = bytes.indexOf('\n', at);
    if (newline < 0)
        return false;
    const QList<QByteArray> fields = bytes.mid(at, newline - at).split(' ');
    if (fields.size() != 4 || fields[0].size() != 1 || fields[1].size() != qsizetype(IdLength) ||
        fields[3].size() != 8 || !QByteArray("MSAD").contains(fields[0][0]))
        return false;
    bool ok = false;
    const qint64 length = fields[2].toLongLong(&ok);
    if (!ok || length < 0 || fields[2] != QByteArray::number(length) ||
        newline + 1 + length + 1 > bytes.size() || bytes[newline + 1 + length] != '\n')
        return false;
    if ((fields[0][0] == 'A' || fields[0][0] == 'D') && length != 0)
        return false;
    const QByteArray start = bytes.mid(at, newline - at - 9);
    const QByteArray payload = bytes.mid(newline + 1, length);
    const quint32 crc = MessageStoreCrc(payload.constData(), size_t(payload.size()),
                                        MessageStoreCrc(start.constData(), size_t(start.size())));
    if (fields[3] != QByteArray::number(crc, 16).rightJustified(8, '0'))
        return false;
    record = {fields[0][0], fields[1].toStdString(), payload, at, newline + 1 + length + 1};
    return true;
}

// What records hold, replayed in order: each message and whether it is acknowledged.
struct Held
{
    bool acknowledged = false;
    QByteArray payload;
};
using State = std::map<std::string, Held>;

void Replay(State &state, const Record &record)
{
    if (record.kind == 'M' || record.kind == 'S') {
        auto place = state.find(record.id);
        if (place == state.end())
            state[record.id] = {record.kind == 'S', record.payload};
    } else if (record.kind == 'A') {
        if (auto place = state.find(record.id); place != state.end())
            place->second.acknowledged = true;
    } else {
        state.erase(record.id);
    }
}

// What a message's text reads as; records that damage made up may hold no message at all.
QByteArray TextOf(bool read, const InboxMessage &message)
{
    return read ? QByteArray::fromStdString(message.text) : QByteArray("\x01 no message");
}

State StateOf(const TMessageStore &store)
{
    State state;
    for (int i = 0; i < store.Count(); ++i) {
        InboxMessage message;
        const bool read = store.Read(i, message);
        state[store.Id(i)] = {store.IsAcknowledged(i), TextOf(read, message)};
    }
    return state;
}

// The texts of the messages a state holds, as the store reads them back.
State TextsOf(const State &state)
{
    State texts;
    for (const auto &[id, held] : state) {
        InboxMessage message;
        const bool read = InboxParse(held.payload.toStdString(), message);
        texts[id] = {held.acknowledged, TextOf(read, message)};
    }
    return texts;
}

bool operator==(const Held &a, const Held &b)
{
    return a.acknowledged == b.acknowledged && a.payload == b.payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString folder = [] {
        QString made = QStringLiteral("/dev/shm/velumo-fuzz-store-%1").arg(::getpid());
        QDir(made).removeRecursively();
        REQUIRE(QDir().mkpath(made));
        REQUIRE(
            QFile::setPermissions(made, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return made;
    }();
    const QString path = folder + QStringLiteral("/messages.log");
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder + u'/' + name);

    FuzzedDataProvider input(data, size);
    TMessageStore::Bounds bounds;
    bounds.perLocalUser = input.ConsumeIntegralInRange(1, 6);
    bounds.bytesPerLocalUser = input.ConsumeIntegralInRange(100, 2000);
    bounds.messages = input.ConsumeIntegralInRange(2, 30);
    bounds.bytes = input.ConsumeIntegralInRange(500, 8000);

    // A store of the first version to begin with, as an earlier Velumo left it, or none.
    if (input.ConsumeBool()) {
        QByteArray first = "Velumo-Messages: 1\n";
        for (unsigned n = 0; n < 3; ++n) {
            InboxMessage message;
            message.sender = "earlier";
            message.computer = "PC";
            message.receiver = "ME";
            message.time = std::chrono::system_clock::time_point(std::chrono::seconds(n));
            message.text = "from version 1";
            first += RecordBytes('M', IdFor(100000 + n),
                                 QByteArray::fromStdString(InboxFormat(message)));
        }
        first += RecordBytes('A', IdFor(100001), {});
        Write(path, first);
        REQUIRE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }

    // The changes.
    auto store = std::make_unique<TMessageStore>(path);
    const auto open = [&] {
        store = std::make_unique<TMessageStore>(path);
        REQUIRE(store->Open());
        store->SetBounds(bounds);
    };
    open();
    unsigned next = 0;
    const int changes = input.ConsumeIntegralInRange(0, 40);
    for (int change = 0; change < changes; ++change) {
        const int count = store->Count();
        const int index = input.ConsumeIntegralInRange(0, std::max(0, count - 1));
        // A new message, or one of an id seen before (held, or deleted and back).
        const auto message = [&](unsigned &n) {
            n = input.ConsumeBool() ? next++ : input.ConsumeIntegralInRange(0u, next);
            InboxMessage made;
            made.sender = input.ConsumeRandomLengthString(20);
            made.computer = "PC";
            made.receiver = "ME";
            made.time = std::chrono::system_clock::time_point(std::chrono::seconds(n));
            made.localUid = input.ConsumeIntegralInRange(-1, 2);
            made.text = input.ConsumeRandomLengthString(300);
            return made;
        };
        switch (input.ConsumeIntegralInRange(0, 8)) {
        case 0:
        case 1: {
            unsigned n = 0;
            const InboxMessage made = message(n);
            const TMessageStore::Outcome outcome = store->Put(IdFor(n), made);
            REQUIRE(outcome != TMessageStore::Failed);
            REQUIRE(outcome != TMessageStore::Added || store->Count() <= bounds.messages);
            break;
        }
        case 7:
            // One in another's place, as the parts of a long message are joined.
            if (count > 0) {
                unsigned n = 0;
                const InboxMessage made = message(n);
                const TMessageStore::Outcome outcome = store->Replace(index, IdFor(n), made);
                REQUIRE(outcome != TMessageStore::Failed);
                REQUIRE(outcome == TMessageStore::Added ? store->Count() <= count
                                                        : store->Count() == count);
            }
            break;
        case 2:
            if (count > 0)
                REQUIRE(store->Acknowledge(index));
            break;
        case 3:
            REQUIRE(store->AcknowledgeAll());
            break;
        case 4:
            if (count > 0)
                REQUIRE(store->Delete(index));
            break;
        case 5:
            REQUIRE(store->DeleteAcknowledged() >= 0);
            break;
        case 6:
            REQUIRE(store->Compact());
            break;
        default:
            open();
            break;
        }
        store->TakeNotices();
    }
    const State made = StateOf(*store);
    open();
    REQUIRE(store->Repairs().isEmpty());
    REQUIRE(StateOf(*store) == made);
    store.reset();

    // The records of the file as it was made, and the file damaged: each byte with the place it
    // had (-1 when it was put in) and whether it is the byte that was there.
    const QByteArray original = Contents(path);
    std::vector<Record> records;
    for (qint64 at = original.indexOf('\n') + 1; at > 0 && at < original.size();) {
        Record record;
        REQUIRE(ReadRecord(original, at, record));
        records.push_back(record);
        at = record.end;
    }
    struct Byte
    {
        char value;
        qint64 origin;
        bool same;
    };
    std::vector<Byte> bytes;
    for (qint64 i = 0; i < original.size(); ++i)
        bytes.push_back({original[i], i, true});
    const int damages = input.ConsumeIntegralInRange(0, 3);
    for (int damage = 0; damage < damages; ++damage) {
        const size_t at = input.ConsumeIntegralInRange<size_t>(0, bytes.size());
        const size_t length =
            std::min(input.ConsumeIntegralInRange<size_t>(1, 64), bytes.size() - at);
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0: { // bits flipped
            const auto mask = char(input.ConsumeIntegralInRange(1, 255));
            for (size_t i = at; i < at + length; ++i)
                bytes[i] = {char(bytes[i].value ^ mask), bytes[i].origin, false};
            break;
        }
        case 1: // zeroed
            for (size_t i = at; i < at + length; ++i)
                bytes[i] = {0, bytes[i].origin, bytes[i].value == 0 && bytes[i].same};
            break;
        case 2: { // put in
            const std::string inserted = input.ConsumeRandomLengthString(64);
            std::vector<Byte> in;
            for (const char c : inserted)
                in.push_back({c, -1, false});
            bytes.insert(bytes.begin() + qsizetype(at), in.begin(), in.end());
            break;
        }
        default: // cut
            bytes.resize(at);
            break;
        }
    }
    QByteArray damaged;
    std::map<qint64, qint64> where; // the places of the bytes that are as they were
    for (size_t i = 0; i < bytes.size(); ++i) {
        damaged += bytes[i].value;
        if (bytes[i].same)
            where[bytes[i].origin] = qint64(i);
    }
    Write(path, damaged);

    // Opened as the messenger opens it.
    auto opened = std::make_unique<TMessageStore>(path);
    TMessageStore &repaired = *opened;
    REQUIRE(repaired.Open());
    if (QFile::exists(path + QStringLiteral(".unreadable"))) {
        // No store at all, or one of a later version: kept whole, and a new store begun.
        REQUIRE(Contents(path + QStringLiteral(".unreadable")) == damaged);
        REQUIRE(repaired.Count() == 0);
        REQUIRE(repaired.Damage().empty());
        return 0;
    }

    if (damaged.size() < 19) {
        // What is left of the first line: begun anew.
        REQUIRE(repaired.Count() == 0);
        return 0;
    }

    // The bytes kept aside are the damaged file's, at the places said.
    const std::vector<TMessageStore::Span> &spans = repaired.Damage();
    REQUIRE(spans.empty() == repaired.DamagedCopy().isEmpty());
    if (!spans.empty()) {
        const QByteArray copy = Contents(repaired.DamagedCopy());
        const QByteArray magic = "Velumo-Damaged-Messages: 1\n";
        REQUIRE(copy.startsWith(magic));
        qint64 at = magic.size();
        for (const TMessageStore::Span &span : spans) {
            const QByteArray head =
                QByteArray::number(span.offset) + ' ' + QByteArray::number(span.length) + '\n';
            REQUIRE(span.length > 0);
            REQUIRE(copy.mid(at, head.size()) == head);
            at += head.size();
            REQUIRE(copy.mid(at, span.length) == damaged.mid(span.offset, span.length));
            at += span.length;
            REQUIRE(copy.mid(at, 1) == "\n");
            ++at;
        }
        REQUIRE(at == copy.size());
    }
    // The rest is the first line and whole records, one after the other, to the end.
    State expected;
    std::vector<Record> found;
    qint64 at = 0;
    if (spans.empty() || spans.front().offset != 0) {
        REQUIRE(damaged.startsWith("Velumo-Messages: 1\n") ||
                damaged.startsWith("Velumo-Messages: 2\n"));
        at = 19;
    }
    for (size_t span = 0; at < damaged.size();) {
        if (span < spans.size() && at == spans[span].offset) {
            at += spans[span].length;
            ++span;
            continue;
        }
        REQUIRE(span == spans.size() || at < spans[span].offset);
        Record record;
        REQUIRE(ReadRecord(damaged, at, record));
        REQUIRE(span == spans.size() || record.end <= spans[span].offset);
        Replay(expected, record);
        found.push_back(record);
        at = record.end;
    }
    REQUIRE(StateOf(repaired) == TextsOf(expected));

    // Every record the damage left as it was is among them.
    for (const Record &record : records) {
        const auto first = where.find(record.start);
        bool whole = first != where.end();
        for (qint64 i = record.start; whole && i < record.end; ++i) {
            const auto place = where.find(i);
            whole = place != where.end() && place->second == first->second + (i - record.start);
        }
        if (!whole)
            continue;
        REQUIRE(std::any_of(found.cbegin(), found.cend(), [&](const Record &seen) {
            return seen.start == first->second &&
                   seen.end == first->second + (record.end - record.start);
        }));
    }

    // Whole again: nothing more to repair.
    const State left = StateOf(repaired);
    opened.reset();
    TMessageStore again(path);
    REQUIRE(again.Open());
    REQUIRE(again.Repairs().isEmpty());
    REQUIRE(StateOf(again) == left);
    return 0;
}
