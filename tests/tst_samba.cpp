// What every program of Velumo's reads of Samba, as tables: the configuration as Samba reads
// it, its includes followed, and names as Samba compares them.
#include "SambaConfig.h"
#include "SambaNames.h"

#include "CoreSupport.h"

#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <memory>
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

} // namespace

class TestSamba : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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

    void netbiosName()
    {
        QCOMPARE(QString::fromStdString(NetbiosName("workstation-number-7")),
                 QStringLiteral("WORKSTATION-NUM"));
        QCOMPARE(QString::fromStdString(NetbiosName("pc1")), QStringLiteral("PC1"));
    }
};

QTEST_GUILESS_MAIN(TestSamba)
#include "tst_samba.moc"
