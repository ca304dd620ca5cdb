// The remembered names and the "Always on top" choice, kept in Velumo.ini beside the program.
#include "MainFormFixture.h"

#include "lib_IniFiles.h"

#include <QProcess>
#include <QRandomGenerator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Marks a missing settings file in the tables. An empty QByteArray cannot do this, because it
// means a file that is there with nothing in it, and the tests expect different results for the
// two.
const QByteArray NoFile = QByteArrayLiteral("<no file>");

// Counts the times a window is hidden or loses its exposure.
class HideCounter : public QObject
{
public:
    int count = 0;
    // Returning false lets the event go on to the window, so watching it does not change what it
    // does.
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds 0 or 1, so only a Hide event raises the count.
        count += event->type() == QEvent::Hide;
        return false;
    }
};

} // namespace

// Each test puts a settings file in place, opens the main form on it, works the form as a user
// would, and then compares both the list in the computer box and the exact bytes of the file. The
// two are checked separately because the list can change while the file stays as it was, as in a
// folder that cannot be written.
class TestHistory : public MainFormFixture
{
    Q_OBJECT

public:
    // The form reads its settings when it opens, so each test has to put its file there first and
    // then open the form itself, through start() or through prepare() and open().
    TestHistory() { opensForEachTest = false; }

private:
    // Starts the form on the given file contents. NoFile becomes a null pointer and so no file at
    // all, while an empty array is still passed on and gives an empty file.
    void start(const QByteArray &ini)
    {
        prepare(ini == NoFile ? nullptr : &ini);
        open();
    }

private Q_SLOTS:
    // Each row gives the file before the start, the names the box should then list, and the file
    // after the start. Loading can write: a section that differs from what a save would produce is
    // put into that form at once.
    void loadingCleansTheHistory_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QByteArray>("after");
        // The key Foo does not matter, only its value: PC1 is taken first, pc1 is dropped as the
        // same name in another case, and the empty value is dropped too. The one name left is
        // stored as Computer0.
        QTest::newRow("keys of any name, empty and repeated values")
            << QByteArray("[Computers]\nFoo=PC1\nComputer0=pc1\nComputer1=\n") << QStringList{"PC1"}
            << QByteArray("[Computers]\nComputer0=PC1\n");
        // The order of the lines decides, not the numbers in the keys: Computer5 comes first in
        // the file, so its value becomes Computer0.
        QTest::newRow("renumbered in file order")
            << QByteArray("[Computers]\nComputer5=a\nComputer2=b\n") << QStringList{"a", "b"}
            << QByteArray("[Computers]\nComputer0=a\nComputer1=b\n");
        // The bytes c3 84 and c3 a4 are the capital and the small a with diaeresis in UTF-8. All
        // three values are one name, and the spelling met first is the one kept.
        QTest::newRow("letter case beyond ASCII folds")
            << QByteArray("[Computers]\nComputer0=\xc3\x84rger\nComputer1=\xc3\xa4rger\n"
                          "Computer2=\xc3\x84RGER\n")
            << QStringList{"\u00c4rger"} << QByteArray("[Computers]\nComputer0=\xc3\x84rger\n");
        // The rewritten section goes to the end of the file, so [Zeta] now stands before it. The
        // comment, the other sections and the CRLF line ends come through unchanged.
        QTest::newRow("other sections and comments stay")
            << QByteArray("; top\r\n[Settings]\r\nAlwaysOnTop=0\r\n[Computers]\r\nComputer0=a\r\n"
                          "[Zeta]\r\nz=1\r\n")
            << QStringList{"a"}
            << QByteArray("; top\r\n[Settings]\r\nAlwaysOnTop=0\r\n[Zeta]\r\nz=1\r\n"
                          "[Computers]\r\nComputer0=a\r\n");
        // The counterpart of the rows below: keys, numbers and spelling are already what a save
        // gives, so the bytes must be the same afterwards.
        QTest::newRow("clean already: left as it is")
            << QByteArray("[Settings]\nAlwaysOnTop=0\n[Computers]\nComputer0=a\nComputer1=b\n")
            << QStringList{"a", "b"}
            << QByteArray("[Settings]\nAlwaysOnTop=0\n[Computers]\nComputer0=a\nComputer1=b\n");
        // Written almost as a save writes it: each still gets written the way a save does.
        const QByteArray settings = "[Settings]\nAlwaysOnTop=0\n";
        // The shared result for the rows below. The second name is not ASCII, so that a wrong
        // encoding would show in the bytes.
        const QByteArray saved = settings + "[Computers]\nComputer0=a\nComputer1=\xc3\xa4\n";
        // Each entry holds only the [Computers] part, with the same two names written in a
        // different way. The loop puts the settings section in front of it.
        const QList<std::pair<const char *, QByteArray>> almost = {
            {"numbered from 1", "[Computers]\nComputer1=a\nComputer2=\xc3\xa4\n"},
            {"numbered with a leading zero", "[Computers]\nComputer0=a\nComputer01=\xc3\xa4\n"},
            {"key in lower case", "[Computers]\nComputer0=a\ncomputer1=\xc3\xa4\n"},
            {"header in lower case", "[computers]\nComputer0=a\nComputer1=\xc3\xa4\n"},
            {"blanks around the equals sign", "[Computers]\nComputer0 = a\nComputer1=\xc3\xa4\n"},
            {"quoted value", "[Computers]\nComputer0=\"a\"\nComputer1=\xc3\xa4\n"},
            {"value in Windows-1252", "[Computers]\nComputer0=a\nComputer1=\xe4\n"},
            {"a comment in the section", "[Computers]\nComputer0=a\n; mine\nComputer1=\xc3\xa4\n"},
            {"last line without its end", "[Computers]\nComputer0=a\nComputer1=\xc3\xa4"},
        };
        for (const auto &[name, computers] : almost) {
            QByteArray after = saved;
            // A comment is not a name and must survive. The old section is taken out around it and
            // a new one is added at the end, so the comment ends up above the new header, after
            // the settings lines.
            if (QByteArray(name) == "a comment in the section")
                after = settings + "; mine\n[Computers]\nComputer0=a\nComputer1=\xc3\xa4\n";
            QTest::newRow(name) << settings + computers << QStringList{"a", "\u00e4"} << after;
        }
        // The carriage return stands inside the line, not at its end, so it belongs to the value.
        // Dropping that name moves PC3 from Computer2 to Computer1, without a gap in the numbers.
        QTest::newRow("a name with a stray carriage return goes like an empty one")
            << QByteArray("[Computers]\nComputer0=PC1\nComputer1=PC\r2\nComputer2=PC3\n")
            << QStringList{"PC1", "PC3"}
            << QByteArray("[Computers]\nComputer0=PC1\nComputer1=PC3\n");
        QTest::newRow("first start: nothing written") << NoFile << QStringList{} << NoFile;
        // The file must stay empty: with no names to store, not even a section header is added.
        QTest::newRow("empty file") << QByteArray() << QStringList{} << QByteArray();
    }

    void loadingCleansTheHistory()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, items);
        QFETCH(QByteArray, after);
        start(before);
        QCOMPARE(form->edtComputer->Items(), items);
        QCOMPARE(ReadFile(iniPath(), NoFile), after);
        // The box starts with the first name of the history. For an empty list, value(0) gives an
        // empty string, so the same line covers a first start.
        QCOMPARE(form->edtComputer->Text(), items.value(0));
        // The plain title, without the bracketed status that a send adds: cleaning the file is not
        // reported there.
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo"));
        // With a name there, the message field has the focus.
        QTRY_COMPARE(QApplication::focusWidget(), items.isEmpty()
                                                      ? static_cast<QWidget *>(form->edtComputer)
                                                      : form->memMessage);
    }

    // Each row gives the stored names, the name typed for the send, and the order expected
    // afterwards in both the box and the file.
    void sendingMovesTheNameToTheFront_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        // The typed spelling replaces the stored one: pc1 takes the place of PC1 and moves to the
        // front, so the list does not grow.
        QTest::newRow("same name in other case")
            << QStringList{"PC1", "PC2"} << "pc1" << QStringList{"pc1", "PC2"};
        QTest::newRow("new name first")
            << QStringList{"PC1", "PC2"} << "pc3" << QStringList{"pc3", "PC1", "PC2"};
        QTest::newRow("from the end")
            << QStringList{"a", "b", "c"} << "c" << QStringList{"c", "a", "b"};
        // Here a send is stricter than loading: the two spellings differ in a letter outside ASCII
        // and both stay in the list. The loading table above shows that such a pair becomes one
        // name at a start.
        QTest::newRow("case beyond ASCII counts")
            << QStringList{"\u00c4rger"} << "\u00e4rger" << QStringList{"\u00e4rger", "\u00c4rger"};
        QTest::newRow("first send ever") << QStringList{} << "pc1" << QStringList{"pc1"};
    }

    void sendingMovesTheNameToTheFront()
    {
        QFETCH(QStringList, history);
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        QByteArray ini = "[Settings]\nAlwaysOnTop=0\n";
        // With an empty history the file has no [Computers] section at all, so the send has to
        // create it.
        if (!history.isEmpty()) {
            ini += "[Computers]\n";
            for (qsizetype i = 0; i < history.size(); ++i)
                ini += "Computer" + QByteArray::number(i) + '=' + history.at(i).toUtf8() + '\n';
        }
        start(ini);
        send(typed, "hello");
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        QCOMPARE(form->edtComputer->Items(), expected);
        QCOMPARE(form->edtComputer->Text(), typed);
        // The settings section stands first in the starting file, so the rewritten history can
        // follow it at the end and the whole file can be compared byte for byte.
        QByteArray after = "[Settings]\nAlwaysOnTop=0\n[Computers]\n";
        for (qsizetype i = 0; i < expected.size(); ++i)
            after += "Computer" + QByteArray::number(i) + '=' + expected.at(i).toUtf8() + '\n';
        QCOMPARE(ReadFile(iniPath(), NoFile), after);
    }

    // A name with a line break in the list, however it got there, costs no other name its
    // place, in this send or any later one.
    void aBadNameDoesNotStopTheHistory()
    {
        start("[Computers]\nComputer0=PC1\nComputer1=PC2\n");
        // Set in the box directly, because loading a file would never give such a name: a line
        // break would end the value there.
        form->edtComputer->SetItems({"PC1", "bad\nname", "PC2"});
        send("pc3", "hello");
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        // The bad name is left out and uses up no number: PC2, fourth in the list, is stored as
        // Computer2.
        QCOMPARE(ReadFile(iniPath(), NoFile),
                 QByteArray("[Computers]\nComputer0=pc3\nComputer1=PC1\nComputer2=PC2\n"));
        // The second send works from the list the first one left, so it shows that the bad name
        // has not cost PC1 or PC2 their places there.
        send("pc4", "hello");
        QCOMPARE(ReadFile(iniPath(), NoFile),
                 QByteArray("[Computers]\nComputer0=pc4\nComputer1=pc3\n"
                            "Computer2=PC1\nComputer3=PC2\n"));
    }

    void failedSendChangesNothing()
    {
        const QByteArray ini = "[Computers]\nComputer0=PC1\nComputer1=PC2\n";
        start(ini);
        // Set up after the start and before the send, so that the send is the step that fails, as
        // the title below confirms.
        net->configure(2, 0);
        BoxWatcher boxes;
        send("pc9", "hello");
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Error!]"));
        // The name typed, pc9, must not enter the list: only a send that succeeds makes a name
        // part of the history.
        QCOMPARE(form->edtComputer->Items(), (QStringList{"PC1", "PC2"}));
        QCOMPARE(ReadFile(iniPath(), NoFile), ini);
    }

    // Each row gives the stored setting, whether the window should stay on top, and the file after
    // the start. Reading the value can bring it into the form a save would use, but need not.
    void alwaysOnTopAtStart_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("onTop");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("stored 1") << QByteArray("[Settings]\nAlwaysOnTop=1\n") << true
                                  << QByteArray("[Settings]\nAlwaysOnTop=1\n");
        // The value is read as a number, so 0x1 counts as 1 and turns the choice on. The file then
        // gets the plain decimal form.
        QTest::newRow("stored 0x1: written again as 1")
            << QByteArray("[Settings]\nAlwaysOnTop=0x1\n") << true
            << QByteArray("[Settings]\nAlwaysOnTop=1\n");
        QTest::newRow("stored 0") << QByteArray("[Settings]\nAlwaysOnTop=0\n") << false
                                  << QByteArray("[Settings]\nAlwaysOnTop=0\n");
        // A word is not a number and leaves the choice off, but it is not replaced by 0 in the
        // file.
        QTest::newRow("stored word") << QByteArray("[Settings]\nAlwaysOnTop=yes\n") << false
                                     << QByteArray("[Settings]\nAlwaysOnTop=yes\n");
        QTest::newRow("absent") << NoFile << false << NoFile;
    }

    void alwaysOnTopAtStart()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, onTop);
        QFETCH(QByteArray, after);
        start(before);
        QCOMPARE(form->chkAlwaysOnTop->isChecked(), onTop);
        // The box, the window flag and the window manager's state have to agree. Checking only the
        // box would miss a choice that is shown but never applied.
        QCOMPARE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        // The window manager sets this state in its own process some time after the window
        // appears, so the check is repeated until it holds or times out.
        QTRY_COMPARE(NetWmState(form.get()).contains("_NET_WM_STATE_ABOVE"), onTop);
        QCOMPARE(ReadFile(iniPath(), NoFile), after);
    }

    // The box takes effect at once, on the screen and in the file, without the window moving,
    // changing size or disappearing for a moment.
    void togglingAlwaysOnTop()
    {
        // Without a stored choice the box starts unchecked, so the first click in the loop below
        // turns it on.
        start(NoFile);
        // The window manager places and frames the window in steps with no one event for the
        // last: give it the time to settle.
        QTest::qWait(200);
        // The geometry with the frame is compared, because a window that gets a new frame can
        // shift on the screen while its inner size stays the same.
        const QRect frame = form->frameGeometry();
        HideCounter hides;
        // Installed only after the window has settled, so that nothing from the start is counted.
        form->installEventFilter(&hides);
        // Both directions are tried, and the last step leaves the choice on, which the access key
        // further down then turns off.
        for (bool on : {true, false, true}) {
            QTest::mouseClick(form->chkAlwaysOnTop, Qt::LeftButton);
            QCOMPARE(form->chkAlwaysOnTop->isChecked(), on);
            // Read straight after the click and without a retry: the choice must be in the file by
            // the time the click has been handled.
            QCOMPARE(IniReadString(iniPath(), "Settings", "AlwaysOnTop"), on ? "1" : "0");
            QTRY_COMPARE(NetWmState(form.get()).contains("_NET_WM_STATE_ABOVE"), on);
            // Not moving has no event to wait for: give a move the time to show.
            QTest::qWait(100);
            QCOMPARE(form->frameGeometry(), frame);
            QVERIFY(form->isVisible());
        }
        // A window hidden and shown again within one click would pass the isVisible() checks
        // above; the counter catches it.
        QCOMPARE(hides.count, 0);
        // The access key toggles it too.
        focusOn(form->memMessage);
        // The focus is in the message field, so the key has to reach the box through its Alt
        // shortcut and not as a key typed into the box itself.
        press(Qt::Key_A, Qt::AltModifier);
        QTRY_VERIFY(!form->chkAlwaysOnTop->isChecked());
        QCOMPARE(IniReadString(iniPath(), "Settings", "AlwaysOnTop"), QStringLiteral("0"));
    }

    // An installed copy keeps Velumo.ini in the user's configuration folder and makes that
    // folder, and the folders above it that are missing, for the user alone with its first save:
    // a start, and closing the window after it, write nothing at all.
    void installedCopyMakesItsFolderAtTheFirstSave_data()
    {
        QTest::addColumn<bool>("send");          // the first save: a send, or Always on top
        QTest::addColumn<QString>("configHome"); // XDG_CONFIG_HOME, within the test's folder
        // The whole file after the first save. It holds only the section that was saved: a send
        // adds no settings section, and the choice adds no history.
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("a send") << true << "" << QByteArray("[Computers]\nComputer0=pc1\n");
        QTest::newRow("Always on top") << false << "" << QByteArray("[Settings]\nAlwaysOnTop=1\n");
        // Here XDG_CONFIG_HOME names a folder that does not exist and whose parent is missing too,
        // so the save has to make new, new/config and new/config/Velumo.
        QTest::newRow("a send, no configuration folder yet")
            << true << "new/config" << QByteArray("[Computers]\nComputer0=pc1\n");
    }

    void installedCopyMakesItsFolderAtTheFirstSave()
    {
        QFETCH(bool, send);
        QFETCH(QString, configHome);
        QFETCH(QByteArray, written);
        prepare();
        // The layout of an installation: the program's folder, and its private program folder
        // beside it with the net it runs.
        const QString bin = dir->filePath("bin");
        const QString privateDir = dir->filePath("libexec/velumo");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(privateDir));
        QVERIFY(QFile::link(QCoreApplication::applicationDirPath() + "/net", privateDir + "/net"));
        const QString home = configHome.isEmpty() ? config->path() : config->filePath(configHome);
        // Has to be set before the form opens, since the path of the settings file is checked
        // right after that.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        const QString folder = home + "/Velumo";

        // Two rounds, so that the second start also runs after a form has been closed and must
        // still find nothing there.
        for (int start = 0; start < 2; ++start) {
            open(bin);
            QCOMPARE(form->IniFileName, folder + "/Velumo.ini");
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
            QCOMPARE(form->edtComputer->Items(), QStringList());
            // Destroying the form here makes anything written on closing show in the next check.
            form.reset();
            QVERIFY(!QFileInfo::exists(folder));
        }
        // In the row with a nested path, the configuration folder itself must not have been made
        // either. In the other rows it is the test's own folder and exists from the beginning.
        QVERIFY(configHome.isEmpty() || !QFileInfo::exists(home));

        open(bin);
        if (send) {
            // The class name is needed because the local bool send, fetched from the table, hides
            // the method.
            MainFormFixture::send("pc1", "hello");
            QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        } else {
            QTest::mouseClick(form->chkAlwaysOnTop, Qt::LeftButton);
            QVERIFY(form->chkAlwaysOnTop->isChecked());
        }
        QCOMPARE(ReadFile(folder + "/Velumo.ini", NoFile), written);
        // Every folder made is the user's alone.
        for (QString made = folder; made != config->path(); made = QFileInfo(made).path()) {
            struct stat info = {};
            QVERIFY(::stat(QFile::encodeName(made).constData(), &info) == 0);
            // The mask 07777 takes in the set-id and sticky bits as well, so none of those may be
            // set on a new folder.
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
        // An installed copy must not put its settings beside the program.
        QVERIFY(!QFileInfo::exists(bin + "/Velumo.ini"));
    }

    // Settings that cannot be stored are not an error: the running program still changes.
    void readOnlyDirectory()
    {
        const QByteArray ini = "[Computers]\nComputer0=PC1\n";
        // The file must be in place before the folder is locked, since nothing can be added to it
        // afterwards.
        prepare(&ini);
        ::chmod(dir->path().toLocal8Bit(), 0555);
        // Permission bits do not stop root from writing, so for root the folder is also made
        // immutable with chattr.
        const bool root = ::geteuid() == 0;
        // The command runs only for root. It can fail, for instance on a file system without this
        // attribute, and then the permissions are put back before the test is skipped.
        if (root && QProcess::execute("chattr", {"+i", dir->path()}) != 0) {
            ::chmod(dir->path().toLocal8Bit(), 0755);
            QSKIP("cannot make the directory read-only for root here");
        }
        // A failing check returns from the test at once, so the unlocking is tied to the scope: a
        // folder left locked could not be removed. The immutable mark goes first, because it would
        // make the chmod fail.
        const auto unlock = qScopeGuard([&] {
            if (root)
                QProcess::execute("chattr", {"-i", dir->path()});
            ::chmod(dir->path().toLocal8Bit(), 0755);
        });
        open();
        BoxWatcher boxes;
        send("pc2", "hello");
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        // The list in the running program takes the new name although the file cannot.
        QCOMPARE(form->edtComputer->Items(), (QStringList{"pc2", "PC1"}));
        QTest::mouseClick(form->chkAlwaysOnTop, Qt::LeftButton);
        QTRY_VERIFY(NetWmState(form.get()).contains("_NET_WM_STATE_ABOVE"));
        QCOMPARE(ReadFile(iniPath(), NoFile), ini);
        // No new file may be left in the folder by the attempt to save; net is there for the
        // sending.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"Velumo.ini", "net"}));
        // The failed saves must not bring up a message box.
        QCOMPARE(boxes.seen.size(), 0);
    }

    // Whatever the settings file holds, Velumo starts, keeps what it can read, sends, and leaves
    // every line it does not own as it was.
    void badFiles_data()
    {
        // How the settings file is laid out: a plain file, one without write permission, a folder
        // in its place, or a link to a file elsewhere.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("items");
        // Bytes that must still be in the file, in one piece, after the send has saved the
        // history.
        QTest::addColumn<QByteArray>("kept");

        // The fixed seed gives the same garbage in every run, so a failure can be repeated.
        QRandomGenerator random(5);
        QByteArray garbage(4096, Qt::Uninitialized);
        for (char &byte : garbage)
            byte = char(random.bounded(256));
        // Without an opening bracket the garbage cannot contain a section header, so no names can
        // be read from it and all of it must be kept.
        garbage.replace("[", "(");
        QByteArray large = "[Other]\n";
        // The current size goes into each key and makes it unique: the header takes 8 bytes, so
        // the first line is line8=some value.
        while (large.size() < 10 * 1024 * 1024)
            large += "line" + QByteArray::number(large.size()) + "=some value\n";
        const QByteArray longName(200000, 'n');
        // The length is given because the array would otherwise end at the first NUL byte: 8 for
        // the header line, 2 for k=, 2 NUL bytes and the line end make 13.
        const QByteArray nul("[Other]\nk=\0\0\n", 13);

        QTest::newRow("empty") << "file" << QByteArray() << QStringList{} << QByteArray();
        QTest::newRow("binary garbage") << "file" << garbage << QStringList{} << garbage;
        // The name ends at the NUL byte, so it is read as pc without the x1 that follows. The NUL
        // bytes in the other section are not Velumo's and must stay.
        QTest::newRow("NUL bytes")
            << "file" << QByteArray("[Computers]\nComputer0=pc\0x1\n", 28) + nul
            << QStringList{"pc"} << nul;
        QTest::newRow("10 MB") << "file" << large + "[Computers]\nComputer0=a\n"
                               << QStringList{"a"} << large;
        QTest::newRow("very long lines")
            << "file"
            << "[Other]\nx=" + longName + "\n[Computers]\nComputer0=" + longName + "\n"
            << QStringList{QString::fromLatin1(longName)} << "[Other]\nx=" + longName + "\n";
        // For the repeated key the first value, a, counts and b is lost. The second section, in
        // another letter case, belongs to the history too and adds c; both make way for one new
        // section.
        QTest::newRow("duplicate sections and keys")
            << "file"
            << QByteArray("[Computers]\nComputer0=a\nComputer0=b\n[X]\nx=1\n[computers]\n"
                          "Computer1=c\n")
            << QStringList{"a", "c"} << QByteArray("[X]\nx=1\n");
        // A line without an equals sign is not an entry even inside [Computers], so it is kept
        // when that section is rewritten.
        QTest::newRow("keys without =")
            << "file" << QByteArray("[Computers]\nComputer0=a\njunk line\n[Y]\nplain\n")
            << QStringList{"a"} << QByteArray("junk line\n[Y]\nplain\n");
        // A lone byte e9 is not valid UTF-8 and is read as the Windows-1252 letter. The name is
        // saved anew, but the same byte in the other section must not be converted.
        QTest::newRow("Windows code page")
            << "file" << QByteArray("[Computers]\nComputer0=Caf\xe9\n[Other]\nn=\xe9\x80\n")
            << QStringList{"Caf\u00e9"} << QByteArray("[Other]\nn=\xe9\x80\n");
        QTest::newRow("read-only file")
            << "read-only" << QByteArray("[Computers]\nComputer0=a\n") << QStringList{"a"}
            << QByteArray("[Computers]\nComputer0=a\n");
        QTest::newRow("a directory")
            << "directory" << QByteArray() << QStringList{} << QByteArray();
        QTest::newRow("symbolic link")
            << "symlink" << QByteArray("; linked\n[Computers]\nComputer0=a\n") << QStringList{"a"}
            << QByteArray("; linked\n");
    }

    void badFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, items);
        QFETCH(QByteArray, kept);

        prepare();
        QTemporaryDir elsewhere;
        // For the link the real file lies in a second folder, so that a save has to follow the
        // link to reach it.
        const QString target = kind == "symlink" ? elsewhere.filePath("real.ini") : iniPath();
        if (kind == "directory") {
            QVERIFY(QDir().mkpath(iniPath()));
        } else {
            // The inner scope closes the file, which writes out its contents before the form reads
            // it.
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (kind == "symlink")
            QVERIFY(QFile::link(target, iniPath()));
        // Only now, since the contents could not have been written before with this permission.
        if (kind == "read-only")
            QFile::setPermissions(iniPath(), QFile::ReadOwner);

        open();
        QCOMPARE(form->edtComputer->Items(), items);
        send("pc9", "hello");
        QCOMPARE(form->windowTitle(), QStringLiteral("Velumo [Sent!]"));
        // The name enters the list even in the cases where it cannot be stored.
        QCOMPARE(form->edtComputer->Items().first(), QStringLiteral("pc9"));

        if (kind == "directory") {
            QVERIFY(QFileInfo(iniPath()).isDir());
            return;
        }
        // Read from the real file and not through the link, so a save that replaced the link would
        // be noticed here.
        const QByteArray after = ReadFile(target, NoFile);
        QVERIFY2(after.contains(kept), "a line Velumo does not own was lost");
        if (kind == "read-only") {
            // A file without write permission is left exactly as it was, so there is no new
            // history to read back below.
            QCOMPARE(after, content);
            return;
        }
        if (kind == "symlink")
            QVERIFY(QFileInfo(iniPath()).isSymLink());
        // The history written is whole and reads back.
        QStringList names;
        QStringList values;
        QVERIFY(IniReadSection(target, "Computers", names));
        QVERIFY(IniReadSectionValues(target, "Computers", values));
        QCOMPARE(names.first(), QStringLiteral("Computer0"));
        // The new name comes first and then each name that was loaded, in the same order: for
        // duplicate sections this is pc9, a, c.
        QCOMPARE(values, QStringList{"pc9"} + items);
    }
};

// Creates the full application object with a connection to the display, which the form and its
// window checks need.
QTEST_MAIN(TestHistory)
#include "tst_history.moc"
