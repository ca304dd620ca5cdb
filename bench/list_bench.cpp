// The messenger's list of messages with a full store, in process, on the X display it is given:
//   list_bench [ROUNDS] [MESSAGES...]      (15 rounds; 10,000 and 100,000 messages)
//   list_bench --fill FILE MESSAGES        writes a store of that many messages, and ends
// For each size it writes a store (bench::FillStore) and opens it as the messenger does, then,
// ROUNDS times, with a messenger made anew each round:
//   - opens the list as the menu entry does (TMessenger::OpenList), to its first frame drawn;
//   - types a search into the list's search field, key by key as a person does, each key to the
//     frame that shows its answer: "room 12" (its first letter looks through every message, each
//     key after it through what the one before found), then takes it back key by key (each
//     looks through every message again), then "q", which no message holds, and back;
//   - opens the list again, fresh, and types a key the moment its first frame is drawn: from that
//     key to the frame with its answer, and from the request to that frame.
// Prints one line per measure: "list MESSAGES MEASURE MEDIAN_MS MAX_MS".
#include "BenchStore.h"
#include "BenchSupport.h"
#include "Messenger.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

using bench::Clock;

// Runs the event loop until the widget has been painted and the frame is out: the moment after
// the paint, when the event loop takes over again. False when nothing was drawn within 10 s.
class FrameWait : public QObject
{
public:
    explicit FrameWait(QWidget *widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~FrameWait() override { m_widget->removeEventFilter(this); }

    bool Wait()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!m_drawn && Clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return m_drawn;
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, this, [this] { m_drawn = true; });
        }
        return false;
    }

private:
    QWidget *m_widget;
    bool m_painted = false;
    bool m_drawn = false;
};

// A key typed into the widget, as the X server hands it to the program.
void Type(QWidget *widget, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

int KeyOf(QChar c)
{
    return c == u' ' ? int(Qt::Key_Space) : int(c.toUpper().unicode());
}

// From a key typed into the list's search field to the frame that shows its answer, in ms: the
// list drawn anew, or the field alone when the search is what it was ("room" and "room ").
double TimeKey(TfrmMessageList *list, int key, const QString &text)
{
    FrameWait rows(list->lvMessages->viewport());
    FrameWait field(list->edtSearch);
    bool answered = false;
    const QMetaObject::Connection reset = QObject::connect(
        list->Model(), &QAbstractItemModel::modelReset, [&answered] { answered = true; });
    const auto start = Clock::now();
    Type(list->edtSearch, key, text);
    const bool drawn = answered ? rows.Wait() : field.Wait();
    QObject::disconnect(reset);
    if (!drawn) {
        std::fprintf(stderr, "list_bench: no frame after a key\n");
        std::exit(1);
    }
    return bench::MsSince(start);
}

struct Figures
{
    std::map<std::string, std::vector<double>> times;
    void Add(const std::string &measure, double ms) { times[measure].push_back(ms); }
};

void Round(TMessageStore &store, const QTemporaryDir &dir, Figures &figures)
{
    TInboxPlaces places;
    places.privateInbox = dir.filePath(QStringLiteral("inbox"));
    places.spoolInbox = dir.filePath(QStringLiteral("spool"));
    // The list opened, as the menu entry's request opens it.
    {
        TMessenger messenger(store, places);
        const auto start = Clock::now();
        messenger.OpenList(InstanceRequest{});
        TfrmMessageList *list = messenger.List();
        if (!FrameWait(list).Wait()) {
            std::fprintf(stderr, "list_bench: the list was not drawn\n");
            std::exit(1);
        }
        figures.Add("open", bench::MsSince(start));
        if (list->Model()->rowCount() != store.Count()) {
            std::fprintf(stderr, "list_bench: the list does not show every message\n");
            std::exit(1);
        }

        const QString search = QStringLiteral("room 12");
        for (qsizetype i = 0; i < search.size(); ++i)
            figures.Add(i == 0 ? "first key" : "next keys",
                        TimeKey(list, KeyOf(search.at(i)), search.mid(i, 1)));
        if (list->Model()->rowCount() == 0 || list->Model()->rowCount() == store.Count()) {
            std::fprintf(stderr, "list_bench: the search found %d\n", list->Model()->rowCount());
            std::exit(1);
        }
        for (qsizetype i = 0; i < search.size(); ++i)
            figures.Add("backspace", TimeKey(list, Qt::Key_Backspace, QString()));
        // No message has a q: every text is read to its end.
        figures.Add("no match", TimeKey(list, Qt::Key_Q, QStringLiteral("q")));
        if (list->Model()->rowCount() != 0) {
            std::fprintf(stderr, "list_bench: q was found\n");
            std::exit(1);
        }
        figures.Add("backspace", TimeKey(list, Qt::Key_Backspace, QString()));
        list->close();
    }
    // A key typed the moment the list is first drawn.
    {
        TMessenger messenger(store, places);
        const auto start = Clock::now();
        messenger.OpenList(InstanceRequest{});
        TfrmMessageList *list = messenger.List();
        if (!FrameWait(list).Wait())
            std::exit(1);
        const double key = TimeKey(list, Qt::Key_R, QStringLiteral("r"));
        figures.Add("key at first frame", key);
        figures.Add("open and key at first frame", bench::MsSince(start));
        list->close();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--fill") == 0)
        return bench::FillStore(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3])) ? 0 : 1;
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000};

    for (const int messages : sizes) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Velumo/messages.log"));
        if (!bench::FillStore(path, messages))
            return 1;
        TMessageStore store(path);
        if (!store.Open()) {
            std::fprintf(stderr, "list_bench: %s\n", qPrintable(store.ErrorString()));
            return 1;
        }
        Figures figures;
        for (int round = 0; round < rounds; ++round)
            Round(store, dir, figures);
        for (const char *measure : {"open", "first key", "next keys", "backspace", "no match",
                                    "key at first frame", "open and key at first frame"}) {
            const std::vector<double> &times = figures.times[measure];
            std::printf("list\t%d\t%s\t%.1f\t%.1f\n", messages, measure, bench::Median(times),
                        *std::max_element(times.cbegin(), times.cend()));
        }
        std::fflush(stdout);
    }
    return 0;
}
