// The version numbers of executables, read from their ELF package-metadata note.
#include "TestSupport.h"

#include "lib_FileVersion.h"

#include <QBuffer>
#include <QRandomGenerator>

namespace {

struct Version
{
    unsigned major = 0, minor = 0, release = 0, build = 0;
    bool found = false;
};

Version versionOf(const QString &path)
{
    Version v;
    v.found = GetFileVersion(path, v.major, v.minor, v.release, v.build);
    return v;
}

Version versionOf(const QByteArray &image)
{
    QBuffer buffer;
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    Version v;
    v.found = GetFileVersion(buffer, v.major, v.minor, v.release, v.build);
    return v;
}

QString velumoPath()
{
    return QStringLiteral(VELUMO_BIN_DIR "/velumo");
}

QByteArray velumoImage()
{
    QFile file(velumoPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Little-endian fields of the 64-bit ELF header.
quint64 field(const QByteArray &image, int at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | uchar(image.at(at + i));
    return value;
}

void setField(QByteArray &image, int at, int width, quint64 value)
{
    for (int i = 0; i < width; ++i, value >>= 8)
        image[at + i] = char(value & 0xff);
}

} // namespace

class TestFileVersion : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString write(const QString &name, const QByteArray &content)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        return file.fileName();
    }

private Q_SLOTS:
    void velumoCarriesItsVersion()
    {
        const Version v = versionOf(velumoPath());
        QVERIFY(v.found);
        QCOMPARE(QString("%1.%2.%3.%4").arg(v.major).arg(v.minor).arg(v.release).arg(v.build),
                 QStringLiteral("2.0.1.29"));
    }

    // Without its section table the file is still read, through its note segments.
    void noteSegmentsWithoutSections()
    {
        QByteArray image = velumoImage();
        QCOMPARE(image.left(5), QByteArray("\x7f"
                                           "ELF\x02"));
        setField(image, 40, 8, 0); // e_shoff
        setField(image, 60, 2, 0); // e_shnum
        const Version v = versionOf(image);
        QVERIFY(v.found);
        QCOMPARE(v.build, 29u);
    }

    void damagedAndForeignFiles_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("found");
        const QByteArray image = velumoImage();
        QByteArray farTable = image;
        setField(farTable, 40, 8, quint64(image.size()) + 4096); // section table past the end
        QByteArray hugeCount = image;
        setField(hugeCount, 60, 2, 0xffff);
        QByteArray noTables = farTable;
        setField(noTables, 32, 8, quint64(image.size()) + 4096); // and the segment table too
        QByteArray badVersion = image;
        const qsizetype json = badVersion.indexOf("\"version\":\"2.0.1.29\"");
        QVERIFY(json > 0);
        badVersion.replace(json, 20, "\"version\":\"2.0.1.x9\"");
        QByteArray threeParts = image;
        threeParts.replace(json, 20, "\"version\":\"2.0.129\" ");

        QTest::newRow("/bin/true, an ELF file without the note") << "/bin/true" << false;
        QTest::newRow("shell script") << write("script", "#!/bin/sh\necho hello\n") << false;
        QTest::newRow("empty file") << write("empty", {}) << false;
        QTest::newRow("directory") << dir.path() << false;
        QTest::newRow("missing path") << dir.filePath("no-such-file") << false;
        QTest::newRow("ELF header only") << write("header", image.left(64)) << false;
        QTest::newRow("truncated inside the note")
            << write("cut", image.left(image.indexOf("FDO") + 10)) << false;
        QTest::newRow("both tables past the end") << write("none", noTables) << false;
        QTest::newRow("version not a number") << write("nan", badVersion) << false;
        QTest::newRow("version of three parts") << write("three", threeParts) << false;
        // Damage the note segments survive: the version is still found there.
        QTest::newRow("truncated at half") << write("half", image.left(image.size() / 2)) << true;
        QTest::newRow("section table past the end") << write("far", farTable) << true;
        QTest::newRow("65535 sections") << write("count", hugeCount) << true;
    }

    void damagedAndForeignFiles()
    {
        QFETCH(QString, path);
        QFETCH(bool, found);
        QVERIFY(!path.isEmpty());
        const Version v = versionOf(path);
        QCOMPARE(v.found, found);
        QCOMPARE(v.major + v.minor + v.release + v.build, found ? 2u + 0 + 1 + 29 : 0u);
    }

    // Truncated and damaged copies of the real executable never crash the reader or make it read
    // outside the file; whatever they give is either nothing or four numbers of 16 bits.
    void fuzz()
    {
        const QByteArray image = velumoImage();
        QVERIFY(image.size() > 4096);
        const auto sectionTable = qsizetype(field(image, 40, 8));
        const qsizetype note = image.indexOf("FDO") - 12;
        QRandomGenerator random(1222);
        int found = 0;
        // One copy, damaged and mended again each round: copying the whole program 20,000 times
        // would cost far more than reading it (minutes for a sanitized build's program).
        QByteArray damaged = image;
        for (int round = 0; round < 20000; ++round) {
            QList<std::pair<qsizetype, char>> flipped;
            const int flips = 1 + random.bounded(8);
            for (int i = 0; i < flips; ++i) {
                // Damage where the reader looks: the header, the section table, the notes.
                const qsizetype areas[] = {0, sectionTable, note};
                const qsizetype base = areas[random.bounded(3)];
                const qsizetype at = std::min(damaged.size() - 1, base + random.bounded(1024));
                flipped.append({at, damaged.at(at)});
                damaged[at] = char(damaged.at(at) ^ (1 << random.bounded(8)));
            }
            const qsizetype length =
                random.bounded(4) == 0
                    ? random.bounded(int(std::min<qsizetype>(damaged.size(), note + 256)))
                    : damaged.size();
            // Read in place, without a copy that the mending below would have to detach.
            const Version v = versionOf(QByteArray::fromRawData(damaged.constData(), length));
            if (v.found) {
                ++found;
                QVERIFY(v.major <= 0xffff && v.minor <= 0xffff && v.release <= 0xffff &&
                        v.build <= 0xffff);
            } else {
                QCOMPARE(v.major + v.minor + v.release + v.build, 0u);
            }
            // Mended in the reverse order, as a place flipped twice must end as it began.
            for (auto i = flipped.size() - 1; i >= 0; --i)
                damaged[flipped.at(i).first] = flipped.at(i).second;
        }
        QVERIFY(found > 0); // damage elsewhere leaves the note readable
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "tst_file_version.moc"
