// The real velumo as a screen reader meets it: through the AT-SPI tree on a session bus of the
// test's own, read and driven by atspi_velumo.py with the pyatspi bindings. The fields carry their
// labels' names, and the Help and About links are links whose press action opens their boxes. The
// messenger's list is read as a table, row by row, and its box announced as an alert.
#include "Inbox.h"
#include "ProgramSupport.h"
#include "ReceivingSupport.h"
#include "TestSupport.h"

#include "msg_Store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString Python = QStringLiteral("/usr/bin/python3"); // Debian's, which has pyatspi
const QString Script = QStringLiteral(VELUMO_SOURCE_DIR "/tests/atspi_velumo.py");
constexpr int SkipStatus = 77;

QStringList Strings(const QJsonValue &value)
{
    QStringList strings;
    for (const QJsonValue &item : value.toArray())
        strings.append(item.toString());
    return strings;
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramWorld> world;
    std::unique_ptr<FakeNet> net;
    std::unique_ptr<QProcess> velumo;
    std::unique_ptr<QProcess> messenger;
    bool skipped = false; // the script found no AT-SPI to read

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = world->environment();
        // Accessibility on, whether or not the bus says a screen reader is running.
        environment.insert("QT_ACCESSIBILITY", "1");
        environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        environment.remove("NO_AT_BRIDGE");
        return environment;
    }

    // velumo from a folder of its own, with the fake net and the settings file given.
    void start(const QByteArray &ini)
    {
        QVERIFY(world->install(QStringLiteral(VELUMO_BIN_DIR "/velumo")));
        QVERIFY(QFile::link(QStringLiteral(TEST_BIN_DIR "/net"), world->programPath("net")));
        if (!ini.isEmpty()) {
            QFile file(world->programPath("Velumo.ini"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(ini);
        }
        velumo = std::make_unique<QProcess>();
        velumo->setProcessEnvironment(environment());
        velumo->setProgram(world->programPath("velumo"));
        velumo->setProcessChannelMode(QProcess::ForwardedChannels);
        velumo->start();
        QVERIFY(velumo->waitForStarted());
    }

    // What atspi_velumo.py reports about velumo's window; skips when AT-SPI cannot be reached.
    QJsonObject ask(const QStringList &arguments)
    {
        return run(QStringList{QString::number(velumo->processId())} + arguments);
    }

    QJsonObject run(const QStringList &arguments)
    {
        QProcess script;
        script.setProcessEnvironment(environment());
        script.setProcessChannelMode(QProcess::SeparateChannels);
        script.start(Python, QStringList{Script} + arguments);
        if (!script.waitForFinished(90000)) {
            script.kill();
            script.waitForFinished();
        }
        const QByteArray output = script.readAllStandardOutput();
        const QJsonObject report = QJsonDocument::fromJson(output).object();
        if (script.exitStatus() == QProcess::NormalExit && script.exitCode() == SkipStatus) {
            skipped = true;
            QTest::qSkip(qPrintable("AT-SPI cannot be reached: " + report["error"].toString()),
                         __FILE__, __LINE__);
            return {};
        }
        if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
            qWarning().noquote() << "atspi_velumo.py:" << output << script.readAllStandardError();
        return report;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFile::exists(Python) || QProcess::execute(Python, {"-c", "import pyatspi"}) != 0)
            QSKIP("python3-pyatspi is not installed");
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        if (!QFile::exists("/usr/share/dbus-1/services/org.a11y.Bus.service"))
            QSKIP("at-spi2-core is not installed");
    }

    void init()
    {
        skipped = false;
        world = std::make_unique<ProgramWorld>();
        net = std::make_unique<FakeNet>();
        // A session bus of the test's own; it starts the accessibility bus and its registry on
        // demand, as a desktop session does.
        if (!world->startBus())
            QSKIP("no session bus could be started");
        // The registry runs before velumo starts, so that velumo's registration always finds
        // it, as in a desktop session, rather than racing its start.
        const QJsonObject ready = run({"ready"});
        if (skipped)
            return;
        QVERIFY2(ready["ready"].toBool(), qPrintable(ready["error"].toString()));
    }

    void cleanup()
    {
        for (QProcess *process : {velumo.get(), messenger.get()}) {
            if (process && process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
        velumo.reset();
        messenger.reset();
        // The bus ends the accessibility bus and its registry with it.
        world.reset();
        net.reset();
    }

    // Each field is labelled by the label in front of it. Qt names an empty combo box after its
    // label and a filled one after its text, with the label as its labelled-by relation, which
    // screen readers speak before the text.
    void fieldsAndLinks_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("comboName");
        QTest::newRow("no history") << QByteArray() << "Computer:";
        QTest::newRow("a stored computer") << QByteArray("[Computers]\nComputer0=pc7\n") << "pc7";
    }

    void fieldsAndLinks()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, comboName);
        start(ini);
        const QJsonObject tree = ask({"tree"});
        QVERIFY2(!tree.isEmpty() && !tree.contains("error"), qPrintable(tree["error"].toString()));
        QCOMPARE(tree["window"].toString(), QStringLiteral("Velumo"));
        const QJsonObject combo = tree["combo"].toObject();
        QCOMPARE(combo["name"].toString(), comboName);
        QCOMPARE(Strings(combo["labelledBy"]), QStringList{"Computer:"});
        const QJsonObject memo = tree["memo"].toObject();
        QCOMPARE(memo["name"].toString(), QStringLiteral("Message:"));
        QCOMPARE(Strings(memo["labelledBy"]), QStringList{"Message:"});
        const QJsonObject links = tree["links"].toObject();
        for (const char *name : {"Help", "About"}) {
            QVERIFY2(links[name].isObject(), name);
            QVERIFY2(Strings(links[name].toObject()["actions"]).contains("Press"), name);
        }
    }

    // The messenger's box is an alert, which screen readers announce as it appears, with the
    // message's header and text.
    void boxIsAnAlert()
    {
        QVERIFY(world->install(QStringLiteral(VELUMO_BIN_DIR "/velumo-messenger")));
        velumo = std::make_unique<QProcess>();
        velumo->setProcessEnvironment(environment());
        velumo->setProcessChannelMode(QProcess::ForwardedChannels);
        velumo->start(world->programPath("velumo-messenger"), {"--background"});
        QVERIFY(velumo->waitForStarted());
        const QString inbox = world->path("XDG_DATA_HOME") + "/Velumo/inbox";
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(inbox).isDir(), 10000);
        InboxMessage message;
        message.sender = "alice";
        message.computer = "PC1";
        message.receiver = "BOB";
        message.time = std::chrono::system_clock::now();
        message.text = "the printer is out of paper";
        std::string error;
        QVERIFY2(!InboxDrop(QFile::encodeName(inbox).toStdString(), message, &error).empty(),
                 error.c_str());
        const QJsonObject box = ask({"box"});
        QVERIFY2(!box.isEmpty() && !box.contains("error"), qPrintable(box["error"].toString()));
        QCOMPARE(box["role"].toString(), QStringLiteral("alert"));
        QCOMPARE(box["name"].toString(), QStringLiteral("Velumo Messenger"));
        const QString description = box["description"].toString();
        QVERIFY2(description.startsWith("Message from \u2068alice\u2069 (\u2068PC1\u2069) to "),
                 qPrintable(description));
        QVERIFY2(description.endsWith("\nthe printer is out of paper"), qPrintable(description));
    }

    // A link's press action opens its box, as a click does: a new window in the tree and on the
    // display.
    void pressLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("Help") << "Help"
                              << "Velumo"
                              << "Sends a message to other users";
        QTest::newRow("About") << "About"
                               << "About"
                               << "Version\t: 2.0.1.29";
    }

    void pressLinks()
    {
        QFETCH(QString, link);
        QFETCH(QString, title);
        QFETCH(QString, text);
        start(QByteArray());
        const QJsonObject report = ask({"press", link});
        QVERIFY2(!report.isEmpty() && !report.contains("error"),
                 qPrintable(report["error"].toString()));
        const QJsonObject box = report["box"].toObject();
        QCOMPARE(box["title"].toString(), title);
        const QStringList labels = Strings(box["labels"]);
        QVERIFY2(std::any_of(labels.cbegin(), labels.cend(),
                             [&](const QString &label) { return label.contains(text); }),
                 qPrintable(labels.join(" | ")));
        QCOMPARE(Strings(box["buttons"]), QStringList{"OK"});
        // The box is on the display too, a window of velumo's own besides the main window.
        const QString pid = QString::number(velumo->processId());
        QTRY_VERIFY(Xdotool({"search", "--onlyvisible", "--pid", pid, "--name", ""})
                        .split(u'\n', Qt::SkipEmptyParts)
                        .size() >= 2);
    }

    // The messenger's list, as a screen reader reads it: a table named after what it lists,
    // with its column headers, row by row, each cell by its text, the new messages described
    // as new; the search field named by its label, which labels it.
    void messageList()
    {
        {
            TMessageStore store(world->path("XDG_DATA_HOME") + "/Velumo/messages.log");
            QVERIFY(store.Open());
            QVERIFY(store.Add(idFor(0), MakeMessage("alice", "PC1", "Lunch at noon?\nOr later")));
            QVERIFY(store.Add(idFor(1), MakeMessage("bob", "PC2", "The backup is done")));
            QVERIFY(store.Add(idFor(2), MakeMessage("carol", "PC3", "Meeting in room 12")));
            QVERIFY(store.Acknowledge(0));
            QVERIFY(store.Acknowledge(2));
        }
        QVERIFY(world->install(QStringLiteral(VELUMO_BIN_DIR "/velumo-messenger")));
        messenger = std::make_unique<QProcess>();
        messenger->setProcessEnvironment(environment());
        messenger->setProcessChannelMode(QProcess::ForwardedChannels);
        // Started by hand, it shows the list.
        messenger->start(world->programPath("velumo-messenger"), {});
        QVERIFY(messenger->waitForStarted());
        const QJsonObject report = run({QString::number(messenger->processId()), "list", "3"});
        QVERIFY2(!report.isEmpty() && !report.contains("error"),
                 qPrintable(report["error"].toString()));
        QCOMPARE(report["window"].toString(), QStringLiteral("Velumo Messages"));
        const QJsonObject table = report["table"].toObject();
        QCOMPARE(table["name"].toString(), QStringLiteral("Messages"));
        QCOMPARE(table["rows"].toInt(), 3);
        QCOMPARE(table["columns"].toInt(), 4);
        QCOMPARE(Strings(report["headers"]),
                 (QStringList{"Received", "From", "Computer", "Message"}));
        const QList<QStringList> rows = {{"carol", "PC3", "Meeting in room 12"},
                                         {"bob", "PC2", "The backup is done"},
                                         {"alice", "PC1", "Lunch at noon?"}};
        const QJsonArray cells = report["cells"].toArray();
        QCOMPARE(cells.size(), 3);
        for (qsizetype r = 0; r < rows.size(); ++r) {
            const QJsonArray row = cells[r].toArray();
            QCOMPARE(row.size(), 4);
            // The time as the locale writes it, with its seconds.
            QVERIFY2(row[0].toObject()["name"].toString().count(u':') == 2,
                     qPrintable(row[0].toObject()["name"].toString()));
            for (qsizetype c = 1; c < 4; ++c)
                QCOMPARE(row[c].toObject()["name"].toString(), rows[r][c - 1]);
            for (qsizetype c = 0; c < 4; ++c) {
                QCOMPARE(row[c].toObject()["description"].toString(),
                         r == 1 ? QStringLiteral("new") : QString());
            }
        }
        const QJsonObject search = report["search"].toObject();
        QCOMPARE(search["name"].toString(), QStringLiteral("Search:"));
        QCOMPARE(Strings(search["labelledBy"]), QStringList{"Search:"});
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
