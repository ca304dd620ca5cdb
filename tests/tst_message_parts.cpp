// The parts of one long message, as the messenger takes them in: message files in a real inbox,
// read by the real inbox watcher into a real store, in one look or a look for each. The parts
// are those net sends, cut by its own rule in CP850.
#include "ReceivingSupport.h"

#include "SambaMessages.h"
#include "msg_Inbox.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <numeric>

namespace {

using Clock = std::chrono::system_clock;

// A message as it comes: from whom, how long after the one before it, and its text.
struct Sent
{
    QString from; // a source below
    int afterMs = 300;
    std::string text;
};

// Where a message comes from: a sender at a computer in the network, to a receiver here.
InboxMessage From(const QString &source)
{
    InboxMessage message;
    message.sender = source == "bob" ? "bob" : "ann";
    message.computer = source == "bob" ? "PC2" : "PC1";
    message.receiver = source == "ann to the computer" ? "THISPC" : "BOB";
    message.address = source == "bob"                    ? "198.18.0.6"
                      : source == "ann, another address" ? "198.18.0.7"
                      : source == "ann, unverified"      ? "127.0.0.1"
                      : source == "ann, from here"       ? ""
                                                         : "198.18.0.5";
    message.unverified = source == "ann, unverified";
    return message;
}

// Words of about that many bytes, none like those of another seed; in ASCII alone, their bytes
// are what they take of a message.
std::string Words(size_t bytes, int seed, bool ascii = false)
{
    std::string text;
    for (int n = 0; text.size() < bytes; ++n) {
        text += (ascii ? "Kase" : "Käse") + std::to_string(seed) + "-" + std::to_string(n) +
                (ascii ? " und Brot aus Koeln, " : " und Brot aus Köln, ");
    }
    return text;
}

// The text as net cuts it.
std::vector<std::string> Parts(const std::string &text)
{
    static const CodePage cp850("CP850");
    return SplitMessage(text, CostIn(cp850));
}

// A case that is not what it is meant to be is no case.
void Require(bool holds, const char *what)
{
    if (!holds)
        qFatal("the case is not what it is meant to be: %s", what);
}

// The parts of text, each from source, one after another.
QList<Sent> AsSent(const std::vector<std::string> &parts, const QString &source = "ann")
{
    QList<Sent> sent;
    for (const std::string &part : parts)
        sent.append({source, 300, part});
    return sent;
}

} // namespace

Q_DECLARE_METATYPE(Sent)

