// The messenger in-process, on an X display with a window manager: real inbox folders and files,
// a real store file, the real box. Keys go through the X server with xdotool, as a person types.
#include "ReceivingSupport.h"
#include "TestSupport.h"

#include "Messenger.h"
#include "SambaMessages.h"
#include "msg_Text.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QTranslator>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::system_clock;

bool exists(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// A character as the box shows its code: "‹9B›", in an isolate of its own.
QString code(const QString &hex)
{
    return "\u2068\u2039" + hex + "\u203a\u2069";
}

// The x positions of the words in the line as it is drawn, in the order they are written.
QList<qreal> drawnPositions(const QString &line, const QStringList &words, const QFont &font)
{
    QTextLayout layout(line, font);
    layout.beginLayout();
    QTextLine text = layout.createLine();
    text.setLineWidth(100000);
    layout.endLayout();
    QList<qreal> positions;
    for (const QString &word : words)
        positions.append(text.cursorToX(int(line.indexOf(word))));
    return positions;
}

// The node status questions the messenger asks of senders' computers, answered by the test and
// never sent: each waits until the test opens the way or its deadline passes, then answers
// with the names given (none when the deadline passed).
class NameQuestions
{
public:
    std::vector<std::string> operator()(Ipv4 address, Deadline deadline)
    {
        std::unique_lock lock(m_mutex);
        m_asked.push_back(address);
        m_mostAtOnce = std::max(m_mostAtOnce, ++m_running);
        m_changed.notify_all();
        const bool answered = m_changed.wait_until(lock, deadline, [this] { return m_open; });
        --m_running;
        return answered ? m_names : std::vector<std::string>{};
    }

    // Answers every question, those waiting and those to come, with names.
    void open(std::vector<std::string> names)
    {
        const std::lock_guard lock(m_mutex);
        m_names = std::move(names);
        m_open = true;
        m_changed.notify_all();
    }
    // Questions wait again.
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_open = false;
    }
    std::vector<Ipv4> asked() const
    {
        const std::lock_guard lock(m_mutex);
        return m_asked;
    }
    int mostAtOnce() const
    {
        const std::lock_guard lock(m_mutex);
        return m_mostAtOnce;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    std::vector<std::string> m_names;
    std::vector<Ipv4> m_asked;
    int m_running = 0;
    int m_mostAtOnce = 0;
};

TReplyNames::NameQuery Answering(const std::shared_ptr<NameQuestions> &questions)
{
    return [questions](Ipv4 address, Deadline deadline) { return (*questions)(address, deadline); };
}

} // namespace

// The program speaks the language of a translation (its own when the path is empty) for as long
// as this is there.
class Speaking
{
public:
    explicit Speaking(const QString &translation)
        : m_loaded(translation.isEmpty() || (m_translator.load(translation) &&
                                             QCoreApplication::installTranslator(&m_translator)))
    {
    }
    ~Speaking() { QCoreApplication::removeTranslator(&m_translator); }
    Speaking(const Speaking &) = delete;
    Speaking &operator=(const Speaking &) = delete;
    bool Loaded() const { return m_loaded; }

private:
    QTranslator m_translator;
    bool m_loaded;
};

