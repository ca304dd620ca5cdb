// The INI helpers on real files: what they read, what they leave on disk, how they fail.
#include "ReceivingSupport.h"
#include "TestSupport.h"

#include "lib_IniFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray Missing = QByteArrayLiteral("<no file>");
const QByteArray Unchanged = QByteArrayLiteral("<unchanged>");

// Waits until the ini_saver child has reported count whole saves (a line "saved" each).
bool waitForSaves(QProcess &saver, int count)
{
    int saves = 0;
    while (saves < count) {
        if (!saver.canReadLine() && !saver.waitForReadyRead(120000))
            return false;
        while (saver.canReadLine())
            saves += saver.readLine().trimmed() == "saved";
    }
    return true;
}

// A directory nobody can create files in, not even root: write bits off and, for root, the
// immutable flag. Undone when it goes.
class ReadOnlyDir
{
public:
    explicit ReadOnlyDir(const QString &path) : m_path(path)
    {
        m_ok = ::chmod(path.toLocal8Bit(), 0555) == 0;
        if (m_ok && ::geteuid() == 0)
            m_ok = m_immutable = Succeeds("chattr", {"+i", path});
    }
    ~ReadOnlyDir()
    {
        if (m_immutable)
            Succeeds("chattr", {"-i", m_path});
        ::chmod(m_path.toLocal8Bit(), 0755);
    }
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
    bool m_immutable = false;
};

// The text in one of the encodings a settings file comes in, with its byte-order mark.
QByteArray encoded(const QString &text, const QString &encoding)
{
    if (encoding == "UTF-8")
        return text.toUtf8();
    if (encoding == "UTF-8 BOM")
        return "\xEF\xBB\xBF" + text.toUtf8();
    if (encoding == "UTF-16LE")
        return "\xFF\xFE" + QStringEncoder(QStringConverter::Utf16LE).encode(text);
    if (encoding == "UTF-16BE")
        return "\xFE\xFF" + QStringEncoder(QStringConverter::Utf16BE).encode(text);
    qFatal("no such encoding: %s", qPrintable(encoding));
}

// UTF-16 code units as bytes, in the byte order of the encoding; these may be any units,
// surrogates without their other half too.
QByteArray units(std::initializer_list<char16_t> codes, const QString &encoding)
{
    QByteArray bytes;
    for (const char16_t code : codes) {
        const char high = char(code >> 8);
        const char low = char(code & 0xFF);
        bytes += encoding == "UTF-16BE" ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
    }
    return bytes;
}

// The lines, each followed by the line ending.
QString joined(const QStringList &lines, const QString &ending)
{
    QString text;
    for (const QString &line : lines)
        text += line + ending;
    return text;
}

} // namespace

class TestIniFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path;
    QString user; // made by the first test that needs one, removed at the end

    // That user's account, made at the first call; nullptr when it cannot be made.
    const passwd *testUser()
    {
        if (user.isEmpty() && MakeUser("velumoinifile"))
            user = QStringLiteral("velumoinifile");
        return user.isEmpty() ? nullptr : ::getpwnam(user.toLocal8Bit().constData());
    }

