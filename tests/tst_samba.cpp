// What every program of Velumo's reads of Samba, as tables: the configuration as Samba reads
// it, its includes followed, names as Samba compares them, and the text of messages as smbd
// hands it over.
#include "NetBios.h"
#include "SambaConfig.h"
#include "SambaMessages.h"
#include "SambaNames.h"

#include "CoreSupport.h"

#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <iconv.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QStringList texts(const std::vector<std::string> &list)
{
    QStringList result;
    for (const std::string &item : list)
        result.append(QString::fromStdString(item));
    return result;
}

// The bytes in another character set by the C library's iconv; nothing when any of them cannot go.
std::optional<QByteArray> converted(const QByteArray &bytes, const char *from, const char *to)
{
    const iconv_t converter = iconv_open(to, from);
    if (converter == iconv_t(-1))
        return std::nullopt;
    QByteArray input = bytes;
    QByteArray output(bytes.size() * 4 + 16, '\0');
    char *in = input.data();
    size_t inLeft = size_t(input.size());
    char *out = output.data();
    size_t outLeft = size_t(output.size());
    const bool done = iconv(converter, &in, &inLeft, &out, &outLeft) != size_t(-1);
    iconv_close(converter);
    if (!done)
        return std::nullopt;
    output.truncate(output.size() - qsizetype(outLeft));
    return output;
}

// What a message's text becomes on its way through Samba: the sender's smbclient -M makes each
// line feed CR LF and sends pieces of 127 bytes, each in its dos charset, or as it is where that
// fails; the receiving smbd decodes them all with its dos charset, or hands the bytes over as
// they came when that fails, and takes the CR out of each CR LF. net has smbclient send bytes
// in the code page already, which go as they are.
QByteArray throughSamba(const QByteArray &utf8, const char *page, bool byNet)
{
    QByteArray sent;
    if (byNet) {
        sent = converted(utf8, "UTF-8", page).value_or(QByteArray());
        sent.replace("\n", "\r\n");
    } else {
        QByteArray buffer = utf8;
        buffer.replace("\n", "\r\n");
        for (qsizetype at = 0; at < buffer.size(); at += 127) {
            const QByteArray piece = buffer.mid(at, 127);
            sent += converted(piece, "UTF-8", page).value_or(piece);
        }
    }
    QByteArray received = converted(sent, page, "UTF-8").value_or(sent);
    return received.replace("\r\n", "\n");
}

// Answers the first name query that comes to port 137 of the loopback network with answers,
// one datagram each, each with an address of its own (198.18.9.1 onwards), all at once, as the
// members of a workgroup do. socket is bound already; the thread that runs it ends with it.
void AnswerAll(int socket, int answers)
{
    char query[512];
    sockaddr_in asker{};
    socklen_t size = sizeof asker;
    const ssize_t got =
        ::recvfrom(socket, query, sizeof query, 0, reinterpret_cast<sockaddr *>(&asker), &size);
    if (got < 12 + 34 + 4)
        return;
    for (int n = 0; n < answers; ++n) {
        std::string answer(query, 2);
        answer += std::string("\x85\x00\x00\x00\x00\x01\x00\x00\x00\x00", 10);
        answer.append(query + 12, 34);
        const uint32_t address = htonl((198u << 24) | (18u << 16) | (9u << 8) | uint32_t(1 + n));
        answer += std::string("\x00\x20\x00\x01\x00\x00\x00\x00\x00\x06\x80\x00", 12);
        answer.append(reinterpret_cast<const char *>(&address), 4);
        ::sendto(socket, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&asker),
                 size);
    }
}

} // namespace