class TestMessenger : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root;
    QString privateInbox;
    QString spoolInbox;
    QString storePath;
    std::unique_ptr<TMessageStore> store;
    std::unique_ptr<TMessenger> messenger;
    QList<QPair<QString, QString>> ignored; // path, reason
    QList<std::vector<std::string>> arrivals;
    std::shared_ptr<NameQuestions> computers; // what senders' computers answer here
    QString other; // a local user made for the tests that need one, removed at the end

    // The inbox in the spool as the set-up makes it (sticky, set-group-id, writable by all), and
    // another local user who can write to it and run the test's helpers from beside it.
    void makeSharedSpoolInbox()
    {
        if (other.isEmpty()) {
            const QString name = QStringLiteral("vmfl%1").arg(::getpid() % 100000);
            QVERIFY(MakeUser(name));
            other = name;
        }
        QVERIFY(::chmod(QFile::encodeName(root->path()).constData(), 0755) == 0);
        QVERIFY(QDir().mkpath(spoolInbox));
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(spoolInbox).path()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(spoolInbox).constData(), 03733) == 0);
        for (const char *helper : {TEST_BIN_DIR "/inbox_drop", TEST_BIN_DIR "/inbox_churn"})
            QVERIFY(QFile::copy(helper, root->filePath(QFileInfo(helper).fileName())));
    }

    // Runs a program as the other user to its end; what it printed.
    Run asOther(const QString &program, const QStringList &arguments)
    {
        const QStringList command = AsUser(other) + QStringList{program} + arguments;
        return RunProgram(command.first(), command.mid(1));
    }
    QStringList dropped; // what the store's bounds cost, as the messenger says it

    TfrmMessages *box() const { return messenger ? messenger->Box() : nullptr; }
    TfrmMessageList *list() const { return messenger ? messenger->List() : nullptr; }
    TReplyNames &names() const { return messenger->ReplyNames(); }
    bool boxShown() const { return box() && box()->isVisible(); }

    void start()
    {
        store = std::make_unique<TMessageStore>(storePath);
        QVERIFY2(store->Open(), qPrintable(store->ErrorString()));
        TInboxPlaces places;
        places.privateInbox = privateInbox;
        places.spoolInbox = spoolInbox;
        places.guestUid = ::getpwnam("nobody") ? ::getpwnam("nobody")->pw_uid : uid_t(-1);
        places.localComputer = "TESTPC";
        messenger = std::make_unique<TMessenger>(*store, places);
        messenger->ReplyNames().SetNameQuery(Answering(computers));
        messenger->Watcher().SetRescanInterval(100);
        connect(&messenger->Watcher(), &TInboxWatcher::Ignored, this,
                [this](const QString &path, const QString &reason) {
                    ignored.append({path, reason});
                });
        connect(&messenger->Watcher(), &TInboxWatcher::Arrived, this,
                [this](const std::vector<std::string> &ids) { arrivals.append(ids); });
        connect(&messenger->Watcher(), &TInboxWatcher::Dropped, this,
                [this](const QString &line) { dropped.append(line); });
        messenger->Start();
    }

    void stop()
    {
        messenger.reset();
        store.reset();
    }

    // A message file written byte by byte, as a broken or hostile sender might: the header and
    // then text that InboxDrop would have mended.
    QString dropRaw(const QString &inbox, int n, const QByteArray &sender, const QByteArray &text)
    {
        const QString name = QString::fromStdString(idFor(n)) + QStringLiteral(".msg");
        if (!WriteFile(inbox + QStringLiteral("/.new-raw"),
                       "Velumo-Message: 1\nSender: " + sender +
                           "\nComputer: PC1\nReceiver: BOB\nTime: 2026-12-22T10:15:03.123Z\n\n" +
                           text))
            qWarning("cannot write %s/.new-raw", qPrintable(inbox));
        QFile::rename(inbox + QStringLiteral("/.new-raw"), inbox + u'/' + name);
        return name;
    }

    // Stores n messages, the first acknowledged of them acknowledged, before the messenger
    // starts.
    void storeMessages(int n, int acknowledged = 0)
    {
        TMessageStore early(storePath);
        QVERIFY(early.Open());
        for (int i = 0; i < n; ++i) {
            QVERIFY(early.Add(idFor(i),
                              MakeMessage("user" + std::to_string(i), "PC" + std::to_string(i),
                                          "text " + std::to_string(i))));
        }
        for (int i = 0; i < acknowledged; ++i)
            QVERIFY(early.Acknowledge(i));
    }

    QString counter() const { return box() ? box()->lblCounter->text() : QString(); }

    // Opens More's menu with its key and, once it is open (it runs an event loop of its own),
    // presses key there. Which of its items were enabled: Delete, Acknowledge All, Delete
    // Acknowledged.
    QList<bool> inMoreMenu(const QString &key)
    {
        QList<bool> enabled;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!enabled.isEmpty() || !box()->mnuMore->isVisible())
                return;
            enabled = {box()->actDelete->isEnabled(), box()->actAcknowledgeAll->isEnabled(),
                       box()->actDeleteAcknowledged->isEnabled()};
            Xdotool({"key", key});
        });
        poll.start(10);
        // The key presses the button for a moment: it comes up, clicked, once the menu is closed,
        // and only then takes the key again.
        QSignalSpy clicked(box()->btnMore, &QPushButton::clicked);
        Xdotool({"key", "alt+m"});
        if (!QTest::qWaitFor([&] { return !enabled.isEmpty() && clicked.count() > 0; }))
            qWarning("More's menu did not open and close");
        return enabled;
    }
    QString shownText() const { return box() ? box()->memMessage->toPlainText() : QString(); }

    // Opens the box in front, at the index, and waits until it has the keyboard.
    void openActive(int index)
    {
        box()->OpenAt(index);
        QVERIFY(QTest::qWaitForWindowActive(box()));
    }

    // Opens the list as the menu entry does and waits until it has the keyboard.
    void openList()
    {
        messenger->OpenList(InstanceRequest{});
        QVERIFY(QTest::qWaitForWindowActive(list()));
    }

    // What the list shows in row r, cell by cell.
    QStringList row(int r) const
    {
        QStringList cells;
        for (int column = 0; column < list()->Model()->columnCount(); ++column)
            cells.append(list()->Model()->index(r, column).data().toString());
        return cells;
    }

    QStringList column(int c) const
    {
        QStringList cells;
        for (int r = 0; r < list()->Model()->rowCount(); ++r)
            cells.append(list()->Model()->index(r, c).data().toString());
        return cells;
    }
    QStringList senders() const { return column(TMessageListModel::ColumnSender); }
    QStringList texts() const { return column(TMessageListModel::ColumnText); }

    QList<bool> boldRows() const
    {
        QList<bool> bold;
        for (int r = 0; r < list()->Model()->rowCount(); ++r)
            bold.append(list()->Model()->index(r, 0).data(Qt::FontRole).value<QFont>().bold());
        return bold;
    }

    QStringList headers() const
    {
        QStringList names;
        for (int c = 0; c < list()->Model()->columnCount(); ++c)
            names.append(list()->Model()->headerData(c, Qt::Horizontal).toString());
        return names;
    }

    // A time of the store as the list shows it in the test's locale.
    static QString timeIn(Clock::time_point time)
    {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
        return QLocale().toString(local.date(), QLocale::ShortFormat) + u' ' +
               QLocale().toString(local.time(), TimeFormatWithSeconds(QLocale()));
    }

    // Types into the list's search field as a person does, key by key; letters beyond ASCII,
    // which xdotool cannot type on the test's display, straight into the field.
    void typeSearch(const QString &text)
    {
        list()->edtSearch->setFocus();
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                Xdotool({"type", QString(c)});
            else
                QTest::sendKeyEvent(QTest::KeyAction::Click, list()->edtSearch,
                                    Qt::Key(c.toUpper().unicode()), QString(c), {});
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // No notifications here: these tests know no session bus.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void cleanupTestCase()
    {
        if (!other.isEmpty())
            RemoveUser(other);
    }

    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        privateInbox = root->filePath("data/Velumo/inbox");
        spoolInbox = root->filePath("spool/") + Me();
        storePath = root->filePath("data/Velumo/messages.log");
        ignored.clear();
        arrivals.clear();
        dropped.clear();
        computers = std::make_shared<NameQuestions>();
    }

    void cleanup()
    {
        stop();
        root.reset();
    }

    // --- The box -------------------------------------------------------------------------------

    void popsUpAtTheOldestUnacknowledged()
    {
        storeMessages(5, 2);
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(box()->windowTitle(), QStringLiteral("Velumo Messenger"));
        QVERIFY(box()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(counter(), QStringLiteral("3 of 5"));
        QCOMPARE(shownText(), QStringLiteral("text 2"));
        QTRY_VERIFY(NetWmState(box()).contains("_NET_WM_STATE_ABOVE"));
    }

    // A message that pops up must not take the keys the user is typing into another window:
    // an Enter meant for it must not dismiss the message unread.
    void popUpLeavesTheFocusWhereItIs()
    {
        TypingWindow typing;
        QLineEdit *edit = typing.edit;
        typing.show();
        QVERIFY(QTest::qWaitForWindowActive(&typing));
        edit->setFocus();

        start();
        Drop(privateInbox, MakeMessage("alice", "PC1", "read me"));
        QTRY_VERIFY(boxShown());
        QVERIFY(QTest::qWaitForWindowExposed(box()));
        QTRY_VERIFY(NetWmState(box()).contains("_NET_WM_STATE_ABOVE"));
        Xdotool({"key", "Return"});
        Xdotool({"type", "abc"});
        QTRY_COMPARE(edit->text(), QStringLiteral("abc"));
        QVERIFY(typing.isActiveWindow());
        QVERIFY(!box()->isActiveWindow());
        QVERIFY(boxShown());
        QCOMPARE(store->UnacknowledgedCount(), 1);

        // Opened by the user, it is activated.
        box()->OpenAt(-1);
        QTRY_VERIFY(box()->isActiveWindow());
    }

    // However the box was left, a message that pops it up leaves the focus alone: a box the user
    // opened first (from the list, at an old message) and closed, or one minimized.
    void popUpLater_data()
    {
        QTest::addColumn<QString>("before");
        QTest::newRow("opened by the user, closed") << "opened";
        QTest::newRow("minimized") << "minimized";
    }

    void popUpLater()
    {
        QFETCH(QString, before);
        TypingWindow typing;
        QLineEdit *edit = typing.edit;
        typing.show();
        const int old = before == "opened" ? 1 : 0; // acknowledged before
        storeMessages(old, old);
        start();
        if (before == "opened") {
            messenger->OpenList(InstanceRequest{});
            QTRY_VERIFY(list()->isActiveWindow());
            Xdotool({"key", "Return"});
            QTRY_VERIFY(boxShown() && box()->isActiveWindow());
            QCOMPARE(shownText(), QStringLiteral("text 0"));
            Xdotool({"key", "Escape"});
            QTRY_VERIFY(!boxShown());
            list()->close();
        } else {
            Drop(privateInbox, MakeMessage("alice", "PC1", "first"));
            QTRY_VERIFY(boxShown());
            QVERIFY(QTest::qWaitForWindowExposed(box()));
            Xdotool({"windowminimize", QString::number(box()->winId())});
            QTRY_VERIFY(box()->isMinimized());
        }

        typing.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&typing));
        edit->setFocus();
        Drop(privateInbox, MakeMessage("bob", "PC2", "read me"));
        QTRY_VERIFY(boxShown() && !box()->isMinimized());
        QTRY_VERIFY(NetWmState(box()).contains("_NET_WM_STATE_ABOVE"));
        QVERIFY(!NetWmState(box()).contains("_NET_WM_STATE_HIDDEN"));
        Xdotool({"key", "Return"});
        Xdotool({"type", "abc"});
        QTRY_COMPARE(edit->text(), QStringLiteral("abc"));
        QVERIFY(typing.isActiveWindow());
        QCOMPARE(store->UnacknowledgedCount(), store->Count() - old);
        // A minimized box comes back at the message it held.
        QCOMPARE(shownText(),
                 before == "opened" ? QStringLiteral("read me") : QStringLiteral("first"));
        // And the user can turn to it. On a loaded machine the window manager may take the
        // request before the box is ready for it, so the user asks again, as a person would.
        const auto turnToIt = [&] {
            Xdotool({"windowactivate", QString::number(box()->winId())});
            return QTest::qWaitFor([&] { return box()->isActiveWindow(); }, 1000);
        };
        QVERIFY(QTest::qWaitFor(turnToIt, 20000));
    }

    // OK, Enter, Esc and the close box each acknowledge the message shown and go on to the next
    // unacknowledged one; after the last the box closes. Acknowledgements last.
    void acknowledging_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("OK") << "button";
        QTest::newRow("Enter") << "Return";
        QTest::newRow("keypad Enter") << "KP_Enter";
        QTest::newRow("Esc") << "Escape";
        QTest::newRow("close box") << "alt+F4";
    }

    void acknowledging()
    {
        QFETCH(QString, how);
        storeMessages(4, 1);
        start();
        QTRY_VERIFY(boxShown());
        openActive(store->NextUnacknowledged());
        for (int shown = 2; shown <= 4; ++shown) {
            QCOMPARE(counter(), QStringLiteral("%1 of 4").arg(shown));
            QCOMPARE(shownText(), QStringLiteral("text %1").arg(shown - 1));
            if (how == "button")
                box()->btnOK->click();
            else
                Xdotool({"key", how});
            if (shown < 4)
                QTRY_COMPARE(counter(), QStringLiteral("%1 of 4").arg(shown + 1));
        }
        QTRY_VERIFY(!boxShown());
        QCOMPARE(store->UnacknowledgedCount(), 0);

        stop();
        start();
        QCOMPARE(store->UnacknowledgedCount(), 0);
        QVERIFY(!box()); // nothing to pop up
    }

    // Delete deletes the message shown, from anywhere in the box, for good: a new one as OK would
    // leave it (the next new one comes), an old one for the one after it; the last one closes the
    // box.
    void deleteKey()
    {
        storeMessages(4, 1);
        start();
        QTRY_VERIFY(boxShown());
        openActive(2);
        QCOMPARE(shownText(), QStringLiteral("text 2"));
        box()->memMessage->setFocus();
        Xdotool({"key", "Delete"});
        QTRY_COMPARE(store->Count(), 3);
        QVERIFY(!store->Contains(idFor(2)));
        QCOMPARE(shownText(), QStringLiteral("text 3"));
        QCOMPARE(counter(), QStringLiteral("3 of 3"));

        openActive(0); // acknowledged
        Xdotool({"key", "Delete"});
        QTRY_COMPARE(store->Count(), 2);
        QCOMPARE(shownText(), QStringLiteral("text 1"));
        QCOMPARE(counter(), QStringLiteral("1 of 2"));
        QVERIFY(box()->isActiveWindow());
        {
            TMessageStore look(storePath);
            QVERIFY(look.Open(TMessageStore::ReadOnly));
            QCOMPARE(look.Count(), 2);
            QCOMPARE(look.Id(0), idFor(1));
        }
        Xdotool({"key", "Delete"});
        Xdotool({"key", "Delete"});
        QTRY_VERIFY(!boxShown());
        QCOMPARE(store->Count(), 0);
    }

    // More's menu, from the keyboard: every message acknowledged, the one shown deleted, or every
    // acknowledged one deleted after a question whose default is No.
    void moreMenu_data()
    {
        QTest::addColumn<QString>("key");    // the item's mnemonic
        QTest::addColumn<QString>("answer"); // to the question
        QTest::addColumn<int>("count");      // messages left of 5, two of them acknowledged
        QTest::addColumn<int>("unacknowledged");
        QTest::addColumn<QString>("shown"); // afterwards; empty: the box closed
        QTest::newRow("acknowledge all") << "a"
                                         << "" << 5 << 0 << "";
        QTest::newRow("delete the message") << "d"
                                            << "" << 4 << 2 << "text 3";
        QTest::newRow("delete the acknowledged") << "c"
                                                 << "Yes" << 3 << 3 << "text 2";
        QTest::newRow("delete the acknowledged: no") << "c"
                                                     << "No" << 5 << 3 << "text 2";
    }

    void moreMenu()
    {
        QFETCH(QString, key);
        QFETCH(QString, answer);
        QFETCH(int, count);
        QFETCH(int, unacknowledged);
        QFETCH(QString, shown);
        storeMessages(5, 2);
        start();
        QTRY_VERIFY(boxShown());
        openActive(store->NextUnacknowledged());
        BoxWatcher questions([&](QMessageBox *question) {
            for (QAbstractButton *button : question->buttons()) {
                if (button->text().remove(u'&') == answer)
                    button->click();
            }
        });
        QCOMPARE(inMoreMenu(key), (QList<bool>{true, true, true}));
        if (!answer.isEmpty()) {
            QTRY_COMPARE(questions.seen.size(), 1);
            QVERIFY2(questions.seen[0].text.contains("2 in all"),
                     qPrintable(questions.seen[0].text));
            QCOMPARE(questions.seen[0].buttons, QStringList({"Yes", "No"}));
        }
        QTRY_COMPARE(store->Count(), count);
        QTRY_COMPARE(store->UnacknowledgedCount(), unacknowledged);
        QTRY_COMPARE(boxShown(), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(shownText(), shown);

        // What is left offers what can still be done.
        openActive(-1);
        QCOMPARE(inMoreMenu("Escape"),
                 (QList<bool>{true, unacknowledged > 0, store->AcknowledgedCount() > 0}));
        QVERIFY(!box()->mnuMore->isVisible());
        QVERIFY(boxShown());

        stop();
        start();
        QCOMPARE(store->Count(), count);
        QCOMPARE(store->UnacknowledgedCount(), unacknowledged);
    }

    // The box's words in the user's language.
    void boxLanguage_data()
    {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QStringList>("words"); // More, its items, Reply
        QTest::newRow("English") << ""
                                 << QStringList{"&More", "&Delete Message", "&Acknowledge All",
                                                "Delete A&cknowledged Messages...", "&Reply"};
        QTest::newRow("German") << ":/translations/velumo-messenger_de.qm"
                                << QStringList{"&Mehr", "Nachricht &l\u00f6schen",
                                               "&Alle best\u00e4tigen",
                                               "&Best\u00e4tigte Nachrichten l\u00f6schen...",
                                               "&Antworten"};
    }

    void boxLanguage()
    {
        QFETCH(QString, translation);
        QFETCH(QStringList, words);
        const Speaking speaking(translation);
        QVERIFY(speaking.Loaded());
        TMessageStore early(storePath);
        QVERIFY(early.Open());
        TfrmMessages form(early);
        QCOMPARE(QStringList({form.btnMore->text(), form.actDelete->text(),
                              form.actAcknowledgeAll->text(), form.actDeleteAcknowledged->text(),
                              form.btnReply->text()}),
                 words);
        QCOMPARE(form.actDelete->shortcut(), QKeySequence(QKeySequence::Delete));
    }

    // The counter shows the whole count, however many messages there are and in either
    // language, and keeps its room while the user steps through them: the buttons after it stay.
    void counterFits_data()
    {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("newest");
        QTest::addColumn<QString>("before");
        QTest::newRow("few") << "" << 5 << "5 of 5"
                             << "4 of 5";
        QTest::newRow("100,000") << "" << 100000 << "100000 of 100000"
                                 << "99999 of 100000";
        QTest::newRow("100,000, German")
            << ":/translations/velumo-messenger_de.qm" << 100000 << "100000 von 100000"
            << "99999 von 100000";
    }

    void counterFits()
    {
        QFETCH(QString, translation);
        QFETCH(int, messages);
        QFETCH(QString, newest);
        QFETCH(QString, before);
        const Speaking speaking(translation);
        QVERIFY(speaking.Loaded());
        {
            TMessageStore early(storePath);
            QVERIFY(early.Open());
            for (int i = 0; i < messages; ++i)
                QCOMPARE(early.Put(idFor(i), MakeMessage("ann", "PC1", "text")),
                         TMessageStore::Added);
            QVERIFY(early.Sync());
        }
        start();
        QTRY_VERIFY(boxShown());
        QVERIFY(QTest::qWaitForWindowExposed(box()));
        // Everything in the row of buttons has its room: the counter its text, each button its
        // own, and they do not overlap.
        const auto fits = [this] {
            const QLabel *label = box()->lblCounter;
            if (label->fontMetrics().horizontalAdvance(label->text()) >
                label->contentsRect().width())
                return false;
            for (const QPushButton *button : {box()->btnPrevious, box()->btnNext, box()->btnMore,
                                              box()->btnReply, box()->btnOK}) {
                if (button->width() < button->minimumSizeHint().width())
                    return false;
            }
            return box()->btnNext->geometry().right() < label->geometry().left() &&
                   label->geometry().right() < box()->btnMore->geometry().left() &&
                   box()->btnOK->geometry().right() < box()->width();
        };
        box()->OpenAt(-1);
        QCOMPARE(counter(), newest);
        QTRY_VERIFY(fits());
        const int more = box()->btnMore->x();
        box()->btnPrevious->click();
        QCOMPARE(counter(), before);
        QVERIFY(fits());
        QCOMPARE(box()->btnMore->x(), more);
        QVERIFY(box()->frameGeometry().width() <= box()->screen()->availableGeometry().width());
    }

    // Previous and Next go through every message, acknowledged or not; OK on an old one goes on
    // to the unacknowledged.
    void browsing()
    {
        storeMessages(4, 2);
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("3 of 4"));
        box()->btnPrevious->click();
        box()->btnPrevious->click();
        QCOMPARE(counter(), QStringLiteral("1 of 4"));
        QCOMPARE(shownText(), QStringLiteral("text 0"));
        QVERIFY(!box()->btnPrevious->isEnabled());
        QVERIFY(box()->btnNext->isEnabled());
        box()->btnOK->click(); // acknowledged already: on to the oldest that is not
        QCOMPARE(counter(), QStringLiteral("3 of 4"));
        QCOMPARE(store->UnacknowledgedCount(), 2);
        box()->btnNext->click();
        QCOMPARE(counter(), QStringLiteral("4 of 4"));
        QVERIFY(!box()->btnNext->isEnabled());
        box()->btnOK->click();
        QCOMPARE(counter(), QStringLiteral("3 of 4"));
        box()->btnOK->click();
        QVERIFY(!boxShown());

        // Reopened (a second start), the box shows the newest and still browses them all.
        box()->OpenAt(-1);
        QVERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("4 of 4"));
        box()->btnPrevious->click();
        QCOMPARE(shownText(), QStringLiteral("text 2"));
    }

    // Messages that come while the box is open are counted; the one being read stays.
    void arrivalsWhileOpen()
    {
        start();
        Drop(privateInbox, MakeMessage("alice", "PC1", "first"));
        QTRY_VERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("1 of 1"));
        QVERIFY(!box()->btnNext->isEnabled());
        for (int i = 0; i < 3; ++i)
            Drop(privateInbox, MakeMessage("bob", "PC2", "later"));
        QTRY_COMPARE(counter(), QStringLiteral("1 of 4"));
        QCOMPARE(shownText(), QStringLiteral("first"));
        QVERIFY(box()->btnNext->isEnabled());
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(windows.cbegin(), windows.cend(),
                               [](QWidget *w) { return w->isVisible(); }),
                 1);
    }

    // --- The list ------------------------------------------------------------------------------

    // Every message, newest first, with its local time, sender, computer and first line; the
    // new ones in bold, and said to be new to those who hear the list.
    void listShowsEveryMessage()
    {
        // Half past five ahead of UTC, so that a time shown in UTC shows.
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Asia/Kolkata");
        ::tzset();
        const auto restore = qScopeGuard([&] {
            if (zone.isNull())
                qunsetenv("TZ");
            else
                qputenv("TZ", zone);
            ::tzset();
        });
        const auto at = [](int hour) {
            return Clock::time_point(std::chrono::milliseconds(
                QDateTime(QDate(2026, 12, 22), QTime(hour, 15, 3), QTimeZone::utc())
                    .toMSecsSinceEpoch()));
        };
        {
            TMessageStore early(storePath);
            QVERIFY(early.Open());
            QVERIFY(early.Add(idFor(0), MakeMessage("alice", "PC1", "Lunch?\nAt noon.", at(8))));
            InboxMessage network = MakeMessage("bob", "PC2", "\n \nfirst real line\nmore", at(9));
            network.address = "198.18.0.5";
            QVERIFY(early.Add(idFor(1), network));
            InboxMessage claimed = MakeMessage("root", "TESTPC", "ring\a\x1b[2J", at(10));
            claimed.unverified = true;
            QVERIFY(early.Add(idFor(2), claimed));
            QVERIFY(early.Acknowledge(0));
        }
        start();
        QTRY_VERIFY(boxShown());
        openList();
        const TMessageListModel *model = list()->Model();
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->columnCount(), 4);
        QCOMPARE(headers(), (QStringList{"Received", "From", "Computer", "Message"}));
        QCOMPARE(row(0), (QStringList{timeIn(at(10)), "root? (unverified)", "TESTPC",
                                      "ring\u2407\u241b[2J"}));
        QCOMPARE(row(1),
                 (QStringList{timeIn(at(9)), "bob", "PC2 (198.18.0.5)", "first real line"}));
        QCOMPARE(row(2), (QStringList{timeIn(at(8)), "alice", "PC1", "Lunch?"}));
        // Local time: 15:45:03 in Kolkata for 10:15:03 UTC.
        QVERIFY2(row(0)[0].contains(":45:03"), qPrintable(row(0)[0]));
        for (int r = 0; r < 3; ++r) {
            const QModelIndex index = model->index(r, 3);
            const bool fresh = r < 2;
            QCOMPARE(index.data(Qt::FontRole).value<QFont>().bold(), fresh);
            QCOMPARE(index.data(Qt::AccessibleDescriptionRole).toString(),
                     fresh ? QStringLiteral("new") : QString());
            QVERIFY(index.data(Qt::ToolTipRole).toString().startsWith("Message from "));
        }
        QCOMPARE(list()->lblStatus->text(), QStringLiteral("3 messages, 2 new"));
        QVERIFY(!list()->lblEmpty->isVisible());
        // The newest is current, the search field has the keyboard.
        QCOMPARE(list()->lvMessages->currentIndex().row(), 0);
        QCOMPARE(QApplication::focusWidget(), list()->edtSearch);
        // Every time fits into its column, in bold.
        const QFontMetrics bold(model->NewFont());
        QVERIFY(list()->lvMessages->columnWidth(0) > bold.horizontalAdvance(row(0)[0]));
    }

    // The search filters as one types: every word somewhere in the sender, the computer or the
    // text, letter case aside; typing on looks through what the letters before found, and
    // taking letters back looks through every message again.
    void listSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("found"); // senders, newest first
        QTest::newRow("sender and text") << "ann" << QStringList{"carol", "ann"};
        QTest::newRow("capitals") << "ANN" << QStringList{"carol", "ann"};
        QTest::newRow("computer") << "buchhaltung" << QStringList{"bob"};
        QTest::newRow("second line") << "printer" << QStringList{"bob"};
        QTest::newRow("umlaut") << "\u00e4rger" << QStringList{"bob"};
        QTest::newRow("umlaut in capitals") << "\u00c4RGER" << QStringList{"bob"};
        QTest::newRow("computer and text") << "lager" << QStringList{"dave", "bob"};
        QTest::newRow("two words") << "noon ann" << QStringList{"ann"};
        QTest::newRow("blanks around") << "  noon  " << QStringList{"dave", "ann"};
        QTest::newRow("part of a word") << "oo" << QStringList{"dave", "ann"};
        QTest::newRow("no match") << "zebra" << QStringList{};
        QTest::newRow("one word of two") << "noon zebra" << QStringList{};
    }

    void listSearch()
    {
        QFETCH(QString, search);
        QFETCH(QStringList, found);
        {
            TMessageStore early(storePath);
            QVERIFY(early.Open());
            QVERIFY(early.Add(idFor(0), MakeMessage("ann", "WS1", "Lunch at noon?")));
            QVERIFY(early.Add(idFor(1), MakeMessage("bob", "BUCHHALTUNG",
                                                    "Gr\u00fc\u00dfe aus K\u00f6ln\nThe printer: "
                                                    "\u00c4rger im Lager")));
            QVERIFY(early.Add(idFor(2), MakeMessage("carol", "PC3", "The backup of ann's files")));
            QVERIFY(early.Add(idFor(3), MakeMessage("dave", "LAGER", "noon meeting moved")));
            QVERIFY(early.AcknowledgeAll());
        }
        start();
        openList();
        typeSearch(search);
        QTRY_COMPARE(list()->edtSearch->text(), search);
        QCOMPARE(senders(), found);
        QCOMPARE(list()->lblEmpty->isVisible(), found.isEmpty());
        if (found.isEmpty())
            QCOMPARE(list()->lblEmpty->text(), QStringLiteral("No message matches the search."));
        QCOMPARE(list()->lblStatus->text(), QStringLiteral("%1 found").arg(found.size()));
        QCOMPARE(list()->lvMessages->currentIndex().row(), found.isEmpty() ? -1 : 0);
        QCOMPARE(list()->btnOpen->isEnabled(), !found.isEmpty());

        // Taken back letter by letter, the search finds all again.
        for (qsizetype i = 0; i < search.size(); ++i)
            Xdotool({"key", "BackSpace"});
        QTRY_COMPARE(list()->edtSearch->text(), QString());
        QCOMPARE(senders(), (QStringList{"dave", "carol", "bob", "ann"}));
        // Esc puts a search away first, then the list.
        typeSearch(search);
        Xdotool({"key", "Escape"});
        QTRY_COMPARE(list()->edtSearch->text(), QString());
        QVERIFY(list()->isVisible());
        Xdotool({"key", "Escape"});
        QTRY_VERIFY(!list()->isVisible());
    }

    // A message opens in the box from the list: Enter in the search field or in the list, a
    // double click, Open.
    void listOpensTheBox_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter in the search field") << "search";
        QTest::newRow("Enter in the list") << "list";
        QTest::newRow("double click") << "double click";
        QTest::newRow("Open") << "button";
    }

    void listOpensTheBox()
    {
        QFETCH(QString, how);
        storeMessages(5, 5);
        start();
        QVERIFY(!box());
        openList();
        // Down from the search field goes through the list.
        Xdotool({"key", "Down"});
        Xdotool({"key", "Down"});
        QTRY_COMPARE(list()->lvMessages->currentIndex().row(), 2);
        QCOMPARE(QApplication::focusWidget(), list()->edtSearch);
        if (how == "search") {
            Xdotool({"key", "Return"});
        } else if (how == "list") {
            list()->lvMessages->setFocus();
            Xdotool({"key", "Return"});
        } else if (how == "double click") {
            QWidget *viewport = list()->lvMessages->viewport();
            const QPoint cell = viewport->mapToGlobal(
                list()->lvMessages->visualRect(list()->Model()->index(2, 3)).center());
            Xdotool({"mousemove", "--sync", QString::number(cell.x()), QString::number(cell.y())});
            Xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
        } else {
            list()->btnOpen->click();
        }
        QTRY_VERIFY(boxShown());
        QTRY_VERIFY(box()->isActiveWindow());
        QCOMPARE(shownText(), QStringLiteral("text 2"));
        QCOMPARE(counter(), QStringLiteral("3 of 5"));
        QCOMPARE(store->UnacknowledgedCount(), 0);
    }

    // What the box's More menu does, from the list: every message acknowledged (the box goes,
    // as after its own Acknowledge All), the messages selected deleted (several after a
    // question whose default is No), every acknowledged one deleted after the box's question.
    void listActions_data()
    {
        QTest::addColumn<QString>("key");      // with the list's keyboard
        QTest::addColumn<int>("selected");     // rows, from the newest
        QTest::addColumn<QString>("answer");   // to the question; empty: none asked
        QTest::addColumn<QString>("question"); // a part of it
        QTest::addColumn<QStringList>("left"); // the texts, newest first
        QTest::addColumn<int>("unacknowledged");
        QTest::addColumn<int>("current"); // the row afterwards
        const QStringList all{"text 4", "text 3", "text 2", "text 1", "text 0"};
        QTest::newRow("acknowledge all") << "alt+a" << 1 << ""
                                         << "" << all << 0 << 0;
        QTest::newRow("Delete") << "Delete" << 1 << ""
                                << "" << QStringList{"text 3", "text 2", "text 1", "text 0"} << 3
                                << 0;
        QTest::newRow("Delete button")
            << "alt+d" << 1 << ""
            << "" << QStringList{"text 3", "text 2", "text 1", "text 0"} << 3 << 0;
        QTest::newRow("Delete two")
            << "Delete" << 2 << "Yes"
            << "the 2 selected messages" << QStringList{"text 2", "text 1", "text 0"} << 2 << 0;
        QTest::newRow("Delete two: no") << "Delete" << 2 << "No"
                                        << "the 2 selected messages" << all << 4 << 1;
        QTest::newRow("delete the acknowledged")
            << "alt+c" << 1 << "Yes"
            << "the acknowledged messages, 1 in all"
            << QStringList{"text 4", "text 3", "text 2", "text 1"} << 4 << 0;
        QTest::newRow("delete the acknowledged: no")
            << "alt+c" << 1 << "No"
            << "the acknowledged messages, 1 in all" << all << 4 << 0;
    }

    void listActions()
    {
        QFETCH(QString, key);
        QFETCH(int, selected);
        QFETCH(QString, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, left);
        QFETCH(int, unacknowledged);
        QFETCH(int, current);
        storeMessages(5, 1);
        start();
        QTRY_VERIFY(boxShown());
        openList();
        list()->lvMessages->setFocus();
        for (int i = 1; i < selected; ++i)
            Xdotool({"key", "shift+Down"});
        QTRY_COMPARE(int(list()->Selected().size()), selected);
        BoxWatcher questions([&](QMessageBox *box) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(u'&') == answer)
                    button->click();
            }
        });
        Xdotool({"key", key});
        if (!answer.isEmpty()) {
            QTRY_COMPARE(questions.seen.size(), 1);
            QVERIFY2(questions.seen[0].text.contains(question), qPrintable(questions.seen[0].text));
            QCOMPARE(questions.seen[0].buttons, QStringList({"Yes", "No"}));
            QCOMPARE(questions.seen[0].title, QStringLiteral("Velumo Messages"));
        }
        QTRY_COMPARE(texts(), left);
        QTRY_COMPARE(store->UnacknowledgedCount(), unacknowledged);
        QCOMPARE(list()->lvMessages->currentIndex().row(), current);
        QTRY_COMPARE(boxShown(), unacknowledged > 0);
        QCOMPARE(questions.seen.size(), answer.isEmpty() ? 0 : 1);
        // The new ones, and no others, are in bold.
        for (int r = 0; r < list()->Model()->rowCount(); ++r) {
            const int index = list()->Model()->MessageAt(r);
            QCOMPARE(list()->Model()->index(r, 0).data(Qt::FontRole).isValid(),
                     !store->IsAcknowledged(index));
        }
        QCOMPARE(list()->btnAcknowledgeAll->isEnabled(), unacknowledged > 0);
        QCOMPARE(list()->btnDeleteAcknowledged->isEnabled(), store->AcknowledgedCount() > 0);

        stop();
        start();
        QCOMPARE(store->Count(), int(left.size()));
        QCOMPARE(store->UnacknowledgedCount(), unacknowledged);
    }

    // The list follows the store whatever changes it: new messages, the box's OK and Delete and
    // its More menu, with a search and without.
    void listFollowsTheStore()
    {
        start();
        openList();
        QCOMPARE(list()->lblEmpty->text(), QStringLiteral("No messages have come yet."));
        QVERIFY(list()->lblEmpty->isVisible());
        QVERIFY(!list()->btnOpen->isEnabled());
        QVERIFY(!list()->btnDelete->isEnabled());
        QCOMPARE(list()->lblStatus->text(), QString());

        Drop(privateInbox, MakeMessage("alice", "PC1", "first"));
        QTRY_COMPARE(texts(), QStringList{"first"});
        QVERIFY(!list()->lblEmpty->isVisible());
        QCOMPARE(list()->lvMessages->currentIndex().row(), 0);
        QVERIFY(list()->btnOpen->isEnabled());
        QTRY_VERIFY(boxShown());
        for (const char *text : {"second", "third"})
            Drop(privateInbox, MakeMessage("bob", "PC2", text));
        QTRY_COMPARE(texts(), (QStringList{"third", "second", "first"}));
        QCOMPARE(list()->lblStatus->text(), QStringLiteral("3 messages, 3 new"));
        QCOMPARE(boldRows(), (QList<bool>{true, true, true}));

        // OK in the box: the oldest is no longer new.
        box()->btnOK->click();
        QCOMPARE(boldRows(), (QList<bool>{true, true, false}));
        QCOMPARE(list()->lblStatus->text(), QStringLiteral("3 messages, 2 new"));
        // Delete in the box.
        QCOMPARE(shownText(), QStringLiteral("second"));
        box()->actDelete->trigger();
        QCOMPARE(texts(), (QStringList{"third", "first"}));

        // With a search, what comes is listed when it is found.
        list()->edtSearch->setText("bob");
        QCOMPARE(texts(), QStringList{"third"});
        Drop(privateInbox, MakeMessage("carol", "PC3", "not found"));
        Drop(privateInbox, MakeMessage("bob", "PC2", "found"));
        QTRY_COMPARE(store->Count(), 4);
        QTRY_COMPARE(texts(), (QStringList{"found", "third"}));
        QCOMPARE(list()->lblStatus->text(), QStringLiteral("2 found"));

        // The box's More menu: every message acknowledged, then the acknowledged deleted.
        box()->actAcknowledgeAll->trigger();
        QCOMPARE(boldRows(), (QList<bool>{false, false}));
        BoxWatcher yes([](QMessageBox *question) { question->button(QMessageBox::Yes)->click(); });
        box()->OpenAt(0);
        box()->actDeleteAcknowledged->trigger();
        QTRY_COMPARE(store->Count(), 0);
        QCOMPARE(texts(), QStringList());
        QCOMPARE(list()->lblEmpty->text(), QStringLiteral("No messages have come yet."));
        QVERIFY(list()->lblEmpty->isVisible());
    }

    // Messages deleted from the list leave the box: a box at a message deleted goes on to the
    // next new one, and one whose messages are all gone closes.
    void listDeletesUnderTheBox()
    {
        storeMessages(3);
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(shownText(), QStringLiteral("text 0"));
        openList();
        // The oldest, which the box shows, is the last row.
        list()->lvMessages->setFocus();
        Xdotool({"key", "Down", "Down"});
        QTRY_COMPARE(list()->Selected(), std::vector<int>{0});
        Xdotool({"key", "Delete"});
        QTRY_COMPARE(store->Count(), 2);
        QCOMPARE(shownText(), QStringLiteral("text 1"));
        QCOMPARE(counter(), QStringLiteral("1 of 2"));
        list()->btnAcknowledgeAll->click();
        QTRY_VERIFY(!boxShown());
        QCOMPARE(store->UnacknowledgedCount(), 0);
    }

    // The box opens the list from More's menu, or with Ctrl+L, at the message it shows, and
    // goes, without acknowledging it (above every window, it would cover the list); a search
    // that would hide that message is put away.
    void boxOpensTheList_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("search"); // in the list before
        QTest::newRow("More's menu") << "menu"
                                     << "";
        QTest::newRow("Ctrl+L") << "ctrl+l"
                                << "";
        QTest::newRow("a search that finds the message") << "ctrl+l"
                                                         << "text";
        QTest::newRow("a search that hides it") << "ctrl+l"
                                                << "text 4";
    }

    void boxOpensTheList()
    {
        QFETCH(QString, how);
        QFETCH(QString, search);
        storeMessages(6, 2);
        start();
        QTRY_VERIFY(boxShown());
        if (!search.isEmpty()) {
            openList();
            list()->edtSearch->setText(search);
        }
        openActive(2);
        QCOMPARE(box()->actList->text(), QStringLiteral("All &Messages..."));
        QCOMPARE(box()->actList->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
        if (how == "menu")
            inMoreMenu("m");
        else
            Xdotool({"key", how});
        QTRY_VERIFY(list() && list()->isVisible());
        QTRY_VERIFY(list()->isActiveWindow());
        QCOMPARE(list()->edtSearch->text(), search == "text 4" ? QString() : search);
        const int current = list()->lvMessages->currentIndex().row();
        QCOMPARE(list()->Model()->MessageAt(current), 2);
        QCOMPARE(list()->Selected(), std::vector<int>{2});
        QVERIFY(!boxShown());
        QCOMPARE(store->UnacknowledgedCount(), 4);
        // Enter opens it again there.
        Xdotool({"key", "Return"});
        QTRY_VERIFY(boxShown());
        QCOMPARE(shownText(), QStringLiteral("text 2"));
    }

    // The list's words in the user's language.
    void listLanguage_data()
    {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("English") << ""
                                 << QStringList{"Velumo Messages",
                                                "&Search:",
                                                "Received",
                                                "From",
                                                "Computer",
                                                "Message",
                                                "&Open",
                                                "&Delete",
                                                "Acknowledge &All",
                                                "Delete A&cknowledged Messages...",
                                                "Close",
                                                "No messages have come yet."};
        QTest::newRow("German") << ":/translations/velumo-messenger_de.qm"
                                << QStringList{"Velumo-Nachrichten",
                                               "&Suchen:",
                                               "Empfangen",
                                               "Von",
                                               "Computer",
                                               "Nachricht",
                                               "\u00d6&ffnen",
                                               "&L\u00f6schen",
                                               "&Alle best\u00e4tigen",
                                               "&Best\u00e4tigte Nachrichten l\u00f6schen...",
                                               "Schlie\u00dfen",
                                               "Es sind noch keine Nachrichten gekommen."};
    }

    void listLanguage()
    {
        QFETCH(QString, translation);
        QFETCH(QStringList, words);
        const Speaking speaking(translation);
        QVERIFY(speaking.Loaded());
        TMessageStore early(storePath);
        QVERIFY(early.Open());
        TfrmMessageList form(early);
        form.Create();
        form.show();
        QStringList shown{form.windowTitle(), form.lblSearch->text()};
        for (int column = 0; column < 4; ++column)
            shown.append(form.Model()->headerData(column, Qt::Horizontal).toString());
        for (QPushButton *button : {form.btnOpen, form.btnDelete, form.btnAcknowledgeAll,
                                    form.btnDeleteAcknowledged, form.btnClose})
            shown.append(button->text());
        shown.append(form.lblEmpty->text());
        QCOMPARE(shown, words);
        QCOMPARE(form.lblSearch->buddy(), form.edtSearch);
    }

    // A long message from the network comes as parts, one after another: the box that shows
    // the first shows the whole message in its place once the rest has come, and counts it as
    // one; OK acknowledges all of it and goes on to the next new one.
    void partsOfOneMessage()
    {
        storeMessages(2, 1);
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("2 of 2"));
        std::string text;
        for (int n = 1; text.size() < 4000; ++n)
            text += "Line " + std::to_string(n) + ": the minutes of the meeting, item by item.\n";
        const CodePage cp850("CP850");
        const std::vector<std::string> parts = SplitMessage(text, CostIn(cp850));
        QCOMPARE(parts.size(), size_t(3));
        Clock::time_point time = Clock::now();
        const auto send = [&](const std::string &part) {
            InboxMessage message = MakeMessage("alice", "PC1", part, time);
            message.address = "198.18.0.5";
            time += std::chrono::milliseconds(300);
            QVERIFY(!Drop(privateInbox, message).empty());
        };
        send(parts[0]);
        QTRY_COMPARE(counter(), QStringLiteral("2 of 3"));
        box()->btnNext->click();
        QCOMPARE(shownText(), QString::fromStdString(parts[0]));
        send(parts[1]);
        send(parts[2]);
        QTRY_COMPARE(shownText(), QString::fromStdString(text));
        QCOMPARE(counter(), QStringLiteral("3 of 3"));
        QVERIFY(!box()->btnNext->isEnabled());
        QCOMPARE(store->UnacknowledgedCount(), 2);
        box()->btnOK->click();
        QCOMPARE(shownText(), QStringLiteral("text 1"));
        QCOMPARE(store->UnacknowledgedCount(), 1);
        QCOMPARE(store->Count(), 3);
    }

    void reply_data()
    {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<bool>("possible");
        QTest::addColumn<QString>("repliedTo");
        QTest::newRow("NetBIOS name") << "PC1" << true << "PC1";
        QTest::newRow("host name") << "pc1.lan" << true << "pc1.lan";
        QTest::newRow("address") << "192.168.1.7" << true << "192.168.1.7";
        QTest::newRow("unknown") << "" << false << "";
        QTest::newRow("blank inside") << "LAB PC" << false << "";
        QTest::newRow("group") << "*" << false << "";
        QTest::newRow("switch") << "/DOMAIN" << false << "";
        // Invisible characters never reach the store: the name is the one that can be seen.
        QTest::newRow("direction mark") << "PC\u200f1" << true << "PC1";
        QTest::newRow("zero-width space") << "PC\u200b1" << true << "PC1";
    }

    void reply()
    {
        QFETCH(QString, computer);
        QFETCH(bool, possible);
        QFETCH(QString, repliedTo);
        start();
        Drop(privateInbox, MakeMessage("alice", computer.toStdString(), "reply to me"));
        Drop(privateInbox, MakeMessage("carol", "PC3", "next"));
        QTRY_VERIFY(boxShown());
        QCOMPARE(box()->btnReply->isEnabled(), possible);
        QStringList replies;
        box()->OnReply = [&](const std::string &id, const InboxMessage &replied) {
            replies.append(messenger->ReplyNames().Target(id, replied).name);
        };
        box()->btnReply->click();
        if (!possible) {
            QVERIFY(replies.isEmpty());
            QCOMPARE(store->UnacknowledgedCount(), 2);
            return;
        }
        QCOMPARE(replies, QStringList{repliedTo});
        QVERIFY(store->IsAcknowledged(0));
        QCOMPARE(shownText(), QStringLiteral("next"));
    }

    // Whom Reply writes to: the sender's user name when that name reaches the sender, else the
    // computer. A sender of this computer by name when net delivers to that name here; one of
    // the network when the sender's computer answered with the name as a messaging name and
    // net would not keep the name here; nobody for an unverified message.
    void replyTarget_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("unverified");
        QTest::addColumn<int>("localUid");
        QTest::addColumn<bool>("staysHere"); // net send to the sender's name stays here
        QTest::addColumn<bool>("answered");  // the sender's computer answered
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("to"); // empty: nobody
        QTest::addColumn<bool>("user");
        const QString net = "198.18.0.5";
        const QStringList both = {"PC1", "ANN"};
        QTest::newRow("network, the name registered there")
            << "ann"
            << "PC1" << net << false << -1 << false << true << both << "ann" << true;
        QTest::newRow("network, the name in other letters")
            << "Ann"
            << "PC1" << net << false << -1 << false << true << QStringList{"ann"} << "Ann" << true;
        QTest::newRow("network, another name registered")
            << "bob"
            << "PC1" << net << false << -1 << false << true << both << "PC1" << false;
        QTest::newRow("network, no answer yet")
            << "ann"
            << "PC1" << net << false << -1 << false << false << QStringList{} << "PC1" << false;
        QTest::newRow("network, no names in the answer")
            << "ann"
            << "PC1" << net << false << -1 << false << true << QStringList{} << "PC1" << false;
        QTest::newRow("network, the name a user's of this computer too")
            << "ann"
            << "PC1" << net << false << -1 << true << true << both << "PC1" << false;
        QTest::newRow("network, the name's first 15 registered")
            << "ann456789012345x"
            << "PC1" << net << false << -1 << false << true << QStringList{"ANN456789012345"}
            << "PC1" << false;
        QTest::newRow("network, a dotted name") << "ann.lee"
                                                << "PC1" << net << false << -1 << false << true
                                                << QStringList{"ANN.LEE"} << "PC1" << false;
        QTest::newRow("network, a name beyond ASCII")
            << "j\u00fcrgen"
            << "PC1" << net << false << -1 << false << true << QStringList{"J\u00dcRGEN"} << "PC1"
            << false;
        QTest::newRow("network, a name with a blank")
            << "ann lee"
            << "PC1" << net << false << -1 << false << true << QStringList{"ANN LEE"} << "PC1"
            << false;
        QTest::newRow("network, a group's name")
            << "*"
            << "PC1" << net << false << -1 << false << true << QStringList{"*"} << "PC1" << false;
        QTest::newRow("network, no sender")
            << ""
            << "PC1" << net << false << -1 << false << true << both << "PC1" << false;
        QTest::newRow("network, naming this computer")
            << "ann"
            << "TESTPC" << net << false << -1 << false << true << both << "ann" << true;
        QTest::newRow("another user of this computer")
            << "ann"
            << "TESTPC"
            << "" << false << 1001 << true << false << QStringList{} << "ann" << true;
        QTest::newRow("another user of this computer, whom net does not reach by name")
            << "daemon"
            << "TESTPC"
            << "" << false << 1 << false << false << QStringList{} << "TESTPC" << false;
        QTest::newRow("net on this computer")
            << "ann"
            << "testpc"
            << "" << false << -1 << true << false << QStringList{} << "ann" << true;
        QTest::newRow("no address, another computer (stored before addresses were)")
            << "ann"
            << "PC1"
            << "" << false << -1 << true << false << QStringList{} << "PC1" << false;
        QTest::newRow("unverified")
            << "ann"
            << "TESTPC"
            << "127.0.0.1" << true << -1 << true << true << both << "" << false;
        QTest::newRow("unverified, from the network")
            << "ann"
            << "PC1" << net << true << -1 << false << true << both << "" << false;
    }

    void replyTarget()
    {
        QFETCH(QString, sender);
        QFETCH(QString, computer);
        QFETCH(QString, address);
        QFETCH(bool, unverified);
        QFETCH(int, localUid);
        QFETCH(bool, staysHere);
        QFETCH(bool, answered);
        QFETCH(QStringList, names);
        QFETCH(QString, to);
        QFETCH(bool, user);
        InboxMessage message = MakeMessage(sender.toStdString(), computer.toStdString(), "hi");
        message.address = address.toStdString();
        message.unverified = unverified;
        message.localUid = localUid;
        SenderFacts facts;
        facts.nameStaysHere = staysHere;
        if (answered) {
            facts.messagingNames.emplace();
            for (const QString &name : names)
                facts.messagingNames->push_back(name.toStdString());
        }
        const ReplyTarget target = ChooseReplyTarget(message, "TESTPC", facts);
        QCOMPARE(target.name, to);
        QCOMPARE(target.user, user);
    }

    // The box asks the sender's computer about the sender's name as it shows a message from the
    // network, once for each message, and never for one of this computer or one unverified.
    void replyAsksTheSendersComputer()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        const auto now = Clock::now();
        const auto from = [&](const std::string &address, bool unverified, int at) {
            InboxMessage message = MakeMessage("ann", "PC1", "hi", now + std::chrono::seconds(at));
            message.address = address;
            message.unverified = unverified;
            return message;
        };
        Drop(privateInbox, from("198.18.0.5", false, 0));
        Drop(privateInbox,
             MakeMessage("ann", "TESTPC", "from here", now + std::chrono::seconds(1)));
        Drop(privateInbox, from("127.0.0.1", true, 2));
        Drop(privateInbox, from("198.18.0.6", false, 3));
        // Unanswered while the user goes through the messages, and back to the first.
        computers->hold();
        start();
        QTRY_VERIFY(boxShown());
        QTRY_COMPARE(store->Count(), 4);
        const Ipv4 first = 0xC6120005, last = 0xC6120006, later = 0xC6120007;
        QTRY_COMPARE(computers->asked(), std::vector<Ipv4>{first});
        for (int i = 0; i < 3; ++i)
            box()->btnNext->click();
        for (int i = 0; i < 3; ++i)
            box()->btnPrevious->click();
        QCOMPARE(shownText(), QStringLiteral("hi"));
        // The questions go in turn: a question asked again would come before a later one.
        names().Prepare("later", from("198.18.0.7", false, 4));
        computers->open({});
        QTRY_COMPARE(computers->asked().size(), size_t(3));
        QCOMPARE(computers->asked(), (std::vector<Ipv4>{first, last, later}));
    }

    // A Reply pressed while the question is under way goes once the answer is in, to the name
    // when the answer has it; when no answer comes, to the computer once the question's time is
    // up. A Reply after the answer goes at once.
    void replyWaitsForTheAnswer_data()
    {
        QTest::addColumn<bool>("answerFirst"); // the answer is in before Reply
        QTest::addColumn<bool>("answers");     // else none comes in time
        QTest::addColumn<QString>("to");
        QTest::newRow("Reply, then the answer") << false << true << "ann";
        QTest::newRow("Reply, and no answer comes") << false << false << "PC1";
        QTest::newRow("the answer, then Reply") << true << true << "ann";
    }

    void replyWaitsForTheAnswer()
    {
        QFETCH(bool, answerFirst);
        QFETCH(bool, answers);
        QFETCH(QString, to);
        TReplyNames names("TESTPC");
        names.SetNameQuery(Answering(computers));
        QSignalSpy answered(&names, &TReplyNames::Answered);
        computers->hold();
        InboxMessage message = MakeMessage("ann", "PC1", "hi");
        message.address = "198.18.0.5";
        names.Prepare("m1", message);
        QTRY_COMPARE(computers->asked().size(), size_t(1));
        if (answerFirst) {
            computers->open({"PC1", "ANN"});
            QTRY_COMPARE(answered.count(), 1);
        }
        QStringList replies;
        QElapsedTimer clock;
        clock.start();
        names.When("m1", message, [&](const ReplyTarget &target) { replies.append(target.name); });
        if (answerFirst) {
            QCOMPARE(replies, QStringList{to});
            return;
        }
        QVERIFY(replies.isEmpty());
        if (answers)
            computers->open({"PC1", "ANN"});
        QTRY_COMPARE_WITH_TIMEOUT(replies, QStringList{to}, 5000);
        if (!answers)
            QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(computers->asked().size(), size_t(1));
    }

    // Messages shown one after the other faster than their senders' computers answer (a
    // hostile one never answers) make one question at a time, and only the newest few wait:
    // the box never waits on them, nor do they pile up.
    void questionsAreBounded()
    {
        computers->hold();
        TReplyNames names("TESTPC");
        names.SetNameQuery(Answering(computers));
        QSignalSpy answered(&names, &TReplyNames::Answered);
        QStringList replies;
        for (int i = 0; i < 100; ++i) {
            InboxMessage message = MakeMessage("ann", "PC1", "hi");
            message.address = "198.18.0." + std::to_string(i + 1);
            const std::string id = "m" + std::to_string(i);
            QElapsedTimer clock;
            clock.start();
            names.Prepare(id, message);
            QVERIFY(clock.elapsed() < 100);
        }
        // One asked, four waiting; the rest went without a question.
        QTRY_COMPARE(computers->asked().size(), size_t(1));
        computers->open({});
        QTRY_COMPARE(answered.count(), 5);
        QCOMPARE(computers->asked().size(), size_t(5));
        QCOMPARE(computers->mostAtOnce(), 1);
        QCOMPARE(computers->asked().back(), Ipv4(0xC6120064)); // the newest, 198.18.0.100
    }

    // --- What the box shows ---------------------------------------------------------------------

    // Whatever a message holds is shown as plain text, every character visible, and the messages
    // around it are not lost.
    void hostileText_data()
    {
        QTest::addColumn<QByteArray>("text");
        // As shown with a font that has the Control Pictures, and without one; empty: check that
        // every character is visible.
        QTest::addColumn<QString>("pictures");
        QTest::addColumn<QString>("codes");

        QByteArray controls;
        for (int i = 0; i < 1600; ++i)
            controls += char(i % 97 == 0 ? 0x7f : 1 + i % 31);
        QTest::newRow("1,600 control characters") << controls << QString() << QString();
        QTest::newRow("C0 controls and DEL")
            << QByteArray("a\x01"
                          "b\x1b"
                          "c\x7f")
            << "a\u2401b\u241bc\u2421"
            << "a" + code("01") + "b" + code("1B") + "c" + code("7F");
        const QString c1 = "a" + code("85") + "b" + code("9B") + "c";
        QTest::newRow("C1 controls") << QByteArray("a\u0085b\u009bc") << c1 << c1;
        const QString markup = "<b>bold</b> <img src=\"file:///etc/hosts\"> &amp; "
                               "<a href=\"http://x/\">link</a>";
        QTest::newRow("markup") << markup.toUtf8() << markup << markup;
        // Overrides, embeddings and isolates show as their codes; marks stay.
        const QString overrides = code("202E") + "abc" + code("202C") + " \u200fxyz";
        QTest::newRow("direction overrides")
            << QString("\u202eabc\u202c \u200fxyz").toUtf8() << overrides << overrides;
        QTest::newRow("not UTF-8") << QByteArray("ok \xff\xfe \xc3(") << "ok \ufffd\ufffd \ufffd("
                                   << "ok \ufffd\ufffd \ufffd(";
        QTest::newRow("empty") << QByteArray() << ""
                               << "";
        // Whatever Samba hands on, NUL bytes too, is shown.
        QTest::newRow("a NUL byte") << QByteArray("a\0b", 3) << "a\u2400b"
                                    << "a" + code("00") + "b";
        QTest::newRow("NUL bytes only")
            << QByteArray(3, '\0') << "\u2400\u2400\u2400" << code("00") + code("00") + code("00");
        QTest::newRow("a NUL byte at the end") << QByteArray("end\0", 4) << "end\u2400"
                                               << "end" + code("00");
        QTest::newRow("Windows line breaks")
            << QByteArray("one\r\ntwo\rthree") << "one\ntwo\u240dthree"
            << "one\ntwo" + code("0D") + "three";
    }

    void hostileText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, pictures);
        QFETCH(QString, codes);
        // Whether a font with the Control Pictures is installed, as fontconfig says.
        const bool drawable = !Output("fc-list", {":charset=2400-241f 2421", "family"}).isEmpty();
        const QString shown = drawable ? pictures : codes;
        QVERIFY(MakePrivateFolder(privateInbox));
        dropRaw(privateInbox, 1, "alice", text);
        dropRaw(privateInbox, 2, "bob", "the next one");
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(store->Count(), 2);
        QCOMPARE(counter(), QStringLiteral("1 of 2"));
        // Kept as it came, byte for byte, and shown decoded.
        InboxMessage stored;
        QVERIFY(store->Read(0, stored));
        QCOMPARE(QByteArray::fromStdString(stored.text), text);
        const QString excerpt = TextExcerpt(QString::fromStdString(stored.text));
        QVERIFY(std::none_of(excerpt.cbegin(), excerpt.cend(),
                             [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }));
        const QString plain = shownText();
        if (shown.isEmpty() && !text.isEmpty()) {
            for (const QChar c : plain) {
                QVERIFY2(c == u'\n' || c == u'\t' || !(c < u'\x20' || c == u'\x7f'),
                         qPrintable(QString::number(c.unicode(), 16)));
            }
            QVERIFY(plain.size() >= text.size() - text.count("\r\n"));
        } else {
            QCOMPARE(plain, shown);
        }
        // Nothing was taken for markup: no images, no links, no formatting in the document.
        for (QTextBlock block = box()->memMessage->document()->begin(); block.isValid();
             block = block.next()) {
            for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
                QVERIFY(!fragment.fragment().charFormat().isImageFormat());
                QVERIFY(!fragment.fragment().charFormat().isAnchor());
            }
        }
        box()->btnNext->click();
        QCOMPARE(shownText(), QStringLiteral("the next one"));
    }

    // A direction override, embedding or isolate in the text does not turn the text after it
    // around: it shows as its code, and each line is drawn in the direction of its own letters.
    // Seen on the memo's own layout: where each letter of the words is drawn.
    void bodyDirection_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");          // the line (paragraph) looked at
        QTest::addColumn<QStringList>("words"); // in the order they are read
        QTest::addColumn<bool>("rightToLeft");  // how they are read
        const QStringList latin = {"not", "turned", "around"};
        const QString words = latin.join(u' ');
        QTest::newRow("override") << "\u202e" + words << 0 << latin << false;
        QTest::newRow("override after a word")
            << "look: \u202e" + words + "\u202c!" << 0 << latin << false;
        QTest::newRow("right-to-left embedding") << "\u202b" + words << 0 << latin << false;
        QTest::newRow("isolate left open") << "x \u2067" + words << 0 << latin << false;
        QTest::newRow("on the second line") << "first line\n\u202e" + words << 1 << latin << false;
        const QStringList arabic = {"\u0645\u0631\u062d\u0628\u0627", "\u0628\u0643"};
        QTest::newRow("right-to-left text") << arabic.join(u' ') << 0 << arabic << true;
        QTest::newRow("left-to-right override in right-to-left text")
            << "\u202d" + arabic.join(u' ') << 0 << arabic << true;
        QTest::newRow("right-to-left line after a Latin one")
            << "hello\n" + arabic.join(u' ') + " \u202d" << 1 << arabic << true;
    }

    void bodyDirection()
    {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(QStringList, words);
        QFETCH(bool, rightToLeft);
        QVERIFY(MakePrivateFolder(privateInbox));
        Drop(privateInbox, MakeMessage("alice", "PC1", text.toStdString()));
        start();
        QTRY_VERIFY(boxShown());
        QVERIFY(QTest::qWaitForWindowExposed(box()));
        const QTextBlock block = box()->memMessage->document()->findBlockByNumber(line);
        QVERIFY(block.isValid());
        QTextLayout *layout = block.layout();
        QVERIFY(layout && layout->lineCount() == 1);
        const QTextLine drawn = layout->lineAt(0);
        const QString shown = block.text();
        // Every character the text is read by, in reading order, from left to right or right to
        // left as it is drawn.
        QList<qreal> x;
        for (const QString &word : words) {
            const qsizetype at = shown.indexOf(word);
            QVERIFY2(at >= 0, qPrintable(shown));
            for (qsizetype i = at; i < at + word.size(); ++i) {
                // The middle of the character: the edge between two of them lies on both.
                const qreal left = drawn.cursorToX(int(i));
                const qreal right = drawn.cursorToX(int(i + 1));
                x.append((left + right) / 2);
            }
        }
        for (qsizetype i = 1; i < x.size(); ++i) {
            QVERIFY2(rightToLeft ? x[i] < x[i - 1] : x[i] > x[i - 1],
                     qPrintable(QStringLiteral("character %1 of \"%2\" at %3, the one before at %4")
                                    .arg(i)
                                    .arg(words.join(u' '))
                                    .arg(x[i])
                                    .arg(x[i - 1])));
        }
        // And what stands before them in the line comes first in their direction.
        const qsizetype first = shown.indexOf(words.first());
        if (first > 0) {
            const qreal before = drawn.cursorToX(0) + drawn.cursorToX(1);
            const qreal after = drawn.cursorToX(int(first)) + drawn.cursorToX(int(first + 1));
            QVERIFY(rightToLeft ? before > after : before < after);
        }
    }

    // The header line: the sender with the computer when it is another name, each name kept
    // apart so that nothing in it can turn the sentence around, and no markup.
    void header_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("receiver");
        QTest::addColumn<QString>("from"); // the sender as shown, without the isolates

        QTest::newRow("computer of another name") << "alice"
                                                  << "PC1"
                                                  << "BOB"
                                                  << "alice (PC1)";
        QTest::newRow("computer of the same name") << "PC1"
                                                   << "pc1"
                                                   << "BOB"
                                                   << "PC1";
        QTest::newRow("no computer") << "alice"
                                     << ""
                                     << "BOB"
                                     << "alice";
        QTest::newRow("markup") << "<b>mallory</b>"
                                << "PC1"
                                << "BOB"
                                << "<b>mallory</b> (PC1)";
        QTest::newRow("override in the sender") << "\u202eecila"
                                                << "PC1"
                                                << "BOB"
                                                << "ecila (PC1)";
        QTest::newRow("mark in the sender") << "alice\u200f"
                                            << "PC1"
                                            << "BOB"
                                            << "alice (PC1)";
        QTest::newRow("override in the computer") << "alice"
                                                  << "\u202e1CP"
                                                  << "BOB"
                                                  << "alice (1CP)";
        QTest::newRow("embedding in the receiver") << "alice"
                                                   << "PC1"
                                                   << "\u202bBOB"
                                                   << "alice (PC1)";
        QTest::newRow("isolate left open") << "\u2067alice"
                                           << "PC1"
                                           << "BOB"
                                           << "alice (PC1)";
        QTest::newRow("right-to-left name") << "\u0639\u0644\u064a"
                                            << "PC1"
                                            << "BOB"
                                            << "\u0639\u0644\u064a (PC1)";
    }

    void header()
    {
        QFETCH(QString, sender);
        QFETCH(QString, computer);
        QFETCH(QString, receiver);
        QFETCH(QString, from);
        storeMessages(0);
        {
            TMessageStore early(storePath);
            QVERIFY(early.Open());
            InboxMessage message =
                MakeMessage(sender.toStdString(), computer.toStdString(), "text");
            message.receiver = receiver.toStdString();
            QVERIFY(early.Add(idFor(1), message));
        }
        start();
        QTRY_VERIFY(boxShown());
        const QString header = box()->lblHeader->text();
        QCOMPARE(box()->lblHeader->textFormat(), Qt::PlainText);

        QString bare = header;
        bare.remove(u'\u2068').remove(u'\u2069');
        QVERIFY2(bare.startsWith("Message from " + from + " to BOB on "), qPrintable(bare));
        // Only the isolates of the header itself steer the direction, and each is closed.
        QCOMPARE(WithoutBidiControls(header), bare);
        QCOMPARE(header.count(u'\u2068'), header.count(u'\u2069'));
        // And the sentence is drawn in the order it is written.
        const QList<qreal> x =
            drawnPositions(header, {"Message from", " to ", " on "}, box()->lblHeader->font());
        QVERIFY2(x[0] < x[1] && x[1] < x[2],
                 qPrintable(QStringLiteral("%1 %2 %3").arg(x[0]).arg(x[1]).arg(x[2])));
    }

    // Who sent a message, as far as it can be known: a local one as it is; one from the network
    // with the address it came from, which its sender cannot choose; one that came through Samba
    // from this computer, whose sender anyone here may have claimed, marked so and never in the
    // form of a genuine one, and not to be answered; and one stored before messages carried
    // their origin, as it always was.
    void origin_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("unverified");
        QTest::addColumn<bool>("legacy");     // a file written without the fields of the origin
        QTest::addColumn<QString>("from");    // the sender as shown, without the isolates
        QTest::addColumn<QString>("genuine"); // how a genuine message would show it; empty: same

        QTest::newRow("local") << "alice"
                               << "TESTPC"
                               << "" << false << false << "alice (TESTPC)"
                               << "";
        QTest::newRow("network, with its address")
            << "root"
            << "PC1"
            << "198.18.0.5" << false << false << "root (PC1, 198.18.0.5)"
            << "";
        QTest::newRow("network, the sender named as its computer")
            << "PC1"
            << "pc1"
            << "198.18.0.5" << false << false << "PC1 (198.18.0.5)"
            << "";
        QTest::newRow("network, the computer named by its address")
            << "root"
            << "198.18.0.5"
            << "198.18.0.5" << false << false << "root (198.18.0.5)"
            << "";
        QTest::newRow("unverified")
            << "root"
            << "PC1"
            << "127.0.0.1" << true << false << "root? (unverified, sent from this computer)"
            << "root (PC1)";
        QTest::newRow("unverified, no address")
            << "ADMIN"
            << "SERVER"
            << "" << true << false << "ADMIN? (unverified, sent from this computer)"
            << "ADMIN (SERVER)";
        QTest::newRow("stored before") << "alice"
                                       << "PC1"
                                       << "" << false << true << "alice (PC1)"
                                       << "";
    }

    void origin()
    {
        QFETCH(QString, sender);
        QFETCH(QString, computer);
        QFETCH(QString, address);
        QFETCH(bool, unverified);
        QFETCH(bool, legacy);
        QFETCH(QString, from);
        QFETCH(QString, genuine);
        QVERIFY(MakePrivateFolder(privateInbox));
        InboxMessage message = MakeMessage(sender.toStdString(), computer.toStdString(), "hi");
        message.address = address.toStdString();
        message.unverified = unverified;
        if (legacy)
            dropRaw(privateInbox, 1, sender.toUtf8(), "hi");
        else
            Drop(privateInbox, message);
        start();
        QTRY_VERIFY(boxShown());
        InboxMessage stored;
        QVERIFY(store->Read(0, stored));
        QCOMPARE(stored.address, message.address);
        QCOMPARE(stored.unverified, unverified);

        const auto bare = [](QString text) { return text.remove(u'\u2068').remove(u'\u2069'); };
        const QString header = box()->lblHeader->text();
        QVERIFY2(bare(header).startsWith("Message from " + from + " to BOB on "),
                 qPrintable(bare(header)));
        QCOMPARE(bare(SenderText(stored)), from);
        QCOMPARE(header.count(u'\u2068'), header.count(u'\u2069'));
        if (!genuine.isEmpty()) {
            // Nothing but the mark tells it from a genuine message of that name: the header
            // never reads as one.
            InboxMessage real = stored;
            real.unverified = false;
            real.address.clear();
            QCOMPARE(bare(SenderText(real)), genuine);
            const QString forms[] = {"Message from " + genuine + " to ",
                                     "Message from " + sender + " to "};
            for (const QString &form : forms)
                QVERIFY2(!bare(header).startsWith(form), qPrintable(bare(header)));
            QVERIFY(header != MessageHeader(real));
        }

        // Reply takes the computer's name; one unverified is not answered at all.
        QCOMPARE(box()->btnReply->isEnabled(), !unverified);
        QCOMPARE(CanReply(stored), !unverified);
        QStringList replies;
        box()->OnReply = [&](const std::string &id, const InboxMessage &replied) {
            replies.append(messenger->ReplyNames().Target(id, replied).name);
        };
        box()->btnReply->click();
        QCOMPARE(replies, unverified ? QStringList() : QStringList{computer});
    }

    // The date and time as the user's locale writes them, the time with its seconds, each kept
    // on one line.
    void headerTime_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("time");
        QTest::newRow("English (US)") << "en_US"
                                      << "2:05:03 PM";
        QTest::newRow("German") << "de_DE"
                                << "14:05:03";
        QTest::newRow("Finnish") << "fi_FI"
                                 << "14.05.03";
        QTest::newRow("Korean") << "ko_KR"
                                << "\uc624\ud6c4 2:05:03";
        QTest::newRow("French (Canada)") << "fr_CA"
                                         << "14 h 05 min 03 s";
        QTest::newRow("Persian") << "fa_IR"
                                 << "\u06f1\u06f4:\u06f0\u06f5:\u06f0\u06f3";
    }

    void headerTime()
    {
        QFETCH(QString, locale);
        QFETCH(QString, time);
        const QDateTime when(QDate(2026, 12, 22), QTime(14, 5, 3));
        InboxMessage message = MakeMessage("alice", "PC1", "text");
        message.time = Clock::time_point(std::chrono::milliseconds(when.toMSecsSinceEpoch()));
        const QLocale language(locale);
        const QString header = MessageHeader(message, language);
        // Neither breaks across lines.
        const auto unbroken = [](QString text) { return text.replace(u' ', u'\u00a0'); };
        QVERIFY2(header.contains(unbroken(language.toString(when.date(), QLocale::ShortFormat))),
                 qPrintable(header));
        QVERIFY2(header.contains(unbroken(time)), qPrintable(header));
    }

    // --- The store and the messenger ----------------------------------------------------------

    // Something that is no store in the store's place is kept aside, and messages go on arriving.
    void notAStore()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        QVERIFY(WriteFile(storePath, "Velumo-Messages: 7\nwho knows\n"));
        Drop(privateInbox, MakeMessage("alice", "PC1", "still arrives"));
        start();
        QVERIFY(store->Repairs().contains("another version"));
        QTRY_VERIFY(boxShown());
        QCOMPARE(shownText(), QStringLiteral("still arrives"));
        QFile aside(storePath + ".unreadable");
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), QByteArray("Velumo-Messages: 7\nwho knows\n"));
    }

    // --- The inboxes
    // -------------------------------------------------------------------------------

    void privateInboxIsMade()
    {
        start();
        QCOMPARE(modeOf(privateInbox), mode_t(0700));
        QCOMPARE(modeOf(root->filePath("data/Velumo")), mode_t(0700));
        QCOMPARE(modeOf(root->filePath("data")), mode_t(0700));
        QVERIFY(!messenger->Watcher().WatchesSpoolInbox());
    }

    // Messages that came while no messenger ran, into either inbox, are taken in the order they
    // came.
    void messagesWaitForTheMessenger()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        QVERIFY(MakePrivateFolder(spoolInbox));
        const auto now = Clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < 6; ++i) {
            const InboxMessage message =
                MakeMessage("user" + std::to_string(i), "PC", "text " + std::to_string(i),
                            now + std::chrono::milliseconds(i));
            ids.push_back(Drop(i % 2 ? spoolInbox : privateInbox, message));
        }
        start();
        QVERIFY(messenger->Watcher().WatchesSpoolInbox());
        QTRY_VERIFY(boxShown());
        QCOMPARE(store->Count(), 6);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(store->Id(i), ids[size_t(i)]);
        QCOMPARE(shownText(), QStringLiteral("text 0"));
        QCOMPARE(counter(), QStringLiteral("1 of 6"));
        QCOMPARE(
            QDir(privateInbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
        QCOMPARE(QDir(spoolInbox).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The inbox in the spool is made by an administrator, perhaps while the messenger runs.
    void spoolInboxAppearsLater()
    {
        start();
        QVERIFY(!messenger->Watcher().WatchesSpoolInbox());
        QVERIFY(QDir().mkdir(QFileInfo(spoolInbox).path()));
        QVERIFY(QDir().mkdir(spoolInbox));
        QTRY_VERIFY(messenger->Watcher().WatchesSpoolInbox());
        Drop(spoolInbox, MakeMessage("alice", "PC1", "through the spool"));
        QTRY_VERIFY(boxShown());
        QCOMPARE(shownText(), QStringLiteral("through the spool"));
        QTRY_VERIFY(QDir(spoolInbox).isEmpty());

        // Removed and made again, it is still watched.
        QVERIFY(QDir().rmdir(spoolInbox));
        QTRY_VERIFY(!messenger->Watcher().WatchesSpoolInbox());
        QVERIFY(QDir().mkdir(spoolInbox));
        QTRY_VERIFY(messenger->Watcher().WatchesSpoolInbox());
        Drop(spoolInbox, MakeMessage("bob", "PC2", "again"));
        QTRY_COMPARE(store->Count(), 2);
    }

    // Files that are no messages, planted by whoever can write to the inbox, are reported,
    // removed and otherwise ignored; the messages around them arrive.
    void plantedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a file of the user's") << "link"
                                                      << "a symbolic link";
        QTest::newRow("1 GB sparse file") << "huge"
                                          << "too large";
        QTest::newRow("binary garbage") << "garbage"
                                        << "not a message";
        QTest::newRow("FIFO") << "fifo"
                              << "not a regular file";
        QTest::newRow("folder") << "folder"
                                << "not a regular file";
        QTest::newRow("second link to a file") << "hardlink"
                                               << "a file with other links";
        QTest::newRow("name with control characters") << "name"
                                                      << "not named as a message";
        QTest::newRow("writer that died") << "stale"
                                          << "a hidden file left behind";
    }

    void plantedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QVERIFY(MakePrivateFolder(privateInbox));
        start();
        const auto now = Clock::now();
        const std::string before = Drop(privateInbox, MakeMessage("alice", "PC1", "before", now));
        QTRY_COMPARE(store->Count(), 1);

        // A message file of the user's own somewhere else, which a link must not import.
        const QString secret = root->filePath("secret.msg");
        const QByteArray secretText =
            QByteArray::fromStdString(InboxFormat(MakeMessage("eve", "PC9", "imported")));
        QVERIFY(WriteFile(secret, secretText));
        const QString name = kind == "name"    ? QStringLiteral("evil\n\x1b[31mname")
                             : kind == "stale" ? QStringLiteral(".new-0123456789abcdef")
                                               : QString::fromStdString(idFor(99)) + ".msg";
        const QString planted = privateInbox + u'/' + name;
        const QByteArray path = QFile::encodeName(planted);
        const QString hidden = privateInbox + "/.plant";
        if (kind == "link") {
            QVERIFY(QFile::link(secret, planted));
        } else if (kind == "huge") {
            QFile file(hidden);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(1) << 30));
            file.close();
            QVERIFY(QFile::rename(hidden, planted));
        } else if (kind == "garbage") {
            QByteArray bytes;
            for (int i = 0; i < 4096; ++i)
                bytes += char((i * 7919) % 251);
            QVERIFY(WriteFile(hidden, bytes));
            QVERIFY(QFile::rename(hidden, planted));
        } else if (kind == "fifo") {
            QVERIFY(::mkfifo(path.constData(), 0644) == 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(planted));
        } else if (kind == "hardlink") {
            QVERIFY(::link(QFile::encodeName(secret).constData(), path.constData()) == 0);
        } else if (kind == "name") {
            QVERIFY(WriteFile(hidden, secretText));
            QVERIFY(QFile::rename(hidden, planted));
        } else if (kind == "stale") {
            QVERIFY(WriteFile(planted, "half a mess"));
            const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            QVERIFY(::utimensat(AT_FDCWD, path.constData(), old, AT_SYMLINK_NOFOLLOW) == 0);
        }
        const std::string after =
            Drop(privateInbox, MakeMessage("bob", "PC2", "after", now + std::chrono::seconds(1)));

        QTRY_COMPARE(store->Count(), 2);
        QTRY_COMPARE(ignored.size(), 1);
        QVERIFY(!exists(planted));
        QVERIFY2(ignored[0].second.startsWith(reason), qPrintable(ignored[0].second));
        QVERIFY(ignored[0].second.endsWith("removed"));
        // The path named is the planted one, on one printable line.
        QVERIFY(ignored[0].first.startsWith(privateInbox + u'/'));
        QVERIFY(std::all_of(ignored[0].first.cbegin(), ignored[0].first.cend(),
                            [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; }));
        QCOMPARE(ignored[0].first,
                 privateInbox + u'/' + PrintableName(QFile::encodeName(name).toStdString()));
        // The file a link pointed to is left as it was.
        QFile kept(secret);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), secretText);

        QCOMPARE(store->Id(0), before);
        QCOMPARE(store->Id(1), after);
        QTRY_VERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("1 of 2"));
        QVERIFY(QDir(privateInbox).isEmpty());
    }

    // Files that are no messages, however many, are told of in a few lines: the first ones one
    // by one, the rest counted and told at the end of the window, together.
    void manyFilesThatAreNoMessages()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        start();
        messenger->Watcher().SetReportWindow(300);
        const int count = TInboxWatcher::LinesPerWindow + 25;
        for (int i = 0; i < count; ++i)
            QVERIFY(WriteFile(privateInbox + QStringLiteral("/junk-%1").arg(i), "junk"));
        Drop(privateInbox, MakeMessage("bob", "PC2", "behind the junk"));
        QTRY_COMPARE(store->Count(), 1);
        QTRY_VERIFY(QDir(privateInbox).isEmpty());
        QTRY_COMPARE(ignored.size(), TInboxWatcher::LinesPerWindow + 1);
        for (int i = 0; i < TInboxWatcher::LinesPerWindow; ++i)
            QCOMPARE(ignored[i].second, QStringLiteral("not named as a message; removed"));
        QCOMPARE(ignored.last(),
                 qMakePair(privateInbox,
                           QStringLiteral("25 more files that were no messages; removed")));
        // A new window tells of files one by one again.
        QVERIFY(WriteFile(privateInbox + "/junk-again", "junk"));
        QTRY_COMPARE(ignored.size(), TInboxWatcher::LinesPerWindow + 2);
        QVERIFY(ignored.last().first.endsWith("/junk-again"));
    }

    // A file still being written is left alone, and taken when it is whole.
    void fileBeingWritten()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        start();
        const QString hidden = privateInbox + "/.new-0123456789abcdef0123456789abcdef";
        QVERIFY(WriteFile(
            hidden, QByteArray::fromStdString(InboxFormat(MakeMessage("alice", "PC1", "slow")))));
        Drop(privateInbox, MakeMessage("bob", "PC2", "quick"));
        QTRY_COMPARE(store->Count(), 1);
        QVERIFY(exists(hidden));
        QVERIFY(ignored.isEmpty());
        QVERIFY(
            QFile::rename(hidden, privateInbox + u'/' + QString::fromStdString(idFor(5)) + ".msg"));
        QTRY_COMPARE(store->Count(), 2);
        QVERIFY(QDir(privateInbox).isEmpty());
    }

    // A hidden file of another local user is a message being written only while it is fresh: it
    // is looked at again when it would count as left behind, not before; one left behind or
    // dated ahead is removed, and leaves nothing to look at.
    void hiddenFileOfAnotherUser_data()
    {
        QTest::addColumn<int>("dated");      // seconds from now; 0: as written
        QTest::addColumn<QString>("reason"); // empty: still being written
        QTest::newRow("being written") << 0 << "";
        QTest::newRow("dated ahead") << 3600 << "a hidden file with a time in the future; removed";
        QTest::newRow("left behind") << -3600 << "a hidden file left behind; removed";
    }

    void hiddenFileOfAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make another local user");
        QFETCH(int, dated);
        QFETCH(QString, reason);
        makeSharedSpoolInbox();
        start();
        QVERIFY(messenger->Watcher().WatchesSpoolInbox());
        const QString hidden = spoolInbox + "/.new-0123456789abcdef";
        QString script = QStringLiteral("echo half > \"$1\"");
        if (dated != 0)
            script += QStringLiteral(" && touch -d @%1 \"$1\"").arg(::time(nullptr) + dated);
        const Run written = asOther("sh", {"-c", script, "sh", hidden});
        QVERIFY2(written.exitCode == 0, qPrintable(written.err));
        if (reason.isEmpty()) {
            QTRY_VERIFY(messenger->Watcher().NextLook().has_value());
            struct stat info = {};
            QCOMPARE(::stat(QFile::encodeName(hidden).constData(), &info), 0);
            const auto changed = Clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                   std::chrono::nanoseconds(info.st_mtim.tv_nsec));
            QVERIFY(*messenger->Watcher().NextLook() == changed + InboxStaleAge);
            QVERIFY(!messenger->Watcher().Idle());
            QVERIFY(exists(hidden));
            QVERIFY(ignored.isEmpty());
            return;
        }
        QTRY_VERIFY(!exists(hidden));
        QTRY_COMPARE(ignored.size(), 1);
        QCOMPARE(ignored[0].second, reason);
        QTRY_VERIFY(messenger->Watcher().Idle());
        QVERIFY(!messenger->Watcher().NextLook());
    }

    // Another local user making files come and go in the inbox as fast as they can keeps the
    // messenger looking no more than once in 50 ms, and a message that comes after it is taken.
    void churnByAnotherUser()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make another local user");
        makeSharedSpoolInbox();
        start();
        QVERIFY(messenger->Watcher().WatchesSpoolInbox());
        const int before = messenger->Watcher().Scans();
        QProcess churn;
        const QStringList command =
            AsUser(other) + QStringList{root->filePath("inbox_churn"), spoolInbox, "3"};
        QElapsedTimer clock;
        clock.start();
        churn.start(command.first(), command.mid(1));
        QVERIFY(churn.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return churn.state() == QProcess::NotRunning; }, 30000));
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(churn.exitCode(), 0);
        const long rounds = churn.readAllStandardOutput().trimmed().toLong();
        const int scans = messenger->Watcher().Scans() - before;
        qInfo("%d looks in %lld ms while another user made %ld rounds", scans, elapsed, rounds);
        QVERIFY2(rounds > 1000, qPrintable(QString::number(rounds)));
        QVERIFY2(scans >= 1 && scans <= elapsed / 50 + 2,
                 qPrintable(QStringLiteral("%1 looks in %2 ms for %3 rounds")
                                .arg(scans)
                                .arg(elapsed)
                                .arg(rounds)));

        const Run put = asOther(root->filePath("inbox_drop"),
                                {spoolInbox, "mallory", "PC9", "BOB", "after the flood"});
        QVERIFY2(put.exitCode == 0, qPrintable(put.err));
        QTRY_COMPARE(store->Count(), 1);
        InboxMessage message;
        QVERIFY(store->Read(0, message));
        QCOMPARE(message.text, std::string("after the flood"));
        QCOMPARE(QString::fromStdString(message.sender), other);
        QTRY_VERIFY(QDir(spoolInbox).isEmpty());
    }

    // What other local users put into the spool inbox waits behind the messages of the network
    // and the user's own: those are in the store first, however much the others left there.
    void othersWaitBehind()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make another local user");
        makeSharedSpoolInbox();
        for (int i = 0; i < 20; ++i) {
            const Run put = asOther(root->filePath("inbox_drop"),
                                    {spoolInbox, "mallory", "PC9", "BOB", "me first"});
            QVERIFY2(put.exitCode == 0, qPrintable(put.err));
        }
        const std::string network = Drop(spoolInbox, MakeMessage("alice", "PC1", "from the LAN"));
        start();
        QTRY_COMPARE(store->Count(), 21);
        QVERIFY(arrivals.size() >= 2);
        QCOMPARE(arrivals[0], std::vector<std::string>{network});
        // In the store, all of them in the order they came.
        QCOMPARE(store->Id(20), network);
    }

    // A messenger that stopped after storing a message but before removing its file finds the
    // file again at its next start: it is not taken twice, nor shown twice.
    void storedButNotRemoved()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        start();
        const std::string id = Drop(privateInbox, MakeMessage("alice", "PC1", "once"));
        const QString file = privateInbox + u'/' + QString::fromStdString(id) + ".msg";
        QFile::copy(file, root->filePath("copy"));
        QTRY_COMPARE(store->Count(), 1);
        QTRY_VERIFY(!exists(file));
        stop();

        QVERIFY(QFile::rename(root->filePath("copy"), file));
        Drop(privateInbox, MakeMessage("bob", "PC2", "new"));
        start();
        QTRY_VERIFY(boxShown());
        QCOMPARE(store->Count(), 2);
        QCOMPARE(counter(), QStringLiteral("1 of 2"));
        QCOMPARE(shownText(), QStringLiteral("once"));
        QVERIFY(!exists(file));
        box()->btnOK->click();
        QCOMPARE(counter(), QStringLiteral("2 of 2"));
        box()->btnOK->click();
        QVERIFY(!boxShown());
    }

    // Another user of this computer who floods the inbox (here with files the test gives to a user
    // id of its own) leaves no more in the store than one user may: the rest are removed unread,
    // said in one line for all, and the messages of others still arrive.
    void floodFromAnotherUser_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("size"); // of the text
        QTest::addColumn<int>("kept");
        QTest::newRow("many small ones") << 300 << 100 << 100;
        QTest::newRow("files of 128 KiB") << 200 << 128 * 1024 - 200 << 8;
    }

    void floodFromAnotherUser()
    {
        QFETCH(int, count);
        QFETCH(int, size);
        QFETCH(int, kept);
        if (::geteuid() != 0)
            QSKIP("giving files to another user needs root");
        constexpr uid_t flooder = 4242;
        const passwd *account = ::getpwuid(flooder);
        const QString name = account ? QString::fromLocal8Bit(account->pw_name) : "4242";
        QVERIFY(MakePrivateFolder(spoolInbox));
        const QByteArray content = QByteArray::fromStdString(
            InboxFormat(MakeMessage("root", "SOMEWHERE", std::string(size_t(size), 'x'))));
        for (int i = 0; i < count; ++i) {
            const QString path = spoolInbox + u'/' + QString::fromStdString(idFor(i)) + ".msg";
            QVERIFY(WriteFile(path, content));
            QVERIFY(::chown(QFile::encodeName(path).constData(), flooder, flooder) == 0);
        }
        QVERIFY(MakePrivateFolder(privateInbox));
        const std::string own = Drop(privateInbox, MakeMessage("alice", "PC1", "mine"));
        start();
        messenger->Watcher().SetReportWindow(3000);
        QTRY_VERIFY(QDir(spoolInbox).isEmpty());
        QCOMPARE(store->Count(), kept + 1);
        QVERIFY(store->Contains(own));
        QCOMPARE(dropped.size(), 1);
        QVERIFY2(
            dropped[0].contains(QStringLiteral("%1 messages from other users").arg(count - kept)),
            qPrintable(dropped[0]));
        QVERIFY2(dropped[0].contains(QStringLiteral("%1 %2").arg(name).arg(count - kept)),
                 qPrintable(dropped[0]));
        QVERIFY(QFileInfo(storePath).size() < 1024 * 1024 + 4096);
        InboxMessage message;
        QVERIFY(store->Read(store->NextUnacknowledged(), message));
        QCOMPARE(QString::fromStdString(message.sender), name);

        // More soon after: counted on, and told once the report window ends, in one line.
        for (int i = count; i < count + 5; ++i) {
            const QString path = spoolInbox + u'/' + QString::fromStdString(idFor(i)) + ".msg";
            QVERIFY(WriteFile(path, content));
            QVERIFY(::chown(QFile::encodeName(path).constData(), flooder, flooder) == 0);
        }
        QTRY_VERIFY(QDir(spoolInbox).isEmpty());
        QCOMPARE(dropped.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(dropped.size(), 2, 10000);
        QVERIFY2(dropped[1].contains(QStringLiteral("5 messages from other users")),
                 qPrintable(dropped[1]));
    }

    // A burst of messages: all of them kept, in order, in one box.
    void burst()
    {
        QVERIFY(MakePrivateFolder(privateInbox));
        start();
        const auto now = Clock::now();
        std::vector<std::string> ids;
        for (int i = 0; i < 100; ++i)
            ids.push_back(
                Drop(privateInbox, MakeMessage("sender", "PC1", "number " + std::to_string(i),
                                               now + std::chrono::milliseconds(i))));
        QTRY_COMPARE(store->Count(), 100);
        for (int i = 0; i < 100; ++i)
            QCOMPARE(store->Id(i), ids[size_t(i)]);
        QTRY_VERIFY(boxShown());
        QCOMPARE(counter(), QStringLiteral("1 of 100"));
        QCOMPARE(shownText(), QStringLiteral("number 0"));
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(windows.cbegin(), windows.cend(),
                               [](QWidget *w) { return w->isVisible(); }),
                 1);
        QTRY_VERIFY(QDir(privateInbox).isEmpty());
    }
};

QTEST_MAIN(TestMessenger)
#include "tst_messenger.moc"
