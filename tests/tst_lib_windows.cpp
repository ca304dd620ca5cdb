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
        // Quotes with nothing between them still make an argument, an empty one, whereas the
        // blanks of the last row make none.
        QTest::newRow("empty quotes") << "send \"\"" << QStringList{"send", ""};
        QTest::newRow("literal backslashes") << "C:\\a\\\\b" << QStringList{"C:\\a\\\\b"};
        QTest::newRow("escaped quote") << "a\\\"b" << QStringList{"a\"b"};
        QTest::newRow("2n backslashes then quote") << "\"a\\\\\" b" << QStringList{"a\\", "b"};
        // Three backslashes before a quote: the first two give one backslash, the third makes the
        // quote literal, so the argument goes on to the closing quote and keeps its blank.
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
        // The fixed seed gives the same texts on every run, so a failing round can be repeated.
        QRandomGenerator random(20261222);
        for (int round = 0; round < 5000; ++round) {
            QString text;
            // The bound is exclusive: lengths run from 0 to 11, so the empty text is covered too.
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
        // Opening for writing creates the file without execute permission, which is what the
        // lookup of "plain" below depends on.
        QFile plain(beside.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QCOMPARE(FindProgram("tool", beside.path()), runnable);
        QCOMPARE(FindProgram(runnable, QString()), runnable);
        // Not executable beside the program: PATH decides.
        QCOMPARE(FindProgram("plain", beside.path()), QString());
        // Nothing named sh lies in the folder, so the search goes on to PATH; the expected path is
        // looked up too, as it differs between systems.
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

        // The result tells whether the window was visible before the call, not whether the call
        // worked.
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

        // The window is visible here, so a result of false can't be its earlier visibility: modes
        // outside the range are refused.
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
        // The frame's geometry is compared, not the client area's, so a shift by the width of the
        // decorations would show as well.
        const QRect before = window.frameGeometry();

        QVERIFY(SetStayOnTop(&window, true));
        QTRY_VERIFY(NetWmState(&window).contains("_NET_WM_STATE_ABOVE"));
        // Changing window flags through QWidget hides the widget, so it must have been shown again
        // by now.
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
        // The second window has to be active first; otherwise the first could still be active from
        // its own showing, and the check after SetForeground would prove nothing.
        QVERIFY(QTest::qWaitForWindowActive(&second));
        QVERIFY(SetForeground(&first));
        QTRY_VERIFY(first.isActiveWindow());
        QVERIFY(!SetForeground(nullptr));
    }

    // A window comes up beside another one, gap away, within the screen's area for windows:
    // on its right, else on its left, below or above it; where it fits nowhere, it covers as
    // little of the other one as it can.
    void placeBeside_data()
    {
        QTest::addColumn<QRect>("avoid");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("place");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("centred: on its right, level with its middle")
            << QRect(710, 420, 500, 240) << screen << QPoint(1218, 445);
        QTest::newRow("at the right edge: on its left")
            << QRect(1500, 420, 400, 240) << screen << QPoint(1097, 445);
        QTest::newRow("as wide as the screen: below")
            << QRect(100, 300, 1720, 300) << screen << QPoint(762, 608);
        QTest::newRow("wide and low: above")
            << QRect(100, 700, 1720, 300) << screen << QPoint(762, 502);
        QTest::newRow("at the top, below a panel: level as far as the area allows")
            << QRect(710, 30, 500, 100) << QRect(0, 30, 1920, 1050) << QPoint(1218, 30);
        QTest::newRow("on a second screen, too narrow on both sides: below")
            << QRect(2310, 392, 500, 240) << QRect(1920, 0, 1280, 1024) << QPoint(2362, 640);
        QTest::newRow("no room anywhere: below, which covers the least")
            << QRect(200, 100, 624, 568) << QRect(0, 0, 1024, 768) << QPoint(314, 578);
        QTest::newRow("the whole screen covered: within it all the same")
            << screen << screen << QPoint(1525, 445);
    }

    void placeBeside()
    {
        QFETCH(QRect, avoid);
        QFETCH(QRect, available);
        QFETCH(QPoint, place);
        const QSize frame(395, 190);
        constexpr int gap = 8;
        const QPoint placed = PlaceBeside(avoid, frame, available, gap);
        QCOMPARE(placed, place);
        QVERIFY(available.contains(QRect(placed, frame)));
    }
};

QTEST_MAIN(TestWindows)
#include "tst_lib_windows.moc"
