// Shared pieces of Velumo's tests: the fake net's records and a watcher for message boxes.
#pragma once

#include "CoreSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
    FakeNet()
    {
        qputenv("FAKE_NET_LOG_DIR", m_dir.path().toLocal8Bit());
        configure(0, 0);
    }
    ~FakeNet()
    {
        qunsetenv("FAKE_NET_LOG_DIR");
        qunsetenv("FAKE_NET_EXIT");
        qunsetenv("FAKE_NET_DELAY_MS");
        qunsetenv("FAKE_NET_STDERR");
    }

    void configure(int exitCode, int delayMs, const QByteArray &stderrText = {})
    {
        qputenv("FAKE_NET_EXIT", QByteArray::number(exitCode));
        qputenv("FAKE_NET_DELAY_MS", QByteArray::number(delayMs));
        qputenv("FAKE_NET_STDERR", stderrText);
    }

    QString dir() const { return m_dir.path(); }

    // The arguments of every run so far.
    QList<QStringList> runs() const
    {
        QList<QStringList> result;
        const QStringList files = QDir(m_dir.path()).entryList({QStringLiteral("*.args")});
        for (const QString &name : files) {
            QFile file(m_dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QStringList arguments;
            const QList<QByteArray> parts = file.readAll().split('\0');
            for (qsizetype i = 0; i + 1 < parts.size(); ++i)
                arguments.append(QString::fromLocal8Bit(parts.at(i)));
            result.append(arguments);
        }
        return result;
    }

    int finished() const
    {
        return int(QDir(m_dir.path()).entryList({QStringLiteral("*.done")}).size());
    }

private:
    QTemporaryDir m_dir;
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