class TestSamba : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A workgroup's answers that came while the one who takes them was busy with the answers
    // before (net starts a member's delivery as its answer comes) are all taken: the quiet time
    // that ends the answers counts from when the lookup listens again. Real datagrams, in a
    // network namespace of the test's own (its loopback only).
    void groupAnswersWhileBusy()
    {
        if (::geteuid() != 0)
            QSKIP("a network namespace of the test's own needs root");
        std::vector<Ipv4> found;
        QString problem;
        // The thread's own network, with its own loopback up: the sockets it makes live there.
        std::thread lookup([&] {
            if (::unshare(CLONE_NEWNET) != 0) {
                problem = QStringLiteral("no network namespace: %1").arg(strerror(errno));
                return;
            }
            const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq loopback{};
            std::strcpy(loopback.ifr_name, "lo");
            loopback.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
            const bool up = ::ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
            ::close(control);
            const int answerer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in port137{};
            port137.sin_family = AF_INET;
            port137.sin_port = htons(137);
            port137.sin_addr.s_addr = htonl(0x7f000002);
            if (!up ||
                ::bind(answerer, reinterpret_cast<sockaddr *>(&port137), sizeof port137) != 0) {
                problem = QStringLiteral("no loopback to answer on");
                return;
            }
            std::thread answering(AnswerAll, answerer, 12);
            NetbiosLookupEach("WORKGROUP", 0x00, {{0x7f000002, 0x7f000001}},
                              std::chrono::steady_clock::now() + std::chrono::seconds(1),
                              [&](Ipv4 address) {
                                  found.push_back(address);
                                  // Longer than the quiet time, as a delivery's start can be.
                                  std::this_thread::sleep_for(2 * GroupQuietTime);
                              });
            answering.join();
            ::close(answerer);
        });
        lookup.join();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(int(found.size()), 12);
    }

    // The configuration as Samba reads it, includes followed.
    void sambaConfig_data()
    {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("included"); // the file include = INCLUDED names
        QTest::addColumn<QString>("field");
        QTest::addColumn<QStringList>("value");
        const QString none;
        QTest::newRow("defaults") << "" << none << "order"
                                  << QStringList{"lmhosts", "wins", "host", "bcast"};
        QTest::newRow("name resolve order") << "[global]\nName Resolve Order = BCAST host\n"
                                            << none << "order" << QStringList{"bcast", "host"};
        QTest::newRow("wins servers, tagged and not")
            << "[global]\nwins server = 198.18.4.2, mary:198.18.4.3\n"
            << none << "wins" << QStringList{"198.18.4.2", "198.18.4.3"};
        QTest::newRow("interfaces, continued on the next line")
            << "[global]\ninterfaces = eth1 \\\n  198.18.3.10/24\nbind interfaces only = Yes\n"
            << none << "interfaces" << QStringList{"eth1", "198.18.3.10/24", "bind"};
        QTest::newRow("a share's parameters do not count")
            << "[global]\nworkgroup = TRIO\n[pub]\nworkgroup = OTHER\nwins server = 1.2.3.4\n"
            << none << "workgroup" << QStringList{"TRIO"};
        QTest::newRow("include in global")
            << "[global]\nworkgroup = A\ninclude = INCLUDED\nnetbios name = pc1\n"
            << "wins server = 198.18.4.2\nworkgroup = B\n"
            << "workgroup" << QStringList{"B"};
        QTest::newRow("an included file's values, and later lines over them")
            << "[global]\ninclude = INCLUDED\nwins server = 198.18.9.9\n"
            << "wins server = 198.18.4.2\n"
            << "wins" << QStringList{"198.18.9.9"};
        QTest::newRow("an include that opens a share")
            << "[global]\ninclude = INCLUDED\nworkgroup = A\n"
            << "[share]\npath = /srv\n"
            << "workgroup" << QStringList{"WORKGROUP"};
        QTest::newRow("an include of itself ends") << "[global]\ninclude = MAIN\nworkgroup = LOOP\n"
                                                   << none << "workgroup" << QStringList{"LOOP"};
        QTest::newRow("an include that needs a client is skipped")
            << "[global]\ninclude = INCLUDED.%m\nworkgroup = A\n"
            << "workgroup = B\n"
            << "workgroup" << QStringList{"A"};
        QTest::newRow("a missing include is skipped")
            << "[global]\ninclude = /nonexistent/smb.conf\nworkgroup = A\n"
            << none << "workgroup" << QStringList{"A"};
        QTest::newRow("unix charset") << "unix charset = ISO-8859-1\n"
                                      << none << "unix" << QStringList{"ISO-8859-1"};
        QTest::newRow("wins support") << "[global]\nwins support = true\n"
                                      << none << "winssupport" << QStringList{"yes"};
        // Samba compares section names and the words of booleans without case and blanks.
        QTest::newRow("[glo bal] is [global]")
            << "[share]\npath = /srv\n[ Glo bal ]\nworkgroup = SPACED\n"
            << none << "workgroup" << QStringList{"SPACED"};
        QTest::newRow("[globals] is [global]")
            << "[share]\npath = /srv\n[GLOBALS]\nworkgroup = PLURAL\n"
            << none << "workgroup" << QStringList{"PLURAL"};
        QTest::newRow("a vertical tab in a name is a blank too")
            << "[global]\nwork\vgroup = SPACED\n"
            << none << "workgroup" << QStringList{"SPACED"};
        QTest::newRow("a boolean with a blank in it")
            << "[global]\nwins support = T rue\n"
            << none << "winssupport" << QStringList{"yes"};
    }

    void sambaConfig()
    {
        QFETCH(QString, main);
        QFETCH(QString, included);
        QFETCH(QString, field);
        QFETCH(QStringList, value);
        QTemporaryDir folder;
        const QString mainPath = folder.filePath("smb.conf");
        const QString includedPath = folder.filePath("included.conf");
        const auto write = [](const QString &path, QString text) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text.toUtf8());
        };
        main.replace("INCLUDED", includedPath).replace("MAIN", mainPath);
        write(mainPath, main);
        if (!included.isNull()) {
            write(includedPath, included);
            write(includedPath + ".%m", included);
        }
        const SambaConfig samba = ReadSambaConfig(mainPath.toStdString());
        QStringList got;
        if (field == "order")
            got = texts(samba.nameResolveOrder);
        else if (field == "wins")
            got = texts(samba.winsServers);
        else if (field == "interfaces")
            got = texts(samba.interfaces) +
                  (samba.bindInterfacesOnly ? QStringList{"bind"} : QStringList{});
        else if (field == "workgroup")
            got = {QString::fromStdString(samba.workgroup)};
        else if (field == "unix")
            got = {QString::fromStdString(samba.unixCharset)};
        else if (field == "winssupport")
            got = {samba.winsSupport ? "yes" : "no"};
        QCOMPARE(got, value);
    }

    // Includes that must not hold the reader up: a FIFO, a file that includes itself several
    // times or is included back by the file it includes, a file far too large for a
    // configuration. Each file is read at most once on a chain of includes; a link is followed.
    void sambaConfigIncludes_data()
    {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QString>("included"); // what INCLUDED holds
        QTest::addColumn<QString>("kind");     // of INCLUDED: file, link (to a file), fifo, huge
        QTest::addColumn<QString>("workgroup");
        QTest::addColumn<QStringList>("reads"); // the chain of every file read, in order
        const QString main = "smb.conf";
        const QString both = "smb.conf included.conf";
        QTest::newRow("a FIFO") << "[global]\ninclude = INCLUDED\nworkgroup = AFTER\n"
                                << ""
                                << "fifo"
                                << "AFTER" << QStringList{main};
        QTest::newRow("itself, three times")
            << "[global]\nworkgroup = SELF\ninclude = MAIN\ninclude = MAIN\ninclude = MAIN\n"
               "netbios name = pc7\n"
            << ""
            << "file"
            << "SELF" << QStringList{main};
        QTest::newRow("a loop through another file")
            << "[global]\nworkgroup = TOP\ninclude = INCLUDED\n"
            << "workgroup = OTHER\ninclude = MAIN\ninclude = MAIN\n"
            << "file"
            << "OTHER" << QStringList{main, both};
        QTest::newRow("the same file twice, one after the other")
            << "[global]\ninclude = INCLUDED\nworkgroup = TOP\ninclude = INCLUDED\n"
            << "workgroup = OTHER\n"
            << "file"
            << "OTHER" << QStringList{main, both, both};
        QTest::newRow("through a link") << "[global]\ninclude = INCLUDED\n"
                                        << "workgroup = LINKED\n"
                                        << "link"
                                        << "LINKED" << QStringList{main, both};
        QTest::newRow("a huge file") << "[global]\nworkgroup = TOP\ninclude = INCLUDED\n"
                                     << "workgroup = HUGE\n"
                                     << "huge"
                                     << "TOP" << QStringList{main};
    }

    void sambaConfigIncludes()
    {
        QFETCH(QString, main);
        QFETCH(QString, included);
        QFETCH(QString, kind);
        QFETCH(QString, workgroup);
        QFETCH(QStringList, reads);
        QTemporaryDir folder;
        const QString mainPath = folder.filePath("smb.conf");
        const QString includedPath = folder.filePath("included.conf");
        const QString target = kind == "link" ? folder.filePath("target.conf") : includedPath;
        main.replace("INCLUDED", includedPath).replace("MAIN", mainPath);
        included.replace("MAIN", mainPath);
        QVERIFY(WriteFile(mainPath, main.toUtf8()));
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(includedPath).constData(), 0600), 0);
        } else {
            QVERIFY(WriteFile(target, included.toUtf8()));
            if (kind == "huge") // 64 MiB, most of it a hole
                QVERIFY(QFile::resize(target, 64 << 20));
            if (kind == "link")
                QVERIFY(QFile::link(target, includedPath));
        }

        // Read in a thread of its own, so that a reader that blocks or goes on and on fails the
        // test instead of holding it up.
        struct Reading
        {
            std::atomic<bool> done = false;
            SambaConfig samba;
            QStringList reads;
        };
        const auto reading = std::make_shared<Reading>();
        const std::string path = mainPath.toStdString();
        const QString prefix = folder.path() + u'/';
        std::thread reader([reading, path, prefix] {
            reading->samba = ReadSambaConfig(path, [&](const std::vector<std::string> &chain) {
                reading->reads.append(texts(chain).join(u' ').remove(prefix));
            });
            reading->done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return reading->done.load(); }, 20000);
        if (!returned) {
            // Let a reader stuck on the FIFO go, then leave it to end with the program.
            const int fd =
                ::open(QFile::encodeName(includedPath).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            reader.detach();
            QFAIL("the configuration was still being read after 20 seconds");
        }
        reader.join();
        QCOMPARE(QString::fromStdString(reading->samba.workgroup), workgroup);
        QCOMPARE(reading->reads, reads);
        if (QTest::currentDataTag() == QLatin1String("itself, three times"))
            QCOMPARE(reading->samba.netbiosName, std::string("PC7"));
    }

    // smbclient -M sends a piece of 127 bytes that its dos charset cannot take in UTF-8 as it is,
    // and the receiving smbd reads it as the DOS code page: velumo-deliver puts back what the
    // sender wrote, and leaves text that came as written alone. Both ends have the same dos
    // charset here.
    void misreadUtf8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("byNet");   // else by smbclient -M
        QTest::addColumn<bool>("misread"); // taken as UTF-8 that smbd read as the code page
        QTest::addColumn<QString>("shown");
        const auto row = [](const char *name, const QString &text, const char *page, bool misread) {
            QTest::newRow(name) << text << page << false << misread << text;
        };
        const QString german = QStringLiteral("Grüße aus Köln – 5 €");
        row("German, in CP850", german, "CP850", true);
        row("German, in CP437", german, "CP437", true);
        row("German, in CP1252, which holds all of it", german, "CP1252", false);
        row("German and an emoji, in CP1252", QStringLiteral("Grüße 😀"), "CP1252", true);
        row("French", QStringLiteral("Ça coûte 5 € à Noël, n’est-ce pas ?"), "CP850", true);
        row("Cyrillic", QStringLiteral("Привет из Москвы! Как дела?"), "CP850", true);
        // CP1252 lacks 0x81 (the last byte of с): smbd hands the bytes over as they came.
        row("Cyrillic, in CP1252", QStringLiteral("Привет из Москвы! Как дела?"), "CP1252", false);
        row("Greek", QStringLiteral("Καλημέρα από την Αθήνα"), "CP437", true);
        row("CJK", QStringLiteral("你好，世界。今天开会吗？"), "CP850", true);
        row("emoji", QStringLiteral("Danke! 👍😀"), "CP850", true);
        // Pieces that go in the code page between pieces that go in UTF-8.
        row("mixed: most pieces in the code page, one not",
            QStringLiteral("Käse und Brot. ").repeated(9) + QStringLiteral("Grüße 😀, Ирина. ") +
                QStringLiteral("Käse und Brot. ").repeated(9),
            "CP850", true);
        // The end of the first piece cuts the ü in two: neither piece can go in the code page.
        row("a character cut by the pieces", QString(126, u'a') + QStringLiteral("ü und mehr"),
            "CP850", true);
        // Every line feed is CR LF in the pieces.
        row("lines, CR LF in the pieces",
            QStringLiteral("Zeile mit Käse\n").repeated(12) + QStringLiteral("und € am Ende\n"),
            "CP850", true);
        row("plain ASCII", QStringLiteral("Lunch at noon?\nYes."), "CP850", false);
        const QString cheese = QStringLiteral("Käse, Öl und Brötchen für 3,50 DM");
        row("CP850 text by smbclient", cheese, "CP850", false);
        QTest::newRow("CP850 text by net") << cheese << "CP850" << true << false << cheese;
        row("Latin-1 text in CP1252", QStringLiteral("Café crème, ½ Preis"), "CP1252", false);
        // CP850 text whose bytes are valid UTF-8 by chance (┬ü is C2 81): it stays, for its
        // UTF-8 would be a C1 control character, which nobody writes.
        QTest::newRow("valid UTF-8 by chance, a C1 control")
            << QStringLiteral("┬ü ┬ü") << "CP850" << true << false << QStringLiteral("┬ü ┬ü");
        // ├ñ is C3 A4, ä in UTF-8: text such as this cannot be told from a sender's UTF-8.
        QTest::newRow("valid UTF-8 by chance, a letter: taken as UTF-8")
            << QStringLiteral("├ñ") << "CP850" << true << true << QStringLiteral("ä");
    }

    void misreadUtf8()
    {
        QFETCH(QString, text);
        QFETCH(QString, page);
        QFETCH(bool, byNet);
        QFETCH(bool, misread);
        QFETCH(QString, shown);
        const QByteArray name = page.toLatin1();
        const std::string received =
            throughSamba(text.toUtf8(), name.constData(), byNet).toStdString();
        QCOMPARE(received != text.toStdString(), misread && text == shown);
        const CodePage codePage(name.toStdString());
        QVERIFY(codePage.isValid());
        const std::optional<std::string> meant = MisreadUtf8(received, codePage);
        QCOMPARE(meant.has_value(), misread);
        QCOMPARE(QString::fromStdString(meant.value_or(received)), shown);
    }

    void netbiosName()
    {
        QCOMPARE(QString::fromStdString(NetbiosName("workstation-number-7")),
                 QStringLiteral("WORKSTATION-NUM"));
        QCOMPARE(QString::fromStdString(NetbiosName("pc1")), QStringLiteral("PC1"));
    }
};

QTEST_GUILESS_MAIN(TestSamba)
#include "tst_samba.moc"