private Q_SLOTS:
    void cleanupTestCase()
    {
        if (!user.isEmpty())
            RemoveUser(user);
    }

    void init()
    {
        path = dir.filePath("Velumo.ini");
        QFile::remove(path);
    }

    // One operation on one file: what it returns and what the file holds afterwards.
    void operations_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QByteArray>("after");

        const auto row = [](const char *name, const QByteArray &before, const char *operation,
                            const char *section, const char *key, const QString &value,
                            const QString &result, const QByteArray &after = Unchanged) {
            QTest::newRow(name) << before << QString(operation) << QString(section) << QString(key)
                                << value << result << after;
        };
        const QByteArray basic = "[S]\nk=v\n";

        // Reading values.
        row("read", basic, "readString", "S", "k", "", "v");
        row("read, names in another case", basic, "readString", "s", "K", "", "v");
        row("read, blanks trimmed", "[ S ]\n  k \t=  v w \t\n", "readString", "S", "k", "", "v w");
        row("read, double quotes dropped", "[S]\nk=\" a \"\n", "readString", "S", "k", "", " a ");
        row("read, single quotes dropped", "[S]\nk='x'\n", "readString", "S", "k", "", "x");
        row("read, lone quote kept", "[S]\nk=\"x\n", "readString", "S", "k", "", "\"x");
        row("read, absent key", basic, "readString", "S", "nope", "", "");
        row("read, absent section", basic, "readString", "T", "k", "", "");
        row("read, missing file", Missing, "readString", "S", "k", "", "", Missing);
        row("read, first of duplicate keys", "[S]\nk=1\nk=2\n", "readString", "S", "k", "", "1");
        row("read, duplicate sections read as one", "[S]\na=1\n[T]\nb=0\n[S]\nb=2\n", "readString",
            "S", "b", "", "2");
        row("read, value ends at NUL", QByteArray("[S]\nk=ab\0cd\n", 12), "readString", "S", "k",
            "", "ab");
        row("read, Windows-1252 line", "[S]\nk=caf\xe9 \x80\n", "readString", "S", "k", "",
            "café €");
        row("read, UTF-8 line", "[S]\nk=caf\xc3\xa9\n", "readString", "S", "k", "", "café");
        row("read, BOM and CRLF", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "readString", "S", "k", "", "v");
        row("read, comment is no key", "[S]\n;k=v\n", "readString", "S", "k", "", "");
        row("read, key before any section", "k=v\n[S]\n", "readString", "S", "k", "", "");
        row("read, text after the header", "[S] ; the settings\nk=v\n", "readString", "S", "k", "",
            "v");

        // Listing keys.
        row("section, file order", "[S]\nb=1\na=2\nnoequals\nc=3\n", "readSection", "S", "", "",
            "true:b|a|c");
        row("section, duplicates merged", "[S]\na=1\n[T]\nx=1\n[s]\nb=2\n", "readSection", "S", "",
            "", "true:a|b");
        row("section, header only", "[S]\n[T]\nx=1\n", "readSection", "S", "", "",
            "false:untouched");
        row("section, absent", basic, "readSection", "T", "", "", "false:untouched");
        row("section, missing file", Missing, "readSection", "S", "", "", "false:untouched",
            Missing);

        // Booleans.
        const QList<QPair<const char *, const char *>> booleans = {
            {"1", "true"},   {"0", "false"},   {"2", "true"},    {"010", "true"},
            {"00", "false"}, {"0x0", "false"}, {"0X1F", "true"}, {"0xff", "true"},
            {"-1", "true"},  {" 1 ", "true"},  {"abc", "false"}, {"", "false"},
            {"0x", "false"}, {"1.5", "false"}, {"yes", "false"}, {"0x1g", "false"}};
        for (const auto &[stored, expected] : booleans)
            row(qPrintable(QString("bool \"%1\"").arg(stored)),
                QByteArray("[S]\nk=") + stored + "\n", "readBool", "S", "k", "", expected);
        row("bool, absent", basic, "readBool", "S", "nope", "", "false");

        // Writing.
        row("write creates the file", Missing, "writeString", "S", "k", "v", "true", "[S]\nk=v\n");
        row("write, no overwrite of a present key", basic, "writeNew", "S", "K", "x", "false");
        row("write, no overwrite, absent key", basic, "writeNew", "S", "j", "x", "true",
            "[S]\nk=v\nj=x\n");
        row("write replaces only its line", "; c\r\n[S]\r\nk = old\r\nz=1\r\n", "writeString", "s",
            "K", "new", "true", "; c\r\n[S]\r\nk =new\r\nz=1\r\n");
        row("write after the last key of the section", "[S]\na=1\n\n[T]\nb=2\n", "writeString", "S",
            "c", "3", "true", "[S]\na=1\nc=3\n\n[T]\nb=2\n");
        row("write into a header-only section", "[S]\n[T]\nb=2\n", "writeString", "S", "k", "v",
            "true", "[S]\nk=v\n[T]\nb=2\n");
        row("write a new section after a last line without ending", "[T]\nb=2", "writeString", "S",
            "k", "v", "true", "[T]\nb=2\n[S]\nk=v\n");
        row("write follows CRLF", "[T]\r\nb=2\r\n", "writeString", "S", "k", "v", "true",
            "[T]\r\nb=2\r\n[S]\r\nk=v\r\n");
        row("write keeps BOM, NUL and other encodings",
            QByteArray("\xEF\xBB\xBF[X]\nj=\xe9\0z\n[S]\nk=1\n", 22), "writeString", "S", "k", "2",
            "true", QByteArray("\xEF\xBB\xBF[X]\nj=\xe9\0z\n[S]\nk=2\n", 22));
        row("write UTF-8", Missing, "writeString", "S", "k", "Grüße", "true",
            "[S]\nk=Gr\xc3\xbc\xc3\x9f"
            "e\n");
        row("write refuses a line break", basic, "writeString", "S", "k", "a\n[T]", "false");
        row("write refuses a key with =", basic, "writeString", "S", "a=b", "x", "false");
        row("write bool true", Missing, "writeBool", "S", "k", "1", "true", "[S]\nk=1\n");
        row("write bool false", basic, "writeBool", "S", "k", "0", "true", "[S]\nk=0\n");

        // Erasing.
        row("erase keeps comments and other sections", "[A]\na=1\n[S]\n; keep\nk=1\n\n[B]\nb=2\n",
            "erase", "S", "", "", "true", "[A]\na=1\n; keep\n\n[B]\nb=2\n");
        row("erase every duplicate", "[S]\na=1\n[T]\nx=1\n[S]\nb=2\n", "erase", "s", "", "", "true",
            "[T]\nx=1\n");
        row("erase, header only", "[S]\n[T]\nx=1\n", "erase", "S", "", "", "false");
        row("erase, absent", basic, "erase", "T", "", "", "false");
        row("erase, missing file", Missing, "erase", "S", "", "", "false", Missing);
    }

    void operations()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, operation);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QString, result);
        QFETCH(QByteArray, after);

        if (before != Missing)
            QVERIFY(WriteFile(path, before));
        const auto boolean = [](bool b) { return b ? QStringLiteral("true") : "false"; };
        QString got;
        if (operation == "readString") {
            got = IniReadString(path, section, key);
        } else if (operation == "readBool") {
            got = boolean(IniReadBool(path, section, key));
        } else if (operation == "readSection") {
            QStringList list{"untouched"};
            const bool found = IniReadSection(path, section, list);
            got = boolean(found) + ':' + list.join('|');
        } else if (operation == "writeString") {
            got = boolean(IniWriteString(path, section, key, value, true));
        } else if (operation == "writeNew") {
            got = boolean(IniWriteString(path, section, key, value, false));
        } else if (operation == "writeBool") {
            got = boolean(IniWriteBool(path, section, key, value == "1", true));
        } else if (operation == "erase") {
            got = boolean(IniEraseSection(path, section));
        }
        QCOMPARE(got, result);
        QCOMPARE(ReadFile(path, Missing), after == Unchanged ? before : after);
    }

    // Files as Windows programs and other systems save them: each one is read, and every write
    // keeps its encoding, byte-order mark and line endings and leaves its other lines as they
    // were.
    void encodingsAndLineEndings_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("ending");
        QTest::newRow("UTF-8, LF") << "UTF-8"
                                   << "\n";
        QTest::newRow("UTF-8, CRLF") << "UTF-8"
                                     << "\r\n";
        QTest::newRow("UTF-8, CR only") << "UTF-8"
                                        << "\r";
        QTest::newRow("UTF-8 BOM, CRLF") << "UTF-8 BOM"
                                         << "\r\n";
        QTest::newRow("UTF-8 BOM, LF") << "UTF-8 BOM"
                                       << "\n";
        QTest::newRow("UTF-8 BOM, CR only") << "UTF-8 BOM"
                                            << "\r";
        QTest::newRow("UTF-16 LE BOM, CRLF (Notepad)") << "UTF-16LE"
                                                       << "\r\n";
        QTest::newRow("UTF-16 LE BOM, LF") << "UTF-16LE"
                                           << "\n";
        QTest::newRow("UTF-16 LE BOM, CR only") << "UTF-16LE"
                                                << "\r";
        QTest::newRow("UTF-16 BE BOM, CRLF") << "UTF-16BE"
                                             << "\r\n";
        QTest::newRow("UTF-16 BE BOM, LF") << "UTF-16BE"
                                           << "\n";
    }

    void encodingsAndLineEndings()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, ending);
        const QString city = QStringLiteral("Z\u00fcrich-B\u00fcro");
        const QString emoji = QStringLiteral("PC \U0001F600"); // beyond the BMP: a surrogate pair
        const QStringList lines = {
            "; Velumo settings", "[Computers]",   "Computer0=WORKSTATION7", "Computer1=" + city, "",
            "[Settings]",        "AlwaysOnTop=0", "Note = " + emoji};
        const auto file = [&](const QStringList &text) {
            return encoded(joined(text, ending), encoding);
        };
        QVERIFY(WriteFile(path, file(lines)));

        QStringList names;
        QVERIFY(IniReadSection(path, "Computers", names));
        QCOMPARE(names, (QStringList{"Computer0", "Computer1"}));
        QCOMPARE(IniReadString(path, "Computers", "Computer1"), city);
        QCOMPARE(IniReadString(path, "settings", "note"), emoji);
        QVERIFY(!IniReadBool(path, "Settings", "AlwaysOnTop"));
        QStringList values;
        QVERIFY(IniReadSectionValues(path, "Computers", values));
        QCOMPARE(values, (QStringList{"WORKSTATION7", city}));

        // A key that is there changes in its own line.
        QStringList after = lines;
        QVERIFY(IniWriteBool(path, "Settings", "AlwaysOnTop", true, true));
        after[6] = "AlwaysOnTop=1";
        QCOMPARE(ReadFile(path, Missing), file(after));
        QVERIFY(IniReadBool(path, "Settings", "AlwaysOnTop"));

        // A new key goes after the last key of its section.
        const QString polish = QStringLiteral("\u0141\u00f3d\u017a");
        QVERIFY(IniWriteString(path, "Computers", "Computer2", polish, true));
        after.insert(4, "Computer2=" + polish);
        QCOMPARE(ReadFile(path, Missing), file(after));
        QCOMPARE(IniReadString(path, "Computers", "Computer2"), polish);

        // A new section goes at the end.
        QVERIFY(IniWriteString(path, "Other", "k", "v", true));
        after += QStringList{"[Other]", "k=v"};
        QCOMPARE(ReadFile(path, Missing), file(after));

        // Rewriting the history: the old section goes, the new one comes at the end.
        QVERIFY(IniReplaceSection(path, "Computers", {{"Computer0", polish}, {"Computer1", "A"}}));
        after = QStringList{"; Velumo settings",   "",           "[Settings]", "AlwaysOnTop=1",
                            "Note = " + emoji,     "[Other]",    "k=v",        "[Computers]",
                            "Computer0=" + polish, "Computer1=A"};
        QCOMPARE(ReadFile(path, Missing), file(after));

        QVERIFY(IniEraseSection(path, "Other"));
        after.remove(5, 2);
        QCOMPARE(ReadFile(path, Missing), file(after));
    }

    // Bytes that are not valid text in the file's encoding stay where they are; the other lines
    // are read and written as ever.
    void damagedUnicodeFile_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("damaged"); // a line of the file as it is on disk
        QTest::addColumn<QByteArray>("tail");    // bytes after the last line
        for (const QString encoding : {"UTF-16LE", "UTF-16BE"}) {
            const QByteArray comment = units({u';', u' '}, encoding);
            QTest::newRow(qPrintable(encoding + ", high surrogate alone"))
                << encoding << comment + units({0xD83D, u'x'}, encoding) << QByteArray();
            QTest::newRow(qPrintable(encoding + ", low surrogate alone"))
                << encoding << comment + units({u'x', 0xDE00}, encoding) << QByteArray();
            QTest::newRow(qPrintable(encoding + ", high surrogate ends the line"))
                << encoding << comment + units({0xD83D}, encoding) << QByteArray();
            QTest::newRow(qPrintable(encoding + ", pair the wrong way round"))
                << encoding << units({u'j', u'=', 0xDE00, 0xD83D}, encoding) << QByteArray();
            QTest::newRow(qPrintable(encoding + ", odd byte at the end"))
                << encoding << comment << QByteArray("\x41", 1);
        }
    }

    void damagedUnicodeFile()
    {
        QFETCH(QString, encoding);
        QFETCH(QByteArray, damaged);
        QFETCH(QByteArray, tail);
        const auto text = [&](const QString &lines) { return encoded(lines, encoding).mid(2); };
        const QByteArray bom = encoded({}, encoding);
        const QByteArray newline = text("\r\n");
        QVERIFY(WriteFile(path, bom + text("[Computers]\r\n") + damaged + newline +
                                    text("Computer0=PC1\r\nComputer1=PC2\r\n") + tail));

        QStringList names;
        QVERIFY(IniReadSection(path, "Computers", names));
        QCOMPARE(names.mid(names.size() - 2), (QStringList{"Computer0", "Computer1"}));
        QCOMPARE(IniReadString(path, "Computers", "Computer1"), QStringLiteral("PC2"));

        QVERIFY(IniWriteString(path, "Computers", "Computer0", "pc9", true));
        QCOMPARE(ReadFile(path, Missing), bom + text("[Computers]\r\n") + damaged + newline +
                                              text("Computer0=pc9\r\nComputer1=PC2\r\n") + tail);
        QVERIFY(IniWriteString(path, "Settings", "AlwaysOnTop", "1", true));
        QCOMPARE(ReadFile(path, Missing),
                 bom + text("[Computers]\r\n") + damaged + newline +
                     text("Computer0=pc9\r\nComputer1=PC2\r\n[Settings]\r\n"
                          "AlwaysOnTop=1\r\n") +
                     tail);
    }

    // Files whose line endings are mixed, or that have none, are read and written as before: a
    // line ends at LF, with or without a CR before it.
    void mixedLineEndings_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("value");    // of k in S
        QTest::addColumn<QByteArray>("after"); // once j=1 is written into S
        QTest::newRow("CR and LF") << QByteArray("[S]\nk=v\n; old\r; mac\n") << "v"
                                   << QByteArray("[S]\nk=v\nj=1\n; old\r; mac\n");
        QTest::newRow("CR-LF and a CR inside a line")
            << QByteArray("[S]\r\nk=v\rw\r\n") << "v\rw" << QByteArray("[S]\r\nk=v\rw\r\nj=1\r\n");
        QTest::newRow("no line ending") << QByteArray("[S]") << "" << QByteArray("[S]\nj=1\n");
    }

    void mixedLineEndings()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        QVERIFY(WriteFile(path, before));
        QCOMPARE(IniReadString(path, "S", "k"), value);
        QVERIFY(IniWriteString(path, "S", "j", "1", true));
        QCOMPARE(ReadFile(path, Missing), after);
    }

    // Root saving a file of another user's, as when root runs velumo from that user's folder:
    // the new file belongs to the user and group the old one did, with the old one's mode.
    void rootKeepsOwnerGroupAndMode_data()
    {
        QTest::addColumn<QString>("group"); // empty: the user's own
        QTest::addColumn<int>("mode");
        QTest::newRow("private") << QString() << 0600;
        QTest::newRow("group can read") << QString() << 0640;
        QTest::newRow("group can write, others read") << QString() << 0664;
        QTest::newRow("another group") << "users" << 0660;
        QTest::newRow("all can write") << QString() << 0666;
        QTest::newRow("set-group-ID bit") << QString() << 02640;
    }

    void rootKeepsOwnerGroupAndMode()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QFETCH(QString, group);
        QFETCH(int, mode);
        const passwd *entry = testUser();
        QVERIFY(entry);
        const uid_t uid = entry->pw_uid;
        gid_t gid = entry->pw_gid;
        if (!group.isEmpty()) {
            const struct group *other = ::getgrnam(group.toLocal8Bit().constData());
            QVERIFY(other);
            gid = other->gr_gid;
        }
        const QString folder = HomeOf(user) + "/velumo";
        QVERIFY(MakeFolderOf(folder, user));
        const QString inside = folder + "/Velumo.ini";
        QVERIFY(WriteFile(inside, "[Settings]\nAlwaysOnTop=0\n"));
        const QByteArray native = QFile::encodeName(inside);
        QCOMPARE(::chown(native.constData(), uid, gid), 0);
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);

        // Owner, group and mode, as "uid:gid:mode".
        const auto ownership = [&native] {
            struct stat info = {};
            if (::stat(native.constData(), &info) != 0)
                return QStringLiteral("<no file>");
            return QStringLiteral("%1:%2:%3")
                .arg(info.st_uid)
                .arg(info.st_gid)
                .arg(info.st_mode & 07777, 4, 8, QChar(u'0'));
        };
        const QString expected =
            QStringLiteral("%1:%2:%3").arg(uid).arg(gid).arg(mode, 4, 8, QChar(u'0'));
        QCOMPARE(ownership(), expected);
        QVERIFY(IniWriteBool(inside, "Settings", "AlwaysOnTop", true, true));
        QCOMPARE(ownership(), expected);
        QVERIFY(IniReplaceSection(inside, "Computers", {{"Computer0", "PC1"}}));
        QCOMPARE(ownership(), expected);
        QVERIFY(IniEraseSection(inside, "Computers"));
        QCOMPARE(ownership(), expected);
        QCOMPARE(ReadFile(inside, Missing), QByteArray("[Settings]\nAlwaysOnTop=1\n"));
        // The user can still change the file after root did.
        const QStringList asUser = AsUser(user);
        QCOMPARE(RunProgram(asUser.first(),
                            asUser.mid(1) + QStringList{"sh", "-c", "echo x=1 >> \"$0\"", inside})
                     .exitCode,
                 0);
    }

    // A user saving a file of a group the user is not in (a group the user has left, say) cannot
    // give the new file that group. The save still goes ahead, as the user's own file, with the
    // old mode but nothing for its group: the old group's bits would open the file to the
    // user's own group, which may be shared.
    void aGroupNotOursGetsNothing_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("saved");
        QTest::newRow("group can read") << 0640 << 0600;
        QTest::newRow("group can write") << 0660 << 0600;
        QTest::newRow("others can read") << 0664 << 0604;
        QTest::newRow("set-group-ID bit") << 02640 << 0600;
        QTest::newRow("private") << 0600 << 0600;
    }

    void aGroupNotOursGetsNothing()
    {
        if (::geteuid() != 0)
            QSKIP("a file of a group its owner is not in needs root to make");
        QFETCH(int, mode);
        QFETCH(int, saved);
        const passwd *entry = testUser();
        QVERIFY(entry);
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        const QString folder = HomeOf(user) + "/velumo-group";
        QVERIFY(MakeFolderOf(folder, user));
        const QString inside = folder + "/Velumo.ini";
        QVERIFY(WriteFile(inside, "[Settings]\nAlwaysOnTop=0\n"));
        const QByteArray native = QFile::encodeName(inside);
        QCOMPARE(::chown(native.constData(), uid, 0), 0); // root's group, which the user is not in
        QCOMPARE(::chmod(native.constData(), mode_t(mode)), 0);

        QProcess saver;
        const QStringList asUser = AsUser(user);
        saver.start(asUser.first(),
                    asUser.mid(1) +
                        QStringList{QCoreApplication::applicationDirPath() + "/ini_saver", inside});
        QVERIFY(saver.waitForStarted());
        QVERIFY(waitForSaves(saver, 1));
        ::kill(pid_t(saver.processId()), SIGKILL);
        QVERIFY(saver.waitForFinished());

        struct stat info = {};
        QCOMPARE(::stat(native.constData(), &info), 0);
        QCOMPARE(info.st_uid, uid);
        QCOMPARE(info.st_gid, gid);
        QCOMPARE(int(info.st_mode & 07777), saved);
        QStringList names;
        QVERIFY(IniReadSection(inside, "Computers", names));
        QVERIFY(names.size() == 2000 || names.size() == 3000);
    }

    // Reading all values at once gives, key by key, what reading each one gives.
    void sectionValuesMatchSingleReads()
    {
        QVERIFY(WriteFile(path,
                          "[S]\nb=1\nB=2\n\xc3\x84=3\n\xc3\xa4=4\n[T]\nx=0\n[s]\nc=\"5\"\nb=6\n"));
        QStringList names;
        QStringList values;
        QVERIFY(IniReadSection(path, "S", names));
        QVERIFY(IniReadSectionValues(path, "S", values));
        QStringList single;
        for (const QString &name : names)
            single.append(IniReadString(path, "S", name));
        QCOMPARE(values, single);
        QCOMPARE(values, (QStringList{"1", "1", "3", "3", "5", "1"}));
        QStringList untouched{"x"};
        QVERIFY(!IniReadSectionValues(path, "U", untouched));
        QCOMPARE(untouched, QStringList{"x"});
    }

    // Reading a list tells whether writing it back would change the file, exactly: never "as
    // written" for a file a replacement changes, always for one it leaves as it is. The files
    // are made of lines near to what a save writes, and of lines that differ a little.
    void listKnowsWhenItIsAsWritten()
    {
        // A file is a few of these, then the list as a save writes it, each line now and then
        // one of these instead.
        const QList<QByteArray> pieces = {"[Computers]",
                                          "[computers]",
                                          "[Settings]",
                                          "AlwaysOnTop=1",
                                          "computer1=b",
                                          "Computer0 =a",
                                          "Computer1=\"q\"",
                                          "Computer3=\xe4",
                                          "Computer0=a ",
                                          "; note",
                                          "",
                                          "Computer4=x\0y",
                                          "\xc3\x84=1",
                                          "Computer01=z",
                                          "Computer1=b",
                                          "Computer2=b c"};
        const QList<QByteArray> names = {"a", "\xc3\xa4", "b c", "", "pc.example.lan"};
        const QList<QByteArray> starts = {"", "\xEF\xBB\xBF"};
        QRandomGenerator random(11);
        int upToDateSeen = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray content = starts.at(random.bounded(2));
            const QByteArray ending = QList<QByteArray>{"\n", "\r\n", "\r"}.at(random.bounded(3));
            // Mostly one ending for the file, now and then another one.
            const auto end = [&] { return random.bounded(12) == 0 ? QByteArray("\n") : ending; };
            const auto piece = [&] { return pieces.at(random.bounded(int(pieces.size()))); };
            for (int i = random.bounded(3); i > 0; --i)
                content += piece() + end();
            content += (random.bounded(10) ? QByteArray("[Computers]") : piece()) + end();
            for (int i = 0, count = random.bounded(5); i < count; ++i) {
                content += random.bounded(10) ? "Computer" + QByteArray::number(i) + '=' +
                                                    names.at(random.bounded(int(names.size())))
                                              : piece();
                content += end();
            }
            if (random.bounded(6) == 0)
                content.chop(1);
            QVERIFY(WriteFile(path, content));
            QStringList values;
            bool upToDate = false;
            if (!IniReadSectionList(path, "Computers", "Computer", values, upToDate))
                continue;
            QStringList single;
            QVERIFY(IniReadSectionValues(path, "Computers", single));
            QCOMPARE(values, single);
            // A value read with a CR in it (a bare CR ending the file) cannot be written back,
            // so its list is not as a write would make it.
            if (!IniReplaceSectionWithList(path, "Computers", "Computer", values)) {
                QVERIFY2(!upToDate, content.toPercentEncoding(" []=;\"").constData());
                continue;
            }
            const bool unchanged = ReadFile(path, Missing) == content;
            QVERIFY2(upToDate == unchanged, content.toPercentEncoding(" []=;\"").constData());
            upToDateSeen += upToDate;
        }
        QVERIFY(upToDateSeen > 50);
        // Keys of other names give their values as read, and are never as written.
        QVERIFY(WriteFile(path, "[Computers]\nComputer0=a\nKey = \"b\"\ncomputer0=c\n"));
        QStringList values;
        bool upToDate = true;
        QVERIFY(IniReadSectionList(path, "computers", "Computer", values, upToDate));
        QCOMPARE(values, (QStringList{"a", "b", "a"}));
        QVERIFY(!upToDate);
        values = {"x"};
        QVERIFY(!IniReadSectionList(path, "Missing", "Computer", values, upToDate));
        QCOMPARE(values, QStringList{"x"});
    }

    // Files far larger than a piece of reading: a list is read in one pass that lets go of what
    // it has passed, a look-up reads only as far as its key. Lines that cross from one piece to
    // the next, lines longer than a piece, and a first piece without a line end all read as the
    // whole file does.
    void longFilesReadInPieces_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asWritten");
        const auto list = [](const QByteArray &ending, int count, const QByteArray &odd) {
            QByteArray out = "[Computers]" + ending;
            for (int i = 0; i < count; ++i) {
                // Names of every length up to 40, some in Latin-1 and some beyond it.
                QByteArray name = "pc-" + QByteArray(i % 37, char('a' + i % 26));
                if (i % 101 == 0)
                    name += "Ã¤";
                if (i % 257 == 0)
                    name += "âº";
                out += "Computer" + QByteArray::number(i) + '=' +
                       (i == count / 2 && !odd.isEmpty() ? odd : name) + ending;
            }
            return out;
        };
        const QByteArray settings = "[Settings]\nAlwaysOnTop=1\n";
        QTest::newRow("LF") << settings + list("\n", 20000, {}) << true;
        QTest::newRow("CRLF") << "[Settings]\r\nAlwaysOnTop=1\r\n" + list("\r\n", 20000, {})
                              << true;
        QTest::newRow("byte-order mark")
            << "\xEF\xBB\xBF" + settings + list("\n", 20000, {}) << true;
        QTest::newRow("a first line longer than a piece")
            << "; " + QByteArray(100000, 'x') + '\n' + settings + list("\n", 20000, {}) << true;
        QTest::newRow("a name longer than a piece")
            << settings + list("\n", 20000, QByteArray(150000, 'n')) << true;
        QTest::newRow("a value with blanks far down")
            << settings + list("\n", 20000, " spaced ") << false;
        QTest::newRow("a section after the list")
            << settings + list("\n", 20000, {}) + "[Last]\nk=v\n"
            << false;
        QTest::newRow("no line end at the end")
            << settings + list("\n", 20000, {}) + "Computer20000=z" << false;
        QTest::newRow("CR only") << "[Settings]\rAlwaysOnTop=1\r" + list("\r", 20000, {}) << true;
    }

    void longFilesReadInPieces()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asWritten);
        QVERIFY(WriteFile(path, content));
        QStringList values;
        bool upToDate = !asWritten;
        QVERIFY(IniReadSectionList(path, "Computers", "Computer", values, upToDate));
        QStringList single;
        QVERIFY(IniReadSectionValues(path, "Computers", single));
        QCOMPARE(values.size(), single.size());
        QVERIFY(values == single);
        QCOMPARE(upToDate, asWritten);
        QCOMPARE(IniReadString(path, "Settings", "AlwaysOnTop"), "1");
        QCOMPARE(IniReadString(path, "Computers", "Computer19999"), single.value(19999));
        QCOMPARE(IniReadString(path, "Last", "k"), content.endsWith("k=v\n") ? "v" : "");
        // Written back as it was read, the file is the same when it was as written.
        QVERIFY(IniReplaceSectionWithList(path, "Computers", "Computer", values));
        QCOMPARE(ReadFile(path) == content, asWritten);
        QStringList again;
        QVERIFY(IniReadSectionValues(path, "Computers", again));
        QVERIFY(again == values);
    }

    // A CR inside a line of a file whose lines end in LF is part of its value, which no write
    // can store: the list read never calls such a list as written, and a write of the value as
    // read is refused, the file left as it was.
    void listWithAValueNoWriteCanStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value"); // of Computer0, as read
        QTest::newRow("a CR inside") << QByteArray("[Computers]\nComputer0=p\rq\n") << "p\rq";
        QTest::newRow("a CR first") << QByteArray("[Computers]\nComputer0=\r1\n") << "\r1";
        QTest::newRow("a CR alone") << QByteArray("[Computers]\nComputer0=\r\r\n") << "\r";
        QTest::newRow("a CR first, not ASCII")
            << QByteArray("[Computers]\nComputer0=\r\xc3\xa4\n") << "\r\u00e4";
        QTest::newRow("a CR first, CRLF file")
            << QByteArray("[Computers]\r\nComputer0=\r1\r\n") << "\r1";
        QTest::newRow("a CR first, second key")
            << QByteArray("[Computers]\nComputer0=a\nComputer1=\r1\n") << "a";
    }

    void listWithAValueNoWriteCanStore()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QVERIFY(WriteFile(path, content));
        QStringList values;
        bool upToDate = true;
        QVERIFY(IniReadSectionList(path, "Computers", "Computer", values, upToDate));
        QVERIFY(!upToDate);
        QCOMPARE(values.value(0), value);
        QStringList single;
        QVERIFY(IniReadSectionValues(path, "Computers", single));
        QCOMPARE(values, single);
        QVERIFY(!IniReplaceSectionWithList(path, "Computers", "Computer", values));
        QVERIFY(!IniWriteString(path, "Computers", "Computer9", values.constLast(), true));
        QCOMPARE(ReadFile(path), content);
    }

    // Replacing a section leaves exactly what erasing it and writing key after key would.
    void replaceEqualsEraseThenWrites()
    {
        const QList<QByteArray> pieces = {"[Computers]",
                                          "[computers]",
                                          "[Other]",
                                          "[Settings]",
                                          "Computer0=a",
                                          "computer1=b",
                                          "Foo=c",
                                          "; note",
                                          "",
                                          "junk line",
                                          "x=1",
                                          "  Computer2 = d ",
                                          "[Computers] ; again"};
        const QStringList names = {"Computer0", "Computer1",  "computer1", "Computer2",
                                   "Other",     "\u00c4rger", "\u00e4RGER"};
        QRandomGenerator random(7);
        const QString reference = dir.filePath("reference.ini");
        for (int round = 0; round < 400; ++round) {
            QByteArray content;
            const int lines = random.bounded(9);
            const bool crlf = random.bounded(2);
            for (int i = 0; i < lines; ++i)
                content += pieces.at(random.bounded(int(pieces.size()))) + (crlf ? "\r\n" : "\n");
            if (random.bounded(3) == 0)
                content.chop(crlf ? 2 : 1);
            IniKeys keys;
            const int count = random.bounded(5);
            for (int i = 0; i < count; ++i)
                keys.append({names.at(random.bounded(int(names.size()))),
                             QString::number(random.bounded(100))});
            const bool existed = random.bounded(4) != 0;
            QFile::remove(path);
            QFile::remove(reference);
            if (existed) {
                QVERIFY(WriteFile(path, content));
                QVERIFY(WriteFile(reference, content));
            }

            IniEraseSection(reference, "Computers");
            for (const auto &[name, value] : keys)
                IniWriteString(reference, "Computers", name, value, true);
            QVERIFY(IniReplaceSection(path, "Computers", keys));
            QCOMPARE(ReadFile(path, Missing), ReadFile(reference, Missing));
        }
    }

    // A list written as a section gives what its numbered keys written with IniReplaceSection
    // give, beyond ASCII, with every ending, and refuses a value that cannot be stored.
    void replaceWithListEqualsNumberedKeys()
    {
        const QList<QByteArray> pieces = {"[Computers]",
                                          "[Settings]",
                                          "AlwaysOnTop=1",
                                          "Computer0=a",
                                          "computer7=x",
                                          "; note",
                                          ""};
        const QStringList values = {"pc1", "\u00c4rger",  "",     "b c",      "\u263a\U0001F600",
                                    "q\"", "line\nbreak", "cr\r", "nul\u0000"};
        QRandomGenerator random(5);
        const QString reference = dir.filePath("reference.ini");
        for (int round = 0; round < 400; ++round) {
            QByteArray content;
            const QByteArray ending = QList<QByteArray>{"\n", "\r\n", "\r"}.at(random.bounded(3));
            const int lines = random.bounded(6);
            for (int i = 0; i < lines; ++i)
                content += pieces.at(random.bounded(int(pieces.size()))) + ending;
            QStringList list;
            IniKeys keys;
            const int count = random.bounded(14);
            for (int i = 0; i < count; ++i) {
                // Mostly values that can be stored, now and then one that cannot.
                list.append(values.at(random.bounded(random.bounded(8) ? 6 : int(values.size()))));
                keys.append({"Computer" + QString::number(i), list.last()});
            }
            QVERIFY(WriteFile(path, content));
            QVERIFY(WriteFile(reference, content));
            const bool written = IniReplaceSection(reference, "Computers", keys);
            QCOMPARE(IniReplaceSectionWithList(path, "Computers", "Computer", list), written);
            QCOMPARE(ReadFile(path, Missing), ReadFile(reference, Missing));
            if (!written)
                QCOMPARE(ReadFile(path, Missing), content);
        }
        QVERIFY(!IniReplaceSectionWithList(path, "Computers", "Bad=", {"x"}));
        QVERIFY(!IniReplaceSectionWithList(path, "Computers", " ", {"x"}));
    }

    // A file whose last line ends in a bare CR: what is written after it leaves that CR where
    // it was, a part of the line, and the line reads as before.
    void bareCarriageReturnAtTheEndStays_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("LF file") << QByteArray("[S]\nFoo=bar\r");
        QTest::newRow("CRLF file") << QByteArray("[S]\r\nFoo=bar\r");
        QTest::newRow("a blank line last") << QByteArray("[S]\nFoo=bar\n\r");
    }

    void bareCarriageReturnAtTheEndStays()
    {
        QFETCH(QByteArray, before);
        const auto writes = {
            +[](const QString &file) { return IniWriteString(file, "S", "New", "x", true); },
            +[](const QString &file) { return IniWriteString(file, "T", "New", "x", true); },
            +[](const QString &file) {
                return IniReplaceSectionWithList(file, "T", "Computer", {"a", "b"});
            }};
        for (const auto write : writes) {
            QVERIFY(WriteFile(path, before));
            const QString foo = IniReadString(path, "S", "Foo");
            QVERIFY(write(path));
            const QByteArray after = ReadFile(path, Missing);
            // Every CR that ended no line before still ends none.
            const auto bare = [](const QByteArray &bytes) {
                qsizetype count = 0;
                for (qsizetype i = 0; i < bytes.size(); ++i)
                    count += bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n');
                return count;
            };
            QVERIFY2(bare(after) == bare(before), after.toPercentEncoding().constData());
            QCOMPARE(IniReadString(path, "S", "Foo"), foo);
            QVERIFY(IniReadString(path, "S", "New") == "x" ||
                    IniReadString(path, "T", "New") == "x" ||
                    IniReadString(path, "T", "Computer1") == "b");
        }
    }

    // A line that starts with the bytes of a byte-order mark in the middle of a file (two files
    // put together) is not a header, and stays none when the lines before it go: a key written
    // to that section afterwards goes under a header of its own.
    void byteOrderMarkInTheMiddleStaysInert()
    {
        const QByteArray before = "[A]\nk=1\n\xEF\xBB\xBF[B]\n[C]\nc=1\n";
        const auto changes = {
            +[](const QString &file) { return IniEraseSection(file, "A"); },
            +[](const QString &file) {
                return IniReplaceSection(file, "A", {{"k", "2"}});
            },
            +[](const QString &file) { return IniReplaceSectionWithList(file, "A", "k", {}); }};
        for (const auto change : changes) {
            QVERIFY(WriteFile(path, before));
            QVERIFY(change(path));
            QVERIFY(IniWriteString(path, "B", "y", "1", true));
            const QByteArray after = ReadFile(path, Missing);
            QVERIFY2(after.contains("\xEF\xBB\xBF[B]\n[C]\nc=1\n") && after.count("[B]") == 2,
                     after.toPercentEncoding().constData());
            QCOMPARE(IniReadString(path, "B", "y"), QStringLiteral("1"));
            QCOMPARE(IniReadString(path, "C", "c"), QStringLiteral("1"));
        }
    }

    // Under a limit on memory that a file near the size cap exceeds, every operation fails as
    // for a file it cannot read, and the program goes on.
    void noMemoryForTheFileIsAFailure()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer's allocator ends the program when memory runs out, where the "
              "system's lets the allocation fail");
