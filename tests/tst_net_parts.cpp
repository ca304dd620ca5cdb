// The parts of net that need neither root nor a network, as tables: what smbclient's output and
// exit mean, lmhosts, the networks broadcasts go to, and the text on its way into the code page.
#include "Interfaces.h"
#include "MessageText.h"
#include "NameResolution.h"
#include "Smbclient.h"

#include "CoreSupport.h"

#include <QtTest>
#include <sstream>

namespace {

// Lets the interface table be written as dotted text. A typo there ends the whole run through
// qFatal, so no row is ever compared against a half-read or zero address.
Ipv4 ip(const char *text)
{
    Ipv4 address = 0;
    if (!ParseIpv4(text, &address))
        qFatal("not an address: %s", text);
    return address;
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. QFETCH finds a
// column by its name and type, so a column renamed or retyped in one must change in the other.
// Q_OBJECT in a .cpp file is why the moc output is included at the end.
class TestNetParts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // smbclient -M's exit and output, into net's exit code and the reason it gives.
    void smbclientOutcome_data()
    {
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("delivered") << false << 0 << 0 << QByteArray() << int(Delivered) << "";
        QTest::newRow("delivered, with chatter")
            << false << 0 << 0
            << QByteArray(
                   "Connected. Type your message, ending it with a Control-D\nsent 5 bytes\n")
            << int(Delivered) << "";
        // Exit code 0 alone does not prove delivery: an NT_STATUS in the output must win over it,
        // or a refused message would be reported as delivered.
        QTest::newRow("refused, though smbclient ends well")
            << false << 0 << 0
            << QByteArray("Connected. Type your message, ending it with a Control-D\n"
                          "cli_message returned NT_STATUS_INVALID_SMB\n")
            << int(Refused) << "R1 does not accept messages (NT_STATUS_INVALID_SMB)";
        // This status gets its own wording. The reason names the target as the caller gave it, R1,
        // and not the address smbclient printed.
        QTest::newRow("nothing on port 139")
            << false << 1 << 0
            << QByteArray("Connection to 198.18.0.13 failed (Error NT_STATUS_CONNECTION_REFUSED)\n")
            << int(NotReachable) << "nothing receives messages at R1";
        QTest::newRow("no route")
            << false << 1 << 0
            << QByteArray("Connection to 198.18.0.99 failed (Error NT_STATUS_HOST_UNREACHABLE)\n")
            << int(NotReachable) << "R1 cannot be reached (NT_STATUS_HOST_UNREACHABLE)";
        // Without an NT_STATUS to quote, the output itself goes into the parentheses; with no
        // output either, as in the next row, the exit code takes its place.
        QTest::newRow("a failure without a status")
            << false << 1 << 0 << QByteArray("session setup failed\n") << int(NotReachable)
            << "R1 cannot be reached (session setup failed)";
        QTest::newRow("a failure that says nothing")
            << false << 3 << 0 << QByteArray() << int(NotReachable)
            << "R1 cannot be reached (smbclient ended with exit code 3)";
        // The exit code is -1 here and in the crash row below, so only the timedOut flag and the
        // signal tell a silent peer from a local failure.
        QTest::newRow("out of time")
            << true << -1 << 0 << QByteArray() << int(NotReachable) << "R1 did not answer in time";
        QTest::newRow("crashed") << false << -1 << 11 << QByteArray() << int(LocalFailure)
                                 << "smbclient was ended by signal 11";
        // Exit code 127 is what a program that could not be started or loaded leaves behind. It
        // says nothing about R1, so the result is LocalFailure although other nonzero codes mean
        // NotReachable.
        QTest::newRow("a library missing")
            << false << 127 << 0
            << QByteArray("smbclient: error while loading shared libraries: libsmbclient.so.0\n")
            << int(LocalFailure) << "smbclient could not run: smbclient: error while loading";
    }

    void smbclientOutcome()
    {
        QFETCH(bool, timedOut);
        QFETCH(int, exitCode);
        QFETCH(int, signal);
        QFETCH(QByteArray, output);
        QFETCH(int, code);
        QFETCH(QString, says);
        // The members are filled by position. exitCode and signal are both int, so swapping them
        // would still compile.
        const ToolRun run{timedOut, exitCode, signal, output.toStdString()};
        const Delivery delivery = SmbclientDelivery(run, "R1");
        QCOMPARE(int(delivery.code), code);
        const QString reason = QString::fromStdString(delivery.reason);
        // A substring is enough, so a row may give just the telling part, as the missing library
        // row does by stopping at "loading".
        QVERIFY2(reason.contains(says), qPrintable(reason));
        // Catches a reason that opens parentheses for a detail and then has none to put in them.
        QVERIFY(!reason.contains("()"));
    }

    void lmhosts_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address"); // empty: not found
        const QString file = "# Samba's lmhosts\n"
                             "127.0.0.1 localhost\n"
                             "198.18.5.11  FAR\n"
                             "198.18.5.12\tprinter#20   #PRE\n"
                             "198.18.5.13 \"WITH BLANK\"\n"
                             "not-an-address NOPE\n"
                             "#198.18.5.14 HIDDEN\n"
                             "198.18.5.15\n";
        QTest::newRow("plain") << file << "FAR"
                               << "198.18.5.11";
        QTest::newRow("any case") << file << "far"
                                  << "198.18.5.11";
        // The name matches, but the entry is bound to type 20 by its suffix while the lookup asks
        // for MessengerType. The #PRE after it is a separate word and not part of the name.
        QTest::newRow("a line for another type") << file << "PRINTER"
                                                 << "";
        QTest::newRow("quoted") << file << "with blank"
                                << "198.18.5.13";
        QTest::newRow("not an address") << file << "NOPE"
                                        << "";
        // A # at the start of a line hides the whole line, whereas one directly after a name
        // introduces its type.
        QTest::newRow("a comment") << file << "HIDDEN"
                                   << "";
        // An entry with the suffix #03 answers a lookup for MessengerType, just as FAR does with
        // no suffix at all.
        QTest::newRow("messaging type") << "198.18.5.16 PC#03\n"
                                        << "pc"
                                        << "198.18.5.16";
        QTest::newRow("unknown") << file << "NEAR"
                                 << "";
    }