class TestMessageParts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root;
    QString inbox;
    QString storePath;
    std::unique_ptr<TMessageStore> store;
    std::unique_ptr<TInboxWatcher> watcher;

    void start()
    {
        store = std::make_unique<TMessageStore>(storePath);
        QVERIFY2(store->Open(), qPrintable(store->ErrorString()));
        TInboxPlaces places;
        places.privateInbox = inbox;
        places.localComputer = "THISPC";
        places.dosCharset = "CP850";
        watcher = std::make_unique<TInboxWatcher>(*store, places);
        watcher->Start();
    }

    int waiting() const { return int(QDir(inbox).entryList({"*.msg"}, QDir::Files).size()); }

    QString storedText(int index) const
    {
        InboxMessage message;
        return store->Read(index, message) ? QString::fromStdString(message.text) : QString();
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        inbox = root->filePath("data/Velumo/inbox");
        storePath = root->filePath("data/Velumo/messages.log");
    }

    void cleanup()
    {
        watcher.reset();
        store.reset();
        root.reset();
    }

    // Which messages that come one after another are kept as one. Each case comes with all its
    // files in the inbox before the watcher looks, and with a look for each file, put there in
    // the order given.
    void joins_data()
    {
        QTest::addColumn<QList<Sent>>("sent");
        QTest::addColumn<QList<int>>("order"); // in which their files come; empty: as sent
        QTest::addColumn<QList<QList<int>>>("kept");
        QList<QPair<QString, QList<Sent>>> cases;
        QList<QList<QList<int>>> keeps;
        QList<QList<int>> orders;
        const auto add = [&](const char *name, const QList<Sent> &sent,
                             const QList<QList<int>> &kept, const QList<int> &order = {}) {
            cases.append({QString::fromLatin1(name), sent});
            keeps.append(kept);
            orders.append(order);
        };

        const std::vector<std::string> three = Parts(Words(4000, 1));
        Require(three.size() == 3, "three parts");
        add("three parts of full size", AsSent(three), {{0, 1, 2}});
        // A line feed near the start of the second part's stretch ends it there.
        const std::vector<std::string> lineFeed =
            Parts(Words(2000, 2) + "Kurz.\n" + Words(3000, 3));
        Require(lineFeed.size() == 4 && lineFeed[1].size() < 600, "a short second part");
        add("a part cut at a line feed, shorter than the others", AsSent(lineFeed), {{0, 1, 2, 3}});
        QList<Sent> shortOne = AsSent(three);
        shortOne[1].text = "Kurz.";
        add("a short message in place of a part: what follows does not go on from it", shortOne,
            {{0, 1}, {2}});
        QList<Sent> late = AsSent(three);
        late[1].afterMs = 5001;
        add("more than 5 s before a part", late, {{0}, {1, 2}});
        QList<Sent> inTime = AsSent(three);
        inTime[1].afterMs = 4999;
        inTime[2].afterMs = 4999;
        add("just under 5 s before each part", inTime, {{0, 1, 2}});
        QList<Sent> between = AsSent(three);
        between.insert(1, {"bob", 100, "Hello?"});
        add("another sender between the parts", between, {{0}, {1}, {2, 3}});
        QList<Sent> receivers = AsSent(three);
        receivers[1].from = receivers[2].from = "ann to the computer";
        add("another receiver", receivers, {{0}, {1, 2}});
        QList<Sent> addresses = AsSent(three);
        addresses[2].from = "ann, another address";
        add("the same names from another address", addresses, {{0, 1}, {2}});
        add("unverified parts, from this computer through Samba", AsSent(three, "ann, unverified"),
            {{0, 1, 2}});
        add("from this computer's users, with no address", AsSent(three, "ann, from here"),
            {{0}, {1}, {2}});
        const std::vector<std::string> sixteen = Parts(Words(16 * 1598 - 200, 4, true));
        Require(sixteen.size() == 16, "sixteen parts");
        QList<int> all(16);
        std::iota(all.begin(), all.end(), 0);
        add("sixteen parts", AsSent(sixteen), {all});
        const std::vector<std::string> seventeen = Parts(Words(17 * 1598 - 200, 5, true));
        Require(seventeen.size() == 17, "seventeen parts");
        add("seventeen: net sends no more than sixteen", AsSent(seventeen), {all, {16}});
        // 1,598 bytes whose last word would go on: net would cut before it.
        std::string full;
        while (full.size() < 1598)
            full += "Brot und Wort ";
        full.resize(1598 - 3);
        full += "abc";
        Require(Parts(full).size() == 1, "a message of 1,598 bytes");
        add("a message that happens to be 1,598 bytes, and another",
            {{"ann", 0, full}, {"ann", 1000, "Noch eine Frage?"}}, {{0}, {1}});
        // The children of velumo-deliver write their files in any order: a part may be read
        // after the one that follows it, or after two that were joined without it.
        add("the second part's file before the first", AsSent(three), {{0, 1, 2}}, {1, 0, 2});
        add("the last part's file before the second", AsSent(three), {{0, 1, 2}}, {0, 2, 1});
        add("the first part's file last", AsSent(three), {{0, 1, 2}}, {1, 2, 0});
        add("the files in the reverse order", AsSent(three), {{0, 1, 2}}, {2, 1, 0});
        add("the inner parts of four last", AsSent(lineFeed), {{0, 1, 2, 3}}, {0, 3, 2, 1});

        for (const bool oneLook : {true, false}) {
            for (qsizetype i = 0; i < cases.size(); ++i) {
                QTest::addRow("%s, %s", qPrintable(cases[i].first),
                              oneLook ? "all at once" : "a look each")
                    << cases[i].second << (oneLook ? QList<int>{-1} : orders[i]) << keeps[i];
            }
        }
    }

    void joins()
    {
        QFETCH(QList<Sent>, sent);
        QFETCH(QList<int>, order);
        QFETCH(QList<QList<int>>, kept);
        start();
        const bool oneLook = order == QList<int>{-1};
        if (order.isEmpty() || oneLook) {
            order.resize(sent.size());
            std::iota(order.begin(), order.end(), 0);
        }
        std::vector<InboxMessage> messages;
        // Times as a message file holds them, to the millisecond.
        Clock::time_point time =
            std::chrono::floor<std::chrono::milliseconds>(Clock::now() - std::chrono::minutes(10));
        for (const Sent &each : sent) {
            time += std::chrono::milliseconds(each.afterMs);
            InboxMessage message = From(each.from);
            message.time = time;
            message.text = each.text;
            messages.push_back(message);
        }
        for (const int i : order) {
            QVERIFY(!Drop(inbox, messages[size_t(i)]).empty());
            if (!oneLook)
                watcher->Scan();
        }
        // A look that has taken its share of the processor leaves the rest for the next.
        for (int look = 0; oneLook && waiting() > 0 && look < 50; ++look)
            watcher->Scan();
        QCOMPARE(waiting(), 0);

        QCOMPARE(store->Count(), int(kept.size()));
        QCOMPARE(store->UnacknowledgedCount(), int(kept.size()));
        for (qsizetype k = 0; k < kept.size(); ++k) {
            std::string text;
            for (const int i : kept[k])
                text += messages[size_t(i)].text;
            InboxMessage message;
            QVERIFY(store->Read(int(k), message));
            QCOMPARE(QString::fromStdString(message.text), QString::fromStdString(text));
            const InboxMessage &first = messages[size_t(kept[k].first())];
            QCOMPARE(message.sender, first.sender);
            QCOMPARE(message.receiver, first.receiver);
            QCOMPARE(message.address, first.address);
            QVERIFY(message.time == first.time);
        }
        // And so after the store is opened again.
        watcher.reset();
        store = std::make_unique<TMessageStore>(storePath);
        QVERIFY(store->Open());
        QCOMPARE(store->Count(), int(kept.size()));
    }

    // The file of a part comes again after the store has the message it belongs to (the
    // messenger stopped before it could remove the file): the message is kept once, whole.
    void aPartReadAgain_data()
    {
        QTest::addColumn<int>("part");
        QTest::newRow("the first") << 0;
        QTest::newRow("the second") << 1;
        QTest::newRow("the last") << 2;
    }

    void aPartReadAgain()
    {
        QFETCH(int, part);
        start();
        const std::vector<std::string> parts = Parts(Words(4000, 7));
        QCOMPARE(parts.size(), size_t(3));
        Clock::time_point time = std::chrono::floor<std::chrono::milliseconds>(Clock::now());
        QByteArray again;
        QString name;
        std::string whole;
        for (size_t i = 0; i < parts.size(); ++i) {
            InboxMessage message = From("ann");
            message.time = time += std::chrono::milliseconds(200);
            message.text = parts[i];
            whole += parts[i];
            const std::string id = Drop(inbox, message);
            QVERIFY(!id.empty());
            if (int(i) == part) {
                name = inbox + u'/' + QString::fromStdString(id) + ".msg";
                again = ReadFile(name);
            }
            watcher->Scan();
        }
        QCOMPARE(store->Count(), 1);
        // The messenger starts again, and finds the file.
        watcher.reset();
        store.reset();
        QVERIFY(WriteFile(name, again));
        start();
        QCOMPARE(waiting(), 0);
        QCOMPARE(store->Count(), 1);
        QCOMPARE(storedText(0), QString::fromStdString(whole));
    }
};

QTEST_GUILESS_MAIN(TestMessageParts)
#include "tst_message_parts.moc"
