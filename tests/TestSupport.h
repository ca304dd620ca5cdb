// Shared pieces of Velumo's tests: the fake net's records and a watcher for message boxes.
#pragma once

#include "CoreSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

// Runs a program to its end and returns what it printed.
inline QString Output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(20000);
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Runs xdotool, which drives the X display as a person would.
inline QString Xdotool(const QStringList &arguments)
{
    return Output(QStringLiteral("xdotool"), arguments);
}

// The first window an xdotool search finds, asked again until there is one or the time is up:
// xdotool gives up when a window it looks at goes away meanwhile.
inline QString FindWindow(const QStringList &search, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    QString found;
    while ((found = Xdotool(QStringList{QStringLiteral("search")} + search).section(u'\n', 0, 0))
               .isEmpty() &&
           !deadline.hasExpired())
        QTest::qWait(50);
    return found;
}

// The _NET_WM_STATE atoms the window manager has set on a window.
inline QString NetWmState(const QString &window)
{
    return Output(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_STATE")});
}

inline QString NetWmState(QWidget *window)
{
    return NetWmState(QString::number(window->winId()));
}

// A window's frame on the screen from what xwininfo -id says of the window and xprop -id of
// its _NET_FRAME_EXTENTS: the window's own area with the frame the window manager put around
// it. Null when xwininfo found no window.
inline QRect FrameOnScreen(const QString &xwininfo, const QString &extents)
{
    const auto field = [&](const QString &name) {
        const qsizetype at = xwininfo.indexOf(name + u':');
        return at < 0 ? -1 : xwininfo.mid(at + name.size() + 1).section(u'\n', 0, 0).toInt();
    };
    const QRect own(field(QStringLiteral("Absolute upper-left X")),
                    field(QStringLiteral("Absolute upper-left Y")), field(QStringLiteral("Width")),
                    field(QStringLiteral("Height")));
    if (own.width() <= 0 || own.height() <= 0)
        return {};
    // left, right, top, bottom
    const QStringList sides = extents.section(u'=', 1).split(u',', Qt::SkipEmptyParts);
    if (sides.size() != 4)
        return own;
    return own.adjusted(-sides[0].trimmed().toInt(), -sides[2].trimmed().toInt(),
                        sides[1].trimmed().toInt(), sides[3].trimmed().toInt());
}

// The frame of a window on this display.
inline QRect FrameOnScreen(const QString &window)
{
    return FrameOnScreen(Output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}),
                         Output(QStringLiteral("xprop"), {QStringLiteral("-id"), window,
                                                          QStringLiteral("_NET_FRAME_EXTENTS")}));
}

// The screen of this display.
inline QRect ScreenOnDisplay()
{
    const QStringList size = Xdotool({QStringLiteral("getdisplaygeometry")}).split(u' ');
    return size.size() == 2 ? QRect(0, 0, size[0].toInt(), size[1].toInt()) : QRect();
}

// A window of another program's, where the user is typing: a line edit in a window of its own.
class TypingWindow : public QWidget
{
public:
    TypingWindow() : edit(new QLineEdit(this))
    {
        setWindowTitle(QStringLiteral("Typing"));
        setGeometry(100, 100, 300, 80);
    }

    QLineEdit *const edit;
};

// Points the fake net at a fresh record folder and sets how it behaves. The fake is built beside
// the test programs under the name net, where Velumo looks first.
class FakeNet
{
public:
    // One run of the fake net: its process id and its arguments.
    struct Run
    {
        qint64 pid = 0;
        QStringList arguments;
    };

    FakeNet()
    {
        qputenv("FAKE_NET_LOG_DIR", m_dir.path().toLocal8Bit());
        configure(0, 0);
    }
    ~FakeNet()
    {
        // Let any run still held go on, so that none outlives the test waiting for nobody.
        open();
        qunsetenv("FAKE_NET_LOG_DIR");
        qunsetenv("FAKE_NET_GATE");
        qunsetenv("FAKE_NET_EXIT");
        qunsetenv("FAKE_NET_DELAY_MS");
        qunsetenv("FAKE_NET_STDERR");
        qunsetenv("FAKE_NET_NO_INPUT");
    }

    void configure(int exitCode, int delayMs, const QByteArray &stderrText = {})
    {
        qputenv("FAKE_NET_EXIT", QByteArray::number(exitCode));
        qputenv("FAKE_NET_DELAY_MS", QByteArray::number(delayMs));
        qputenv("FAKE_NET_STDERR", stderrText);
    }

    // Runs started from now on end without reading their standard input, as a net does that
    // fails before it reads the message.
    void ignoreInput() { qputenv("FAKE_NET_NO_INPUT", "1"); }

    // Runs started from now on (by this process or a program it starts) wait at the gate after
    // recording their arguments, until release() lets them end: while held, net is provably still
    // running.
    void hold()
    {
        QDir().mkpath(gateDir());
        QFile::remove(gateDir() + QStringLiteral("/open"));
        qputenv("FAKE_NET_GATE", gateDir().toLocal8Bit());
    }

