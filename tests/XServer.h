// A private X display for tests that run programs as several users.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A private X display with the openbox window manager, open to every local user.
class XServer
{
public:
    XServer()
    {
        m_server.setProgram("Xvfb");
        m_server.setArguments(
            {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        m_server.start();
        m_server.waitForStarted();
        QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine(), 10000);
        m_display = u':' + QString::fromLatin1(m_server.readLine().trimmed());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        environment.insert("HOME", m_home.path());
        m_wm.setProcessEnvironment(environment);
        m_wm.start("openbox", {});
        const auto announced = [&] {
            return X({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
        };
        QTRY_VERIFY_WITH_TIMEOUT(announced(), 10000);
    }

    ~XServer()
    {
        m_wm.kill();
        m_wm.waitForFinished();
        m_server.kill();
        m_server.waitForFinished();
    }

    QString display() const { return m_display; }

    // Runs an X client (xdotool, xprop) on this display and returns what it printed.
    QString X(const QStringList &command) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_display);
        process.setProcessEnvironment(environment);
        process.start(command.first(), command.mid(1));
        process.waitForFinished(20000);
        return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    }

    QString xdotool(const QStringList &arguments) const
    {
        return X(QStringList{"xdotool"} + arguments);
    }

    // The first window a search finds, asked again until there is one or the time is up.
    QString find(const QStringList &search, int timeoutMs = 20000) const
    {
        QDeadlineTimer deadline(timeoutMs);
        QString found;
        while ((found = xdotool(QStringList{"search"} + search).section(u'\n', 0, 0)).isEmpty() &&
               !deadline.hasExpired())
            QTest::qWait(50);
        return found;
    }

private:
    QProcess m_server;
    QProcess m_wm;
    QTemporaryDir m_home;
    QString m_display;
};