#endif
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly));
        // The largest file that is read: one long line of NUL bytes, and the section last, so
        // that a look-up, which reads only as far as its key, reads all of it too. The file is
        // read into a buffer of its size, which a heap the process has reserved already may
        // hold when it is much smaller.
        const QByteArray section = "\n[S]\nk=v\n";
        QVERIFY(big.resize(64 * 1024 * 1024 - section.size()));
        QVERIFY(big.seek(big.size()));
        QVERIFY(big.write(section) == section.size());
        big.close();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // What the process has now, and 16 MiB more: not enough for the file.
            QFile status("/proc/self/status");
            qint64 sizeKiB = 0;
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmSize:"))
                        sizeKiB = line.mid(7).trimmed().split(' ').first().toLongLong();
                }
            }
            const rlimit limit{rlim_t(sizeKiB + 16 * 1024) * 1024,
                               rlim_t(sizeKiB + 16 * 1024) * 1024};
            if (sizeKiB == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
                ::_exit(3);
            QStringList list{"kept"};
            bool asWritten = false;
            const bool failed = IniReadString(path, "S", "k").isEmpty() &&
                                !IniWriteString(path, "S", "k", "w", true) &&
                                !IniReplaceSectionWithList(path, "S", "k", {"a"}) &&
                                !IniReadSectionList(path, "S", "k", list, asWritten) &&
                                !IniReadSectionValues(path, "S", list) &&
                                !IniEraseSection(path, "S") && list == QStringList{"kept"};
            ::_exit(failed ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "ended by a signal: an exception left the settings store");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QFileInfo(path).size(), qint64(64 * 1024 * 1024)); // untouched
    }

    void readOnlyFileIsKept()
    {
        QVERIFY(WriteFile(path, "[S]\nk=v\n"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
        QVERIFY(!IniWriteString(path, "S", "k", "w", true));
        QVERIFY(!IniEraseSection(path, "S"));
        QVERIFY(!IniReplaceSection(path, "S", {{"k", "w"}}));
        QCOMPARE(ReadFile(path, Missing), QByteArray("[S]\nk=v\n"));
        QCOMPARE(IniReadString(path, "S", "k"), QStringLiteral("v"));
    }

    void readOnlyDirectory()
    {
        QTemporaryDir locked;
        const QString inside = locked.filePath("Velumo.ini");
        QVERIFY(WriteFile(inside, "[S]\nk=v\n"));
        QFile::setPermissions(inside, QFile::ReadOwner | QFile::WriteOwner);
        ReadOnlyDir guard(locked.path());
        if (!guard.ok())
            QSKIP("this file system cannot make a directory read-only for this user");
        QVERIFY(!IniWriteString(inside, "S", "k", "w", true));
        QCOMPARE(IniReadString(inside, "S", "k"), QStringLiteral("v"));
        QVERIFY(!IniWriteString(locked.filePath("new.ini"), "S", "k", "w", true));
        QVERIFY(!QFile::exists(locked.filePath("new.ini")));
    }

    void directoryInsteadOfFile()
    {
        QVERIFY(QDir(dir.path()).mkpath("Velumo.ini"));
        QCOMPARE(IniReadString(path, "S", "k"), QString());
        QVERIFY(!IniReadBool(path, "S", "k"));
        QVERIFY(!IniWriteString(path, "S", "k", "v", true));
        QVERIFY(QFileInfo(path).isDir());
        QDir(path).removeRecursively();
    }

    void writesThroughSymbolicLink()
    {
        const QString target = dir.filePath("real.ini");
        QVERIFY(WriteFile(target, "[S]\nk=v\n"));
        QVERIFY(QFile::link(target, path));
        QVERIFY(IniWriteString(path, "S", "k", "w", true));
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(ReadFile(target, Missing), QByteArray("[S]\nk=w\n"));
        QFile::remove(target);
    }

    void keepsPermissions()
    {
        QVERIFY(WriteFile(path, "[S]\nk=v\n"));
        const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
        QFile::setPermissions(path, mode);
        QVERIFY(IniWriteString(path, "S", "k", "w", true));
        QCOMPARE(QFile::permissions(path) & 0x7077, mode);
    }

    void hugeFileIsLeftAlone()
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[S]\nk=v\n");
        QVERIFY(file.resize(80 * 1024 * 1024)); // sparse: costs no disk
        file.close();
        QCOMPARE(IniReadString(path, "S", "k"), QString());
        QVERIFY(!IniWriteString(path, "S", "k", "w", true));
        QCOMPARE(QFileInfo(path).size(), 80 * 1024 * 1024);
    }

    void fullDiskKeepsTheOldFile()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to mount a small file system");
        QTemporaryDir mountPoint;
        if (!Succeeds("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", mountPoint.path()}))
            QSKIP("cannot mount a tmpfs here");
        const auto unmount = qScopeGuard([&] { Succeeds("umount", {mountPoint.path()}); });
        const QString inside = mountPoint.filePath("Velumo.ini");
        QVERIFY(WriteFile(inside, "[S]\nk=v\n"));
        // Fill the rest of the file system.
        QFile filler(mountPoint.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        QVERIFY(!IniWriteString(inside, "S", "k", QString(20000, u'w'), true));
        QCOMPARE(ReadFile(inside, Missing), QByteArray("[S]\nk=v\n"));
        QCOMPARE(QDir(mountPoint.path()).entryList(QDir::Files).size(), 2); // no temporary left
    }

    // A process killed at any moment of a save leaves the old file or the new one, never a part.
    void killedMidSaveLeavesAWholeFile()
    {
        const QString saver = QCoreApplication::applicationDirPath() + "/ini_saver";
        QVERIFY(WriteFile(path, "; my settings\n[Settings]\nAlwaysOnTop=1\n"));

        // First one whole save, timed: from the saver's start to its first save. The kills
        // below fall anywhere within twice that time, so that, however fast this computer and
        // this build are, some land before the first save, many during one, some after.
        qint64 firstSaveUs = 0;
        {
            QProcess child;
            QElapsedTimer timer;
            timer.start();
            child.start(saver, {path});
            QVERIFY(child.waitForStarted());
            QVERIFY(waitForSaves(child, 1));
            firstSaveUs = timer.nsecsElapsed() / 1000;
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
        }

        QRandomGenerator random(99);
        int killed = 0;
        for (int round = 0; round < 60; ++round) {
            QProcess child;
            child.start(saver, {path});
            QVERIFY(child.waitForStarted());
            // Not a wait for anything: where the kill falls in the saving is the point.
            QThread::usleep(ulong(random.bounded(2 * firstSaveUs + 1)));
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
            killed += child.exitStatus() == QProcess::CrashExit;

            // Whether the kill fell before, during or after a save: the file is whole, the
            // history of one save or of the next, never a part.
            QStringList names;
            QStringList values;
            QVERIFY(IniReadSection(path, "Computers", names));
            IniReadSectionValues(path, "Computers", values);
            QCOMPARE(values.size(), names.size());
            // Each history the saver writes is complete: 2,000 or 3,000 names, one mark.
            QVERIFY(names.size() == 2000 || names.size() == 3000);
            const QString mark = values.first().section(u'-', 0, 0);
            for (qsizetype i = 0; i < names.size(); ++i) {
                QCOMPARE(names.at(i), QStringLiteral("Computer%1").arg(i));
                QCOMPARE(values.at(i), QStringLiteral("%1-%2").arg(mark).arg(i));
            }
            QVERIFY(
                ReadFile(path, Missing).startsWith("; my settings\n[Settings]\nAlwaysOnTop=1\n"));
        }
        QVERIFY(killed > 50);
    }
};

QTEST_GUILESS_MAIN(TestIniFiles)
#include "tst_lib_inifiles.moc"