    // A run that has started and has not been returned before, if there is one (pid 0 if not).
    Run takeRun()
    {
        const QStringList files =
            QDir(m_dir.path())
                .entryList({QStringLiteral("*.args")}, QDir::Files, QDir::Time | QDir::Reversed);
        for (const QString &name : files) {
            const qint64 pid = name.section(u'.', 0, 0).toLongLong();
            if (m_seen.contains(pid))
                continue;
            m_seen.append(pid);
            return {pid, argumentsIn(m_dir.filePath(name))};
        }
        return {};
    }

    // Waits for a run that has not been returned before to start, and returns it (pid 0 if none
    // came in time). A held run stays at the gate until it is released.
    Run waitForRun(int timeoutMs = 10000)
    {
        Run found;
        (void)QTest::qWaitFor([&] { return (found = takeRun()).pid != 0; }, timeoutMs);
        return found;
    }

    // Calls action from the event loop as soon as a new run has started, for a test whose own
    // call blocks while net runs (a send waits for net in an event loop of its own).
    void onRun(QObject *context, std::function<void(const Run &)> action)
    {
        auto *timer = new QTimer(context);
        QObject::connect(timer, &QTimer::timeout, context, [this, timer, action] {
            const Run run = takeRun();
            if (run.pid == 0)
                return;
            timer->stop();
            timer->deleteLater();
            action(run);
        });
        timer->start(5);
    }

    // Whether the process of a run has ended and been reaped by the one that started it.
    static bool isGone(qint64 pid)
    {
        return !QFileInfo::exists(QStringLiteral("/proc/") + QString::number(pid));
    }

    // Lets one held run go on to its end.
    void release(qint64 pid)
    {
        touch(gateDir() + u'/' + QString::number(pid) + QStringLiteral(".go"));
    }

    // Lets every run started so far go on; later ones are still held.
    void release()
    {
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("*.args")});
        for (const QString &name : files)
            release(name.section(u'.', 0, 0).toLongLong());
    }

    // Opens the gate for good: held runs and later ones go straight on.
    void open()
    {
        if (QDir(gateDir()).exists())
            touch(gateDir() + QStringLiteral("/open"));
    }

    QString dir() const { return m_dir.path(); }

    // The arguments of every run so far.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("*.args")});
        for (const QString &name : files)
            result.append(argumentsIn(m_dir.filePath(name)));
        return result;
    }

    // What a run read on its standard input, once it has read it to its end (null before, or
    // when it did not read it).
    QByteArray input(qint64 pid) const
    {
        QFile file(m_dir.filePath(QString::number(pid) + QStringLiteral(".stdin")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The standard input of every run so far, in the order of runs().
    QList<QByteArray> inputs() const
    {
        QList<QByteArray> result;
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("*.args")});
        for (const QString &name : files)
            result.append(input(name.section(u'.', 0, 0).toLongLong()));
        return result;
    }

    // A send as the fake net saw it: its arguments, and the message it read on its input.
    struct Sent
    {
        QStringList arguments;
        QByteArray input;
        bool operator==(const Sent &other) const
        {
            return arguments == other.arguments && input == other.input;
        }
    };

    // Every run so far, with what it read.
    QList<Sent> sends() const
    {
        QList<Sent> result;
        const QList<QStringList> arguments = runs();
        const QList<QByteArray> read = inputs();
        for (qsizetype i = 0; i < arguments.size() && i < read.size(); ++i)
            result.append({arguments.at(i), read.at(i)});
        return result;
    }

    int finished() const
    {
        return int(QDir(m_dir.path()).entryList({QStringLiteral("*.done")}).size());
    }

    bool hasFinished(qint64 pid) const
    {
        return QFile::exists(m_dir.filePath(QString::number(pid) + QStringLiteral(".done")));
    }

private:
    QString gateDir() const { return m_dir.filePath(QStringLiteral("gate")); }

    static void touch(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }

    static QStringList argumentsIn(const QString &path)
    {
        QStringList arguments;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return arguments;
        const QList<QByteArray> parts = file.readAll().split('\0');
        for (qsizetype i = 0; i + 1 < parts.size(); ++i)
            arguments.append(QString::fromLocal8Bit(parts.at(i)));
        return arguments;
    }

    QTemporaryDir m_dir;
    QList<qint64> m_seen;
};

// What a message box showed.
struct SeenBox
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool stayOnTop = false;
};

// Watches for message boxes while it lives; each one is recorded and then answered by answer
// (by default, its default button is clicked).
class BoxWatcher : public QObject
{
public:
    using Answer = std::function<void(QMessageBox *)>;

    explicit BoxWatcher(Answer answer = {}) : m_answer(std::move(answer))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxWatcher::poll);
        m_timer.start(10);
    }

    QList<SeenBox> seen;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == m_handled)
            return;
        m_handled = box;
        SeenBox record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.icon = box->icon();
        record.stayOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        for (QAbstractButton *button : box->buttons())
            record.buttons.append(button->text().remove(u'&'));
        seen.append(record);
        if (m_answer)
            m_answer(box);
        else if (QPushButton *button = box->defaultButton())
            button->click();
        else
            box->close();
    }

    Answer m_answer;
    QTimer m_timer;
    QPointer<QMessageBox> m_handled;
};