    void lmhosts()
    {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QString, address);
        std::istringstream text(file.toStdString());
        const std::optional<Ipv4> found =
            LmhostsLookup(ParseLmhosts(text), name.toStdString(), MessengerType);
        // A lookup that found nothing becomes a null QString, which compares equal to the empty
        // text in the table.
        QCOMPARE(found ? QString::fromStdString(Ipv4Text(*found)) : QString(), address);
    }

    // Where broadcasts go, from the interfaces as the system lists them and "interfaces".
    void broadcastNetworks_data()
    {
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QStringList>("broadcasts");
        QTest::newRow("every interface that can")
            << QStringList{} << QStringList{"198.18.2.255", "198.18.3.255", "198.18.8.127"};
        QTest::newRow("by name") << QStringList{"eth1"} << QStringList{"198.18.3.255"};
        QTest::newRow("by pattern")
            << QStringList{"eth[01]"} << QStringList{"198.18.2.255", "198.18.3.255"};
        QTest::newRow("by address") << QStringList{"198.18.2.10"} << QStringList{"198.18.2.255"};
        QTest::newRow("an address with a mask of its own")
            << QStringList{"198.18.3.10/16"} << QStringList{"198.18.255.255"};
        QTest::newRow("a dotted mask")
            << QStringList{"198.18.3.10/255.255.255.0"} << QStringList{"198.18.3.255"};
        QTest::newRow("a network") << QStringList{"198.18.8.0/25"} << QStringList{"198.18.8.127"};
        QTest::newRow("options after a semicolon")
            << QStringList{"eth0;speed=1000"} << QStringList{"198.18.2.255"};
        // Naming an interface does not override its limits. wg0 has an ordinary /24 and is left
        // out because its last flag, the ability to broadcast, is false.
        QTest::newRow("the loopback, a /31 and a /32 never")
            << QStringList{"lo", "p2p", "wg0", "host"} << QStringList{};
        QTest::newRow("down") << QStringList{"down0"} << QStringList{};
        // Items that match nothing give an empty result; they must not fall back to every
        // interface as an empty list does.
        QTest::newRow("nothing of this computer's")
            << QStringList{"203.0.113.0/24", "nosuch0"} << QStringList{};
        // eth0 is reached by name, by address and by pattern, yet its network appears once, or a
        // message would be broadcast there repeatedly.
        QTest::newRow("each once") << QStringList{"eth0", "198.18.2.10", "eth[01]"}
                                   << QStringList{"198.18.2.255", "198.18.3.255"};
    }

    void broadcastNetworks()
    {
        QFETCH(QStringList, wanted);
        QFETCH(QStringList, broadcasts);
        // eth0 as "ip addr add 198.18.2.10/24 dev eth0" leaves it: no broadcast address given.
        const std::vector<LocalInterface> interfaces = {
            {"lo", ip("127.0.0.1"), ip("255.0.0.0"), true, true, false},
            {"eth0", ip("198.18.2.10"), ip("255.255.255.0"), true, false, true},
            {"eth1", ip("198.18.3.10"), ip("255.255.255.0"), true, false, true},
            {"eth2", ip("198.18.8.10"), ip("255.255.255.128"), true, false, true},
            {"p2p", ip("198.18.9.0"), ip("255.255.255.254"), true, false, true},
            {"host", ip("198.18.9.9"), ip("255.255.255.255"), true, false, true},
            {"wg0", ip("198.18.10.1"), ip("255.255.255.0"), true, false, false},
            {"down0", ip("198.18.11.1"), ip("255.255.255.0"), false, false, true},
        };
        std::vector<std::string> list;
        for (const QString &item : wanted)
            list.push_back(item.toStdString());
        QStringList got;
        for (const BroadcastNetwork &network : BroadcastNetworks(interfaces, list))
            got.append(QString::fromStdString(Ipv4Text(network.broadcast)));
        // The lists are compared in order, so the sequence of the results is checked too.
        QCOMPARE(got, broadcasts);
    }

    // The sender's bytes, read in its character set and composed.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("invalid");
        QTest::newRow("UTF-8") << QByteArray("café") << QByteArray("UTF-8") << "café" << 0;
        // In UTF-8, E9 and EF each announce a three-byte sequence. Only that byte may be replaced:
        // swallowing the announced length would also lose the blank and the n after "caf".
        QTest::newRow("a broken byte takes nothing after it")
            << QByteArray("caf\xe9 na\xefve") << QByteArray("UTF-8")
            << QString("caf\uFFFD na\uFFFDve") << 2;
        // E2 82 is the start of a three-byte sequence. Each of the two bytes left over gives its
        // own replacement character and counts separately.
        QTest::newRow("a sequence cut off at the end")
            << QByteArray("ok\xe2\x82") << QByteArray("UTF-8") << QString("ok\uFFFD\uFFFD") << 2;
        QTest::newRow("Latin-1") << QByteArray("caf\xe9") << QByteArray("ISO-8859-1") << "café"
                                 << 0;
        // The first é arrives as e plus the combining accent CC 81, the second as one character;
        // both must come out as U+00E9.
        QTest::newRow("composed") << QByteArray("e\xcc\x81t\xc3\xa9") << QByteArray("UTF-8")
                                  << QString("\u00e9t\u00e9") << 0;
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, charset);
        QFETCH(QString, text);
        QFETCH(int, invalid);
        std::string decoded;
        // Starting from -1 makes a count that was never written fail, since even clean input
        // expects 0.
        int count = -1;
        QVERIFY(DecodeMessage(bytes.toStdString(), charset.toStdString(), &decoded, &count));
        QCOMPARE(QString::fromStdString(decoded), text);
        QCOMPARE(count, invalid);
        // Stands last because it hands over the same string again, whose content has been compared
        // by now.
        QVERIFY(!DecodeMessage("x", "NO-SUCH-CHARSET", &decoded));
    }

    // Into CP850: what it has as it is, close substitutes for what it lacks, '?' at last.
    void codePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("arrives"); // CP850 read back
        QTest::addColumn<int>("replaced");
        QTest::newRow("what CP850 has") << "Grüße, café, naïve, ½ ×"
                                        << "Grüße, café, naïve, ½ ×" << 0;
        // Close substitutes do not count as replaced, and they may be longer than the original:
        // one dash becomes two hyphens, the ellipsis three dots.
        QTest::newRow("typographic punctuation") << "‘a’ “b” c… d—e f–g"
                                                 << "'a' \"b\" c... d--e f-g" << 0;
        QTest::newRow("the euro") << "5 €"
                                  << "5 EUR" << 0;
        QTest::newRow("compatibility forms") << "ﬁne ＡＢ ™"
                                             << "fine AB TM" << 0;
        // ř and ź lose their accents, while á and ó exist in CP850 and stay. Ł has no
        // decomposition into L and a mark, so it becomes '?'. The final '?' was typed by the
        // sender, hence a count of 1 and not 2.
        QTest::newRow("letters without their accents") << "Dvořák, Łódź?"
                                                       << "Dvorák, ?ódz?" << 1;
        QTest::newRow("a mark that composes with nothing") << "q\u0303"
                                                           << "q" << 0;
        QTest::newRow("other scripts") << "Привет 你好"
                                       << "?????? ??" << 8;
        // The emoji takes four bytes in UTF-8 and two units in UTF-16 but must give a single '?',
        // so counting goes by code point.
        QTest::newRow("emoji") << "ok 😀"
                               << "ok ?" << 1;
        QTest::newRow("a question mark is not a replacement") << "why?"
                                                              << "why?" << 0;
        QTest::newRow("the replacement character") << "caf\uFFFD"
                                                   << "caf?" << 1;
    }

    void codePage()
    {
        QFETCH(QString, text);
        QFETCH(QString, arrives);
        QFETCH(int, replaced);
        const DosCodePage cp850("CP850");
        QVERIFY(cp850.isValid());
        int count = -1;
        const QByteArray bytes =
            QByteArray::fromStdString(cp850.encode(text.toStdString(), &count));
        // Reading the bytes back through Qt's own converter lets the table hold readable text and
        // checks the encoder against a second implementation.
        QStringDecoder fromCp850("IBM 850");
        QVERIFY(fromCp850.isValid());
        QCOMPARE(QString(fromCp850(bytes)), arrives);
        QCOMPARE(count, replaced);
        QVERIFY(!DosCodePage("NO-SUCH-CODE-PAGE").isValid());
    }

    void mostlyReplaced_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("refused");
        // Four of the seven visible characters are replaced, which is more than half. Counted in
        // UTF-8 bytes it would be 4 of 15, and the message would pass.
        QTest::newRow("CJK with a little Latin") << "你好世界, ok" << true;
        QTest::newRow("emoji alone") << "😀😀 🎉" << true;
        QTest::newRow("a name in another script") << "Meet Иван in room 4" << false;
        // Two of four visible characters is exactly half and still passes; only more than half is
        // refused.
        QTest::newRow("half, blanks not counted") << "ab      你好" << false;
        QTest::newRow("plain") << "hello" << false;
    }

    void mostlyReplaced()
    {
        QFETCH(QString, text);
        QFETCH(bool, refused);
        const DosCodePage cp850("CP850");
        int replaced = 0;
        const std::string utf8 = text.toStdString();
        // Just the count matters here, so the encoded bytes are dropped.
        cp850.encode(utf8, &replaced);
        QCOMPARE(MostlyReplaced(replaced, VisibleCharacters(utf8)), refused);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNetParts)
#include "tst_net_parts.moc"
