// A Wayland compositor of the test's own: sway on its headless backend, with one output and no
// Xwayland, in a runtime folder of its own. sway refuses to run as root, so a test run as root
// runs it as a user it makes for it (its clients, root's programs, reach it by the socket's
// full path). A virtual keyboard is kept on its seat, so that windows are given the keyboard as
// on a desktop; wtype types into the window that has it, and sway's IPC (swaymsg) tells which
// window that is.
#pragma once

#include "CoreSupport.h"
#include "ReceivingSupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class WaylandCompositor
{
public:
    // A window as the compositor knows it.
    struct Window
    {
        QString appId;
        QString title;
        qint64 pid = 0;
        bool focused = false;
    };

    // activation: what sway does when a window asks to be activated with a valid token
    // (focus_on_window_activation: focus, smart, urgent, none).
    explicit WaylandCompositor(const QString &activation = QStringLiteral("focus"))
    {
        for (const char *tool : {"sway", "swaymsg", "wtype"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                m_why = QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
                return;
            }
        }
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platforms/libqwayland-generic.so"))) {
            m_why = QStringLiteral("qt6-wayland (Qt's Wayland platform) is not installed");
            return;
        }
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755);
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        QProcessEnvironment own;
        own.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        own.insert(QStringLiteral("HOME"), m_dir.path());
        own.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        own.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        own.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        own.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        QStringList command;
        if (::geteuid() == 0) {
            m_user = QStringLiteral("vwl%1").arg(::getpid() % 100000);
            if (!MakeUser(m_user) || !MakeFolderOf(runtime, m_user)) {
                m_why = QStringLiteral("cannot make the user %1 to run sway").arg(m_user);
                return;
            }
            command = AsUser(m_user);
        } else {
            QDir().mkpath(runtime);
            ::chmod(QFile::encodeName(runtime).constData(), 0700);
        }
        const QString config = m_dir.filePath(QStringLiteral("config"));
        WriteFile(config, "output HEADLESS-1 resolution 1280x800\n"
                          "xwayland disable\n"
                          "focus_on_window_activation " +
                              activation.toUtf8() + "\n");
        ::chmod(QFile::encodeName(config).constData(), 0644);
        command << QStringLiteral("sway") << QStringLiteral("-c") << config;
        m_sway.setProcessEnvironment(own);
        m_sway.setProcessChannelMode(QProcess::MergedChannels);
        m_sway.start(command.first(), command.mid(1));
        if (!m_sway.waitForStarted()) {
            m_why = QStringLiteral("sway does not start");
            return;
        }
        // Ready once its socket is there and its IPC answers.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_sway.state() == QProcess::Running) {
            const QStringList ipc =
                QDir(runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
            if (!ipc.isEmpty() && QFile::exists(runtime + QStringLiteral("/wayland-1"))) {
                m_ipc = runtime + u'/' + ipc.first();
                m_socket = runtime + QStringLiteral("/wayland-1");
                if (swaymsg({QStringLiteral("-t"), QStringLiteral("get_version")}).exitCode == 0)
                    break;
            }
            QTest::qWait(50);
        }
        if (m_socket.isEmpty() || m_sway.state() != QProcess::Running) {
            m_why = QStringLiteral("sway did not start: ") +
                    QString::fromLocal8Bit(m_sway.readAll()).right(2000);
            m_socket.clear();
            return;
        }
        // A keyboard on the seat for as long as the compositor runs.
        m_clientRuntime = m_dir.filePath(QStringLiteral("clients"));
        QDir().mkpath(m_clientRuntime);
        ::chmod(QFile::encodeName(m_clientRuntime).constData(), 0700);
        m_keyboard.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        m_keyboard.start(QStringLiteral("wtype"),
                         {QStringLiteral("-s"), QStringLiteral("3600000")});
        const auto hasKeyboard = [this] {
            return swaymsg({QStringLiteral("-t"), QStringLiteral("get_seats")})
                .out.contains(QLatin1String("\"keyboard\""));
        };
        if (!m_keyboard.waitForStarted() || !QTest::qWaitFor(hasKeyboard, 10000)) {
            m_why = QStringLiteral("no virtual keyboard on sway's seat");
            m_socket.clear();
        }
    }

    ~WaylandCompositor()
    {
        for (QProcess *process : {&m_keyboard, &m_sway}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000)) {
                    process->kill();
                    process->waitForFinished();
                }
            }
        }
        if (!m_user.isEmpty())
            RemoveUser(m_user);
    }

    WaylandCompositor(const WaylandCompositor &) = delete;
    WaylandCompositor &operator=(const WaylandCompositor &) = delete;

    // Whether it runs; why not, when it does not.
    bool ok() const { return !m_socket.isEmpty(); }
    QString why() const { return m_why; }

    // The environment given, for a program on this compositor: its Wayland socket, Qt's
    // Wayland platform, no X display.
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        base.remove(QStringLiteral("DISPLAY"));
        if (!base.contains(QStringLiteral("XDG_RUNTIME_DIR")))
            base.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_clientRuntime);
        return base;
    }

    Run swaymsg(const QStringList &arguments) const
    {
        return RunProgram(QStringLiteral("swaymsg"),
                          QStringList{QStringLiteral("-s"), m_ipc} + arguments);
    }

    // Every window on the compositor.
    QList<Window> windows() const
    {
        QList<Window> found;
        const QJsonObject tree =
            QJsonDocument::fromJson(
                swaymsg({QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")})
                    .out.toUtf8())
                .object();
        collect(tree, found);
        return found;
    }

    // The window that has the keyboard, if any.
    Window focused() const
    {
        for (const Window &window : windows()) {
            if (window.focused)
                return window;
        }
        return {};
    }

    // The windows of a program, by its process.
    QList<Window> windowsOf(qint64 pid) const
    {
        QList<Window> found;
        for (const Window &window : windows()) {
            if (window.pid == pid)
                found.append(window);
        }
        return found;
    }

    // Gives the keyboard to the window of that process, as a click on it would.
    bool focus(qint64 pid) const
    {
        return swaymsg({QStringLiteral("[pid=%1]").arg(pid), QStringLiteral("focus")}).exitCode ==
               0;
    }

    // Types into the window that has the keyboard: text, or keys (wtype's -k, -M, -m words).
    bool type(const QStringList &arguments) const
    {
        QProcess wtype;
        wtype.setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment()));
        wtype.start(QStringLiteral("wtype"), arguments);
        return wtype.waitForFinished(20000) && wtype.exitCode() == 0;
    }

    bool key(const QString &name) const { return type({QStringLiteral("-k"), name}); }

private:
    static void collect(const QJsonObject &node, QList<Window> &found)
    {
        if (node.contains(QStringLiteral("app_id")) &&
            !node.value(QStringLiteral("pid")).isNull() &&
            node.value(QStringLiteral("type")).toString() != QLatin1String("workspace")) {
            found.append({node.value(QStringLiteral("app_id")).toString(),
                          node.value(QStringLiteral("name")).toString(),
                          qint64(node.value(QStringLiteral("pid")).toDouble()),
                          node.value(QStringLiteral("focused")).toBool()});
        }
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                collect(child.toObject(), found);
        }
    }

    QTemporaryDir m_dir;
    QString m_user;
    QString m_why;
    QString m_socket;
    QString m_ipc;
    QString m_clientRuntime;
    QProcess m_sway;
    QProcess m_keyboard;
};
