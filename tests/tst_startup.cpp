// Velumo's start-up in this process: the platform check and its place after the guard.
#include "TestSupport.h"

#include "Velumo.h"
#include "lib_Windows.h"

#include <QProcess>

class TestStartup : public QObject
{
    Q_OBJECT

private:
    const QString ini = QCoreApplication::applicationDirPath() + "/Velumo.ini";

    // Starts the real velumo with the same runtime directory, and waits for its window.
    std::unique_ptr<QProcess> startVelumo()
    {
        auto velumo = std::make_unique<QProcess>();
        velumo->start(QStringLiteral(VELUMO_BIN_DIR "/velumo"));
        [&] {
            QVERIFY(velumo->waitForStarted());
            QVERIFY(!FindWindow({"--onlyvisible", "--pid", QString::number(velumo->processId()),
                                 "--name", "^Velumo$"})
                         .isEmpty());
        }();
        return velumo;
    }

private Q_SLOTS:
    void init() { SetPlatformIdForTesting(VER_PLATFORM_WIN32_WINDOWS); }
    void cleanup() { SetPlatformIdForTesting(std::nullopt); }

    void platformCheckRefuses()
    {
        QVERIFY(IsWin9x());
        const bool iniBefore = QFile::exists(ini);
        BoxWatcher boxes;
        QCOMPARE(RunVelumo({}), 0);
        QCOMPARE(boxes.seen.size(), 1);
        const SeenBox box = boxes.seen.first();
        QCOMPARE(box.text,
                 QStringLiteral("This program can only be executed in Windows NT/2000/XP."));
        QCOMPARE(box.title, QStringLiteral("Velumo"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{"OK"});
        QCOMPARE(QFile::exists(ini), iniBefore); // the settings file is not touched
        QVERIFY(!ApplicationWindow());           // no window was made

        // The guard went with the early end: a new start runs as the first copy.
        auto velumo = startVelumo();
        velumo->terminate();
        QVERIFY(velumo->waitForFinished(10000));
        QCOMPARE(velumo->exitCode(), 0);
    }

    // Before its window is on the screen, velumo looks up one font, the form's: every font
    // looked up costs a match against the installed fonts (Qt's match log shows each request).
    void onlyTheFormsFontIsLookedUp()
    {
        QProcess velumo;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LOGGING_RULES", "qt.text.font.match.debug=true");
        velumo.setProcessEnvironment(environment);
        velumo.start(QStringLiteral(VELUMO_BIN_DIR "/velumo"));
        QVERIFY(velumo.waitForStarted());
        QVERIFY(!FindWindow({"--onlyvisible", "--pid", QString::number(velumo.processId()),
                             "--name", "^Velumo$"})
                     .isEmpty());
        velumo.terminate();
        QVERIFY(velumo.waitForFinished(10000));
        QStringList families;
        for (const QByteArray &line : velumo.readAllStandardError().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("family: "))
                families.append(QString::fromUtf8(trimmed.mid(8).split('[').first().trimmed()));
        }
        QVERIFY2(!families.isEmpty(), "Qt's font match log printed nothing");
        // The form's family, then what stands in for it where it is not installed.
        QCOMPARE(families.first(), QStringLiteral("Tahoma"));
        QCOMPARE(families.count(QStringLiteral("Tahoma")), 1);
    }

    // The guard comes first: a second start only brings the first copy forward, on any
    // platform, and shows no message.
    void secondStartShowsNoMessage()
    {
        auto velumo = startVelumo();
        BoxWatcher boxes;
        QCOMPARE(RunVelumo({}), 0);
        QCOMPARE(boxes.seen.size(), 0);
        velumo->terminate();
        QVERIFY(velumo->waitForFinished(10000));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
