// Window helpers under a real window manager, and the launch helpers.
#include "TestSupport.h"

#include "lib_Launch.h"
#include "lib_Windows.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QWindow>

class TestWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitParameters_data()
    {
        QTest::addColumn<QString>("parameters");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("blanks and tabs separate") << "a  b\t\tc " << QStringList{"a", "b", "c"};
        QTest::newRow("quotes group") << "send \"a b\" c" << QStringList{"send", "a b", "c"};
        QTest::newRow("quotes inside a word") << "ab\"c d\"e" << QStringList{"abc de"};
        QTest::newRow("empty quotes") << "send \"\"" << QStringList{"send", ""};
        QTest::newRow("literal backslashes") << "C:\\a\\\\b" << QStringList{"C:\\a\\\\b"};
        QTest::newRow("escaped quote") << "a\\\"b" << QStringList{"a\"b"};
        QTest::newRow("2n backslashes then quote") << "\"a\\\\\" b" << QStringList{"a\\", "b"};
        QTest::newRow("2n+1 backslashes then quote") << "\"a\\\\\\\" b\"" << QStringList{"a\\\" b"};
        QTest::newRow("doubled quote inside quotes") << "\"a\"\"b\" c" << QStringList{"a\"b", "c"};
        QTest::newRow("unclosed quote runs to the end") << "a \"b c" << QStringList{"a", "b c"};
        QTest::newRow("line breaks do not separate") << "a\r\nb" << QStringList{"a\r\nb"};
        QTest::newRow("nothing") << "  " << QStringList{};
    }

    void splitParameters()
    {
        QFETCH(QString, parameters);
        QFETCH(QStringList, arguments);
        QCOMPARE(SplitParameters(parameters), arguments);
    }

    // Whatever the text, quoting it and splitting it again gives it back, also after a word.
    void quoteRoundTrip()
    {
        const QString alphabet = QStringLiteral("\\\" \ta\r\nb\u00e9");
        QRandomGenerator random(20261222);
        for (int round = 0; round < 5000; ++round) {
            QString text;
            const int length = random.bounded(12);
            for (int i = 0; i < length; ++i)
                text.append(alphabet.at(random.bounded(int(alphabet.size()))));
            const QStringList arguments = SplitParameters("send pc1 " + QuoteParameter(text));
            QCOMPARE(arguments, (QStringList{"send", "pc1", text}));
        }
    }

    void findProgram()
    {
        QTemporaryDir beside;
        const QString runnable = beside.filePath("tool");
        QFile::copy(QStringLiteral("/bin/true"), runnable);
        QFile plain(beside.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(FindProgram("tool", beside.path()), runnable);
        QCOMPARE(FindProgram(runnable, QString()), runnable);
        // Not executable beside the program: PATH decides.
        QCOMPARE(FindProgram("plain", beside.path()), QString());
        QCOMPARE(FindProgram("sh", beside.path()), QStandardPaths::findExecutable("sh"));
        QCOMPARE(FindProgram("no-such-program-here", beside.path()), QString());
        QCOMPARE(FindProgram(beside.path(), QString()), QString()); // a directory
    }

    void showModes()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QVERIFY(ShowWindowAs(&window, 2)); // minimize; it was visible
        QTRY_VERIFY(IsMinimized(&window));
        QTRY_VERIFY(NetWmState(&window).contains("_NET_WM_STATE_HIDDEN"));

        ShowWindowAs(&window, 3); // restore
        QTRY_VERIFY(!IsMinimized(&window));
        QTRY_VERIFY(!NetWmState(&window).contains("_NET_WM_STATE_HIDDEN"));
        QVERIFY(window.isVisible());
        QTRY_VERIFY(window.isActiveWindow());

        QVERIFY(ShowWindowAs(&window, 0)); // hide
        QVERIFY(!window.isVisible());
        QVERIFY(!ShowWindowAs(&window, 4)); // show: it was hidden
        QVERIFY(window.isVisible());

        QVERIFY(!ShowWindowAs(&window, 12));
        QVERIFY(!ShowWindowAs(&window, -1));
        QVERIFY(!ShowWindowAs(nullptr, 3));
    }

    void stayOnTopKeepsTheWindowInPlace()
    {
        QWidget window;
        window.setGeometry(300, 200, 240, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window manager places and frames the window in steps with no one event for the
        // last: give it the time to settle.
        QTest::qWait(200);
        const QRect before = window.frameGeometry();

        QVERIFY(SetStayOnTop(&window, true));
        QTRY_VERIFY(NetWmState(&window).contains("_NET_WM_STATE_ABOVE"));
        QVERIFY(window.isVisible());
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Not moving has no event to wait for: give a move the time to show.
        QTest::qWait(200);
        QCOMPARE(window.frameGeometry(), before);

        QVERIFY(SetStayOnTop(&window, false));
        QTRY_VERIFY(!NetWmState(&window).contains("_NET_WM_STATE_ABOVE"));
        QVERIFY(window.isVisible());
        // Not moving has no event to wait for: give a move the time to show.
        QTest::qWait(200);
        QCOMPARE(window.frameGeometry(), before);
    }

    void setForegroundActivates()
    {
        QWidget first;
        QWidget second;
        first.setGeometry(100, 100, 200, 100);
        second.setGeometry(150, 150, 200, 100);
        first.show();
        QVERIFY(QTest::qWaitForWindowActive(&first));
        second.show();
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QVERIFY(SetForeground(&first));
        QTRY_VERIFY(first.isActiveWindow());
        QVERIFY(!SetForeground(nullptr));
    }
};

QTEST_MAIN(TestWindows)
#include "tst_lib_windows.moc"
