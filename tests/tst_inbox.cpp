// The inbox hand-off: the message file's format, and reading an inbox that holds what others
// may have put there.
#include "CoreSupport.h"
#include "Inbox.h"
#include "ReceivingSupport.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Copies by length and not up to a NUL byte, as does qbytes() for the way back, so texts with NUL
// bytes can be compared whole.
std::string bytes(const QByteArray &data)
{
    return data.toStdString();
}

QByteArray qbytes(const std::string &text)
{
    return QByteArray::fromStdString(text);
}

// A message with fixed fields and a fixed time, which InboxFormat() writes as
// 2026-12-22T07:17:07.117Z. Other tests search for that text and for the names here to spoil or
// replace them, so a change here has to be made there too.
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

// The tests share one temporary folder as the inbox. They write messages with InboxFormat() or
// InboxDrop(), damage or disguise some of them, and read them back with InboxParse() or, for files
// in the folder, InboxRead().
class TestInbox : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // The inbox folder, held open from initTestCase() to cleanupTestCase(). The folder is only
    // emptied between tests and never replaced, so the descriptor stays valid.
    int fd = -1;

    // Takes a file name within the inbox, not a path. 65534 is the user id of the guest account,
    // and HERE is the computer name given to messages that other local users write.
    InboxEntry read(const QString &name)
    {
        return InboxRead(fd, name.toStdString(), 65534, "HERE");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // O_DIRECTORY makes the call fail for anything but a folder.
        fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
    }

    void cleanupTestCase() { ::close(fd); }

    // Runs after each test, failed ones too, so no file of one test or data row is left for the
    // next to find.
    void cleanup()
    {
        // Hidden takes in the names with a leading dot, and System the pipes and broken links,
        // which a plain listing would pass over.
        for (const QString &name : QDir(dir.path())
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                  QDir::NoDotAndDotDot)) {
            // Removing as a file comes first: it deletes a link and not what the link points to.
            // It fails for a folder, which is then removed with its contents.
            if (!QFile::remove(dir.filePath(name)))
                QDir(dir.filePath(name)).removeRecursively();
        }
    }

    // What a writer puts in arrives as it was meant, and nothing a writer puts in a field can
    // make a second field or end the header.
    void format_data()
    {
        // The sender and the text as written, then both as they should be read back. They are
        // treated differently: the sender is a header field and gets mended, while the text is not
        // touched.
        QTest::addColumn<QByteArray>("sender");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("readSender");
        QTest::addColumn<QByteArray>("readText");
        QTest::newRow("plain") << QByteArray("alice") << QByteArray("Lunch?") << QByteArray("alice")
                               << QByteArray("Lunch?");
        QTest::newRow("empty text")
            << QByteArray("alice") << QByteArray() << QByteArray("alice") << QByteArray();
        // The first blank line ends the header. All that follows is text, so the line that looks
        // like a sender there stays text.
        QTest::newRow("blank lines in the text")
            << QByteArray("alice") << QByteArray("a\n\nSender: mallory\n\nb") << QByteArray("alice")
            << QByteArray("a\n\nSender: mallory\n\nb");
        // The line break inside becomes a blank and the one at the end disappears, so the false
        // receiver is just part of the sender's name.
        QTest::newRow("a line break in the sender")
            << QByteArray("eve\nReceiver: ALL\n") << QByteArray("x")
            << QByteArray("eve Receiver: ALL") << QByteArray("x");
        // The bytes 01 and 1b become one blank each, which gives the two blanks after the a. The
        // byte 7f and the pair c2 85, which is U+0085, would leave blanks at the end, and those
        // are cut off.
        QTest::newRow("control characters in the sender")
            << QByteArray("a\x01\x1b[31mb\x7f\xc2\x85") << QByteArray("x") << QByteArray("a  [31mb")
            << QByteArray("x");
        // A field is mended; the text is kept byte for byte, so that mending never makes it
        // grow: whoever shows it decodes it.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("caf\xe9") << QByteArray("caf\xe9 na\xefve \xf8\xff")
            << QByteArray("caf\xef\xbf\xbd") << QByteArray("caf\xe9 na\xefve \xf8\xff");
        // Each byte of the overlong form gets a replacement character of its own, so c0 af turns
        // into two of them before the x.
        QTest::newRow("an overlong form and a surrogate")
            << QByteArray("\xc0\xafx") << QByteArray("\xc0\xaf \xed\xa0\x80")
            << QByteArray("\xef\xbf\xbd\xef\xbf\xbdx") << QByteArray("\xc0\xaf \xed\xa0\x80");
        // The length 4 is given because the array would otherwise stop at the first NUL byte.
        QTest::newRow("NUL bytes in the text") << QByteArray("alice") << QByteArray("a\0b\0", 4)
                                               << QByteArray("alice") << QByteArray("a\0b\0", 4);
        // Nothing in a field can draw a second line or turn the words around it.
        QTest::newRow("line and paragraph separators in the sender")
            << QByteArray("root\xe2\x80\xa8Message from admin\xe2\x80\xa9x") << QByteArray("x")
            << QByteArray("root Message from admin x") << QByteArray("x");
        // These characters vanish without leaving a blank. The literal is split after the first
        // three bytes, because the e of the word would otherwise be read as another digit of the
        // hex escape.
        QTest::newRow("direction overrides and invisible characters in the sender")
            << QByteArray("\xe2\x80\xae"
                          "ecila\xe2\x80\xac\xe2\x80\x8d\xc2\xad\xef\xbb\xbf!")
            << QByteArray("x") << QByteArray("ecila!") << QByteArray("x");
        // Two characters of four bytes each in UTF-8, U+E0001 and U+E0041. They go like the other
        // format characters, so the rule must not stop at three-byte forms.
        QTest::newRow("a tag character (outside the BMP) in the sender")
            << QByteArray("bob\xf3\xa0\x80\x81\xf3\xa0\x81\x81") << QByteArray("x")
            << QByteArray("bob") << QByteArray("x");
        // The letter takes two bytes, so 150 of them are 300 bytes. What is left is 128 whole
        // letters or 256 bytes, with no half letter at the end.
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
        // Writing and reading back in one step: the rows describe what survives the pair of
        // functions, not which of the two does the mending.
        QVERIFY(InboxParse(InboxFormat(sent), got));
        QCOMPARE(qbytes(got.sender), readSender);
        QCOMPARE(qbytes(got.text), readText);
        // The other fields must come through unchanged, or a hostile sender or text would have
        // reached beyond its own place.
        QCOMPARE(qbytes(got.computer), QByteArray("PC1"));
        QCOMPARE(qbytes(got.receiver), QByteArray("BOB"));
        // The message's time has 117 milliseconds, so this also shows that the fraction is written
        // and read.
        QVERIFY(got.time == sent.time);
    }

    // Apart from the first two, the rows take a good message and spoil one thing in it, so that
    // nothing else can be the reason for the refusal. The copy is needed because replace() changes
    // the array it is called on.
    void notAMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = qbytes(InboxFormat(message("hi")));
        QTest::newRow("empty") << QByteArray();
        // The fields are followed by no blank line, so it is not known where the header ends.
        QTest::newRow("no header end") << QByteArray("Velumo-Message: 1\nSender: a\n");
        QTest::newRow("another format") << QByteArray(good).replace("Velumo-Message: 1", "X: 1");
        QTest::newRow("a later version") << QByteArray(good).replace("Message: 1", "Message: 2");
        QTest::newRow("no sender") << QByteArray(good).replace("Sender: alice\n", "");
        // Month 13: the time has the right shape but is not a date.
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

    // Every character of the categories that break a line (Cc, Zl, Zp) becomes a blank in a
    // field, every format character (Cf) goes, and every other character stays, as Qt's own
    // Unicode tables class them.
    void fieldCharacters()
    {
        // Runs through the code points from U+0001 to the last one, U+10FFFF.
        for (char32_t c = 1; c <= 0x10ffff; ++c) {
            // Surrogates are halves of UTF-16 pairs and not characters, so they have no valid
            // UTF-8 form to test with.
            if (c >= 0xd800 && c <= 0xdfff)
                continue;
            const QByteArray utf8 = QString::fromUcs4(&c, 1).toUtf8();
            // The letters on both sides keep the character away from the ends, where a blank would
            // be cut off and could not be told from a character that was removed.
            const std::string got = InboxField("a" + bytes(utf8) + "b");
            const QChar::Category category = QChar::category(c);
            const bool breaks = category == QChar::Other_Control ||
                                category == QChar::Separator_Line ||
                                category == QChar::Separator_Paragraph;
            // A tab gives a, blank, b; the zero width space U+200B, a format character, gives ab;
            // a plain letter such as x gives axb.
            const std::string expected = breaks ? "a b"
                                         : category == QChar::Other_Format
                                             ? "ab"
                                             : "a" + bytes(utf8) + "b";
            // A format character of a later Unicode than Qt's may go too.
            if (got == "ab" && category == QChar::Other_NotAssigned)
                continue;
            // The message names the code point and what came out, since there is no data row to
            // tell which of more than a million rounds failed.
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("U+%1: \"%2\"")
                                     .arg(uint(c), 4, 16, QLatin1Char('0'))
                                     .arg(QString::fromStdString(got))));
        }
    }

    // Where a message came from goes with it; a file claims nothing it does not say.
    void origin()
    {
        InboxMessage sent = message("hi");
        InboxMessage got;
        QVERIFY(InboxParse(InboxFormat(sent), got));
        // Without these fields in the file, the values read are the neutral ones: no address, not
        // unverified, and -1 for no local user.
        QCOMPARE(got.address, std::string());
        QVERIFY(!got.unverified);
        QCOMPARE(got.localUid, -1LL);
        // An unknown address is left out of the file altogether and not written as an empty field.
        QVERIFY(!qbytes(InboxFormat(sent)).contains("Address"));
        // The line break at the end is there to be removed: the address is cleaned like the other
        // fields.
        sent.address = "198.18.0.5\n";
        sent.unverified = true;
        sent.localUid = 1001;
        QVERIFY(InboxParse(InboxFormat(sent), got));
        QCOMPARE(got.address, std::string("198.18.0.5"));
        QVERIFY(got.unverified);
        // InboxParse() does return the user id written in the file. It is InboxRead() that does
        // not rely on it, as writerIsTheSender() checks.
        QCOMPARE(got.localUid, 1001LL);
        // A later version's fields are skipped.
        QVERIFY(InboxParse(
            qbytes(InboxFormat(message("hi"))).replace("\n\n", "\nColour: red\n\n").toStdString(),
            got));
        // The extra field was put in just before the blank line that ends the header, and the text
        // after it must still be found.
        QCOMPARE(got.text, std::string("hi"));
    }

    // A time beyond what the clock holds is the nearest it can hold; it never wraps round.
    void farTimes_data()
    {
        // The time put into the file, and the time that comes out when the parsed message is
        // formatted again.
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QByteArray>("read");
        // A year that is too late gives the last second of 2261, with the milliseconds set to
        // zero.
        QTest::newRow("3000") << QByteArray("3000-01-01T00:00:00.000Z")
                              << QByteArray("2261-12-31T23:59:59.000Z");
        QTest::newRow("9999") << QByteArray("9999-12-31T23:59:59.999Z")
                              << QByteArray("2261-12-31T23:59:59.000Z");
        // A year that is too early gives the first second of 1678, but here the milliseconds are
        // kept: .500 stays .500.
        QTest::newRow("1000") << QByteArray("1000-06-01T12:00:00.500Z")
                              << QByteArray("1678-01-01T00:00:00.500Z");
        // This is 750 milliseconds before 1970, a negative count. It has to be split into second
        // -1 and 250 milliseconds; rounding towards zero would give the wrong second.
        QTest::newRow("1969") << QByteArray("1969-12-31T23:59:59.250Z")
                              << QByteArray("1969-12-31T23:59:59.250Z");
        // A signed 64-bit count of nanoseconds ends at this very moment. The limit is set by whole
        // years, so even a time in 2262 that would just fit is moved back to 2261.
        QTest::newRow("2262, the last year, is cut")
            << QByteArray("2262-04-11T23:47:16.854Z") << QByteArray("2261-12-31T23:59:59.000Z");
    }

    void farTimes()
    {
        QFETCH(QByteArray, written);
        QFETCH(QByteArray, read);
        const QByteArray file =
            qbytes(InboxFormat(message("hi"))).replace("2026-12-22T07:17:07.117Z", written);
        // Makes sure that the replacement found the original time. If it had not, the test would
        // be working on the unchanged message.
        QVERIFY(file.contains(written));
        InboxMessage got;
        QVERIFY(InboxParse(bytes(file), got));
        QVERIFY(qbytes(InboxFormat(got)).contains("Time: " + read + "\n"));
    }

    // A dropped message is read back whole, under an id that sorts in the order of sending.
    void dropAndRead()
    {
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) {
            InboxMessage m = message("message " + std::to_string(i));
            // The messages are a millisecond apart, which gives their ids a definite order. With
            // equal times, only the random part would decide.
            m.time += std::chrono::milliseconds(i);
            std::string error;
            // An empty id means that the drop failed, and the reason is then in error.
            ids.push_back(InboxDrop(dir.path().toStdString(), m, &error));
            QVERIFY2(!ids.back().empty(), error.c_str());
        }
        // The list is not sorted here. Comparing names[i] with ids[i] below therefore also checks
        // that InboxList() returns the messages in the order of sending.
        const std::vector<std::string> names = InboxList(dir.path().toStdString());
        QCOMPARE(names.size(), size_t(3));
        for (size_t i = 0; i < names.size(); ++i) {
            const InboxEntry entry = read(QString::fromStdString(names[i]));
            QCOMPARE(entry.kind, InboxEntry::Message);
            // The id is the file name without .msg, the same one that InboxDrop() returned to the
            // writer.
            QCOMPARE(entry.id, ids[i]);
            QCOMPARE(entry.message.text, "message " + std::to_string(i));
            QCOMPARE(entry.message.sender, std::string("alice"));
        }
        // Readable by the inbox's group, whatever the writer's umask.
        struct stat info = {};
        QCOMPARE(::stat((dir.path().toStdString() + '/' + names[0]).c_str(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0640));
        // A message is whatever its writer sent, NUL bytes too.
        const std::string nul =
            InboxDrop(dir.path().toStdString(), message(std::string("a\0b", 3)));
        // InboxDrop() returns the id alone, so the ending has to be added to get the file name.
        const InboxEntry entry = read(QString::fromStdString(nul) + ".msg");
        QCOMPARE(entry.kind, InboxEntry::Message);
        QCOMPARE(entry.message.text, std::string("a\0b", 3));
    }

    // Whatever else is in an inbox is set aside with a reason, never read through.
    void foreignFiles_data()
    {
        // What is put into the inbox, and the exact reason that must be reported for it.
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
        // The size is 1 << 30 bytes, and the reason names it in full.
        QTest::newRow("1 GB") << "huge"
                              << "too large (1073741824 bytes)";
        QTest::newRow("garbage") << "garbage"
                                 << "not a message";
        QTest::newRow("another name") << "name"
                                      << "not named as a message";
        // A hidden name marks a message still being written. This one has not changed for an hour,
        // so its writer is taken to be gone; pending() shows the same name with a fresh time.
        QTest::newRow("hidden and old") << "stale"
                                        << "a hidden file left behind";
        QTest::newRow("hidden, with a time ahead") << "future"
                                                   << "a hidden file with a time in the future";
    }

    void foreignFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        // A name of the right form: 20 digits for the time in nanoseconds, a dash, 32 hex digits
        // and .msg. With it, the rows on links, pipes, folders, size and content cannot be refused
        // for their name.
        const QString name =
            QStringLiteral("01797923827117635419-df6c982a0029a60c12c4fa3f32375d31.msg");
        const bool hidden = kind == "stale" || kind == "future";
        const QString path = dir.filePath(kind == "name" ? "notes.txt"
                                          : hidden       ? ".new-0123"
                                                         : name);
        // A complete message, so that following the link or ignoring the name would give a
        // readable result and the test would fail.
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
            // Nobody writes to this pipe, so opening it for reading in the ordinary way would wait
            // for ever. The test therefore also shows that InboxRead() does not hang on it.
            QCOMPARE(::mkfifo(local.constData(), 0644), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "huge") {
            QVERIFY(WriteFile(path, good));
            // Lengthens the file without writing data, so the gigabyte takes up hardly any disk
            // space. The start is still a good message, which leaves only the size to refuse.
            QCOMPARE(::truncate(local.constData(), 1 << 30), 0);
        } else if (kind == "garbage") {
            QByteArray noise;
            for (int i = 0; i < 4096; ++i)
                noise += char(QRandomGenerator::global()->bounded(256));
            QVERIFY(WriteFile(path, noise));
        } else {
            QVERIFY(WriteFile(path, good));
            if (hidden) {
                // An hour back for the file left behind and an hour ahead for the time in the
                // future, far enough from now that a slow run makes no difference.
                const std::time_t when = std::time(nullptr) + (kind == "stale" ? -3600 : 3600);
                // The first entry is the access time, which is left alone; the second is the time
                // of the last change, which is set.
                const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, local.constData(), times, 0), 0);
            }
        }
        // Only the name is passed on, because InboxRead() looks it up in the folder behind the
        // descriptor.
        const InboxEntry entry = read(QFileInfo(path).fileName());
        QCOMPARE(entry.kind, InboxEntry::Foreign);
        QCOMPARE(QString::fromStdString(entry.problem), problem);
    }

    // A hidden file that is being written is left to its writer.
    void pending()
    {
        // The file has only just been written and breaks off within the first header line. Its
        // name and its age have to be enough to leave it alone; its content would be refused.
        QVERIFY(WriteFile(dir.filePath(".new-0123"), "Velumo-Me"));
        QCOMPARE(read(".new-0123").kind, InboxEntry::Pending);
    }

    // A message written by another local user is from that user, from this computer, to the
    // reader, at the moment it arrived, whatever it says; root and the guest account (the
    // network's messages) are taken at their word.
    void writerIsTheSender_data()
    {
        // The user id the file is given, and whether the fields in the file should then be
        // believed.
        QTest::addColumn<uint>("owner");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("root") << 0u << true;
        QTest::newRow("the guest account") << 65534u << true;
        // An id expected to have no account here, so the sender is shown as the number itself.
        QTest::newRow("another user") << 54321u << false;
    }

    void writerIsTheSender()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another owner needs root");
        QFETCH(uint, owner);
        QFETCH(bool, trusted);
        InboxMessage claim = message("hi");
        // 200 years of 365 days after 1970, late in 2169. It is within the clock's range, and so
        // far ahead that it cannot be mistaken for the time of arrival.
        claim.time = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 200));
        claim.address = "198.18.0.5";
        claim.unverified = true;
        claim.localUid = 7;
        // Taken before the drop, as is its counterpart after the change of owner, so the moment of
        // arrival must lie between the two.
        const auto before = std::chrono::system_clock::now();
        const std::string id = InboxDrop(dir.path().toStdString(), claim);
        QVERIFY(!id.empty());
        const QString name = QString::fromStdString(id) + ".msg";
        // Only root may give a file away. Until this call the file belongs to root, whose messages
        // are believed.
        QCOMPARE(::chown(QFile::encodeName(dir.filePath(name)).constData(), owner, owner), 0);
        const auto after = std::chrono::system_clock::now();
        const InboxEntry entry = read(name);
        QCOMPARE(entry.kind, InboxEntry::Message);
        const InboxMessage &got = entry.message;
        if (trusted) {
            QCOMPARE(got.sender, std::string("alice"));
            QCOMPARE(got.computer, std::string("PC1"));
            QCOMPARE(got.receiver, std::string("BOB"));
            QVERIFY(got.time == claim.time);
            QCOMPARE(got.address, std::string("198.18.0.5"));
            QVERIFY(got.unverified);
            QCOMPARE(got.localUid, -1LL); // never taken from a file
            QCOMPARE(entry.id, id);
        } else {
            QCOMPARE(got.sender, std::string("54321"));
            // The name passed in by read(), in place of the PC1 that the file claims.
            QCOMPARE(got.computer, std::string("HERE"));
            QCOMPARE(QString::fromStdString(got.receiver), Me()); // the inbox's user
            // File times come from the kernel's coarser clock and can lie a little before the time
            // just read from system_clock, hence the 20 milliseconds of allowance.
            QVERIFY(got.time >= before - std::chrono::milliseconds(20) && got.time <= after);
            QCOMPARE(got.address, std::string());
            QVERIFY(!got.unverified);
            // The id is that of the file's owner, not the 7 written in the file.
            QCOMPARE(got.localUid, 54321LL);
            // Named after its arrival: the id tells the same time, and keeps the random part.
            QCOMPARE(entry.id.substr(20), id.substr(20));
            // The claimed time is in 2169 and the arrival is now, so the id made from the arrival
            // sorts before the one the writer chose.
            QVERIFY(entry.id < id);
            // Reading the file again must give the same id, or one message would look like two.
            QCOMPARE(read(name).id, entry.id);
        }
    }

    // Another user's files take their places by arrival, not by the names they chose.
    void arrivalOrder()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another owner needs root");
        // Writes a message with the claimed time and gives it to another user. An empty string
        // means that the owner could not be changed.
        const auto drop = [&](std::chrono::system_clock::time_point claimed) {
            InboxMessage m = message("hi");
            m.time = claimed;
            const std::string id = InboxDrop(dir.path().toStdString(), m);
            const QByteArray path =
                QFile::encodeName(dir.filePath(QString::fromStdString(id) + ".msg"));
            return ::chown(path.constData(), 54321, 54321) == 0 ? id : std::string();
        };
        // The time of the last status change, which the change of owner sets and which a writer
        // cannot choose with utimensat(). The pair compares seconds first and then nanoseconds.
        const auto ctime = [&](const std::string &id) {
            struct stat info = {};
            ::stat(QFile::encodeName(dir.filePath(QString::fromStdString(id) + ".msg")).constData(),
                   &info);
            return std::pair(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
        };
        using std::chrono::hours;
        // Arrives first but claims a time 100 years after 1970, so its file name sorts last.
        const std::string late = drop(std::chrono::system_clock::time_point(hours(24 * 365 * 100)));
        QVERIFY(!late.empty());
        // File times move in steps of the kernel's clock tick: the second comes in a later one.
        std::string early;
        // Drops the second message again and again until its status time is later than the first
        // one's. Each round removes the file of the round before, so just one such message is left
        // in the end.
        QVERIFY(QTest::qWaitFor([&] {
            if (!early.empty())
                QFile::remove(dir.filePath(QString::fromStdString(early) + ".msg"));
            early = drop(std::chrono::system_clock::time_point(hours(1)));
            return ctime(early) > ctime(late);
        }));
        QVERIFY(early < late); // as the writer named them
        // The ids turn the order of the names around: the message named late arrived first and so
        // comes first.
        QVERIFY(read(QString::fromStdString(late) + ".msg").id <
                read(QString::fromStdString(early) + ".msg").id);
    }
};

// These tests open no window, so the application object is made without a connection to a display.
QTEST_GUILESS_MAIN(TestInbox)
#include "tst_inbox.moc"
