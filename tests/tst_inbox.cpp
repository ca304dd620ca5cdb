// The inbox hand-off: the message file's format, and reading an inbox that holds what others
// may have put there.
#include "CoreSupport.h"
#include "Inbox.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string bytes(const QByteArray &data)
{
    return data.toStdString();
}

QByteArray qbytes(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

InboxMessage message(const std::string &text)
{
    InboxMessage m;
    m.sender = "alice";
    m.computer = "PC1";
    m.receiver = "BOB";
    m.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797923827117));
    m.text = text;
    return m;
}

} // namespace

class TestInbox : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int fd = -1;

    InboxEntry read(const QString &name)
    {
        return InboxRead(fd, name.toStdString(), 65534, "HERE");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
    }

    void cleanupTestCase() { ::close(fd); }

    void cleanup()
    {
        for (const QString &name : QDir(dir.path())
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot)) {
            if (!QFile::remove(dir.filePath(name)))
                QDir(dir.filePath(name)).removeRecursively();
        }
    }

    // What a writer puts in arrives as it was meant, and nothing a writer puts in a field can
    // make a second field or end the header.
    void format_data()
    {
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("readSender");
        QTest::addColumn<QByteArray>("readText");
        QTest::newRow("plain") << QByteArray("alice") << QByteArray("Lunch?") << QByteArray("alice")
                               << QByteArray("Lunch?");
        QTest::newRow("empty text")
            << QByteArray("alice") << QByteArray() << QByteArray("alice") << QByteArray();
        QTest::newRow("blank lines in the text")
            << QByteArray("alice") << QByteArray("a\n\nSender: mallory\n\nb") << QByteArray("alice")
            << QByteArray("a\n\nSender: mallory\n\nb");
        QTest::newRow("a line break in the sender")
            << QByteArray("eve\nReceiver: ALL\n") << QByteArray("x")
            << QByteArray("eve Receiver: ALL") << QByteArray("x");
        QTest::newRow("control characters in the sender")
            << QByteArray("a\x01\x1b[31mb\x7f\xc2\x85") << QByteArray("x") << QByteArray("a  [31mb")
            << QByteArray("x");
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("caf\xe9") << QByteArray("caf\xe9 na\xefve \xf8\xff")
            << QByteArray("caf\xef\xbf\xbd")
            << QByteArray("caf\xef\xbf\xbd na\xef\xbf\xbdve \xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("an overlong form and a surrogate")
            << QByteArray("x") << QByteArray("\xc0\xaf \xed\xa0\x80") << QByteArray("x")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("a sender of 300 letters is cut between characters")
            << QByteArray("\xc3\xa9").repeated(150) << QByteArray("x")
            << QByteArray("\xc3\xa9").repeated(128) << QByteArray("x");
    }

    void format()
    {
        QFETCH(QByteArray, sender);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, readSender);
        QFETCH(QByteArray, readText);
        InboxMessage sent = message(bytes(text));
        sent.sender = bytes(sender);
        InboxMessage got;
        QVERIFY(InboxParse(InboxFormat(sent), got));
        QCOMPARE(qbytes(got.sender), readSender);
        QCOMPARE(qbytes(got.text), readText);
        QCOMPARE(qbytes(got.computer), QByteArray("PC1"));
        QCOMPARE(qbytes(got.receiver), QByteArray("BOB"));
        QVERIFY(got.time == sent.time);
    }

    void notAMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = qbytes(InboxFormat(message("hi")));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no header end") << QByteArray("Velumo-Message: 1\nSender: a\n");
        QTest::newRow("another format") << QByteArray(good).replace("Velumo-Message: 1", "X: 1");
        QTest::newRow("a later version") << QByteArray(good).replace("Message: 1", "Message: 2");
        QTest::newRow("no sender") << QByteArray(good).replace("Sender: alice\n", "");
        QTest::newRow("a bad time") << QByteArray(good).replace("2026-12-22", "2026-13-22");
        QTest::newRow("a header line without a colon")
            << QByteArray(good).replace("Receiver: BOB", "Receiver BOB");
    }

    void notAMessage()
    {
        QFETCH(QByteArray, content);
        InboxMessage got;
        QVERIFY(!InboxParse(bytes(content), got));
    }

    // A dropped message is read back whole, under an id that sorts in the order of sending.
    void dropAndRead()
    {
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            InboxMessage m = message("message " + std::to_string(i));
            m.time += std::chrono::milliseconds(i);
            std::string error;
            ids.push_back(InboxDrop(dir.path().toStdString(), m, &error));
            QVERIFY2(!ids.back().empty(), error.c_str());
        }
        const std::vector<std::string> names = InboxList(dir.path().toStdString());
        QCOMPARE(names.size(), size_t(3));
        for (size_t i = 0; i < names.size(); ++i) {
            const InboxEntry entry = read(QString::fromStdString(names[i]));
            QCOMPARE(entry.kind, InboxEntry::Message);
            QCOMPARE(entry.id, ids[i]);
            QCOMPARE(entry.message.text, "message " + std::to_string(i));
            QCOMPARE(entry.message.sender, std::string("alice"));
        }
        // Readable by the inbox's group, whatever the writer's umask.
        struct stat info
        {
        };
        QCOMPARE(::stat((dir.path().toStdString() + '/' + names[0]).c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
    }

    // Whatever else is in an inbox is set aside with a reason, never read through.
    void foreignFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a link to a message") << "symlink"
                                             << "a symbolic link";
        QTest::newRow("a second link to a file") << "hardlink"
                                                 << "a file with other links";
        QTest::newRow("a pipe") << "fifo"
                                << "not a regular file";
        QTest::newRow("a folder") << "folder"
                                  << "not a regular file";
        QTest::newRow("1 GB") << "huge"
                              << "too large (1073741824 bytes)";
        QTest::newRow("garbage") << "garbage"
                                 << "not a message";
        QTest::newRow("a NUL in the text") << "nul"
                                           << "not a message";
        QTest::newRow("another name") << "name"
                                      << "not named as a message";
        QTest::newRow("hidden and old") << "stale"
                                        << "a hidden file left behind";
    }

    void foreignFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        const QString name =
            QStringLiteral("01797923827117635419-df6c982a0029a60c12c4fa3f32375d31.msg");
        const QString path = dir.filePath(kind == "name"    ? "notes.txt"
                                          : kind == "stale" ? ".new-0123"
                                                            : name);
        const QByteArray good = qbytes(InboxFormat(message("hi")));
        const QByteArray local = QFile::encodeName(path);
        if (kind == "symlink") {
            QVERIFY(WriteFile(dir.filePath("target"), good));
            QVERIFY(QFile::link(dir.filePath("target"), path));
        } else if (kind == "hardlink") {
            QVERIFY(WriteFile(dir.filePath("target"), good));
            QCOMPARE(
                ::link(QFile::encodeName(dir.filePath("target")).constData(), local.constData()),
                0);
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(local.constData(), 0644), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "huge") {
            QVERIFY(WriteFile(path, good));
            QCOMPARE(::truncate(local.constData(), 1 << 30), 0);
        } else if (kind == "garbage") {
            QByteArray noise;
            for (int i = 0; i < 4096; ++i)
                noise += char(QRandomGenerator::global()->bounded(256));
            QVERIFY(WriteFile(path, noise));
        } else if (kind == "nul") {
            QVERIFY(WriteFile(path, good + QByteArray("\0tail", 5)));
        } else {
            QVERIFY(WriteFile(path, good));
            if (kind == "stale") {
                const timespec old[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, local.constData(), old, 0), 0);
            }
        }
        const InboxEntry entry = read(QFileInfo(path).fileName());
        QCOMPARE(entry.kind, InboxEntry::Foreign);
        QCOMPARE(QString::fromStdString(entry.problem), problem);
    }

    // A hidden file that is being written is left to its writer.
    void pending()
    {
        QVERIFY(WriteFile(dir.filePath(".new-0123"), "Velumo-Me"));
        QCOMPARE(read(".new-0123").kind, InboxEntry::Pending);
    }

    // A message written by another local user is from that user, from this computer, whatever it
    // says; root and the guest account (the network's messages) are taken at their word.
    void writerIsTheSender_data()
    {
        QTest::addColumn<uint>("owner");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("computer");
        QTest::newRow("root") << 0u << "alice"
                              << "PC1";
        QTest::newRow("the guest account") << 65534u << "alice"
                                           << "PC1";
        QTest::newRow("another user") << 54321u << "54321"
                                      << "HERE";
    }

    void writerIsTheSender()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another owner needs root");
        QFETCH(uint, owner);
        QFETCH(QString, sender);
        QFETCH(QString, computer);
        const std::string id = InboxDrop(dir.path().toStdString(), message("hi"));
        QVERIFY(!id.empty());
        const QString name = QString::fromStdString(id) + ".msg";
        QCOMPARE(::chown(QFile::encodeName(dir.filePath(name)).constData(), owner, owner), 0);
        const InboxEntry entry = read(name);
        QCOMPARE(entry.kind, InboxEntry::Message);
        QCOMPARE(QString::fromStdString(entry.message.sender), sender);
        QCOMPARE(QString::fromStdString(entry.message.computer), computer);
    }
};

QTEST_GUILESS_MAIN(TestInbox)
#include "tst_inbox.moc"
