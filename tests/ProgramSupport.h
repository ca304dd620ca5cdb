// The world of a real program that a test starts: its own home and folders, its copies of the
// built programs, its own Samba configuration and, when the test wants one, a session bus of its
// own.
#pragma once

#include "CoreSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

// A fresh world for the programs under test of one test case: the home, XDG folders, private
// runtime folder, spool and smb.conf of a Sandbox (smbConf(), there once the test writes it);
// beside them a program folder for the copies the test runs (programPath()), and the test's own
// files (filePath()). The programs get no session bus but
// the world's own (startBus()), and never the user's: what they write, pop up or announce stays
// in the world, which goes with the object.
class ProgramWorld : public Sandbox
{
public:
    ProgramWorld() = default;
    ~ProgramWorld() { stopBus(); }

    QString smbConf() const { return path("NET_SEND_SMB_CONF"); }

    // A program in the program folder. Copies there sit side by side as in an installation:
    // velumo finds the net beside it, the messenger velumo.
    QString programPath(const QString &name) const
    {
        return filePath(QStringLiteral("bin/") + name);
    }

    // Copies a built program into the program folder under its own name; false when that failed.
    bool install(const QString &program) const
    {
        return QDir().mkpath(filePath(QStringLiteral("bin"))) &&
               QFile::copy(program, programPath(QFileInfo(program).fileName()));
    }

    // The environment given, with the world's folders and its session bus (none before
    // startBus()).
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        QProcessEnvironment environment = Sandbox::environment(std::move(base));
        if (m_busAddress.isEmpty())
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        return environment;
    }

    // Starts the world's session bus, as a desktop session has one, with its socket in the
    // runtime folder; what it starts on demand (the accessibility bus and its registry) runs in
    // the world too, and ends with it. With services, the bus starts on demand only what that
    // folder's service files name, instead of the computer's services. False when no bus could
    // be started.
    bool startBus(const QString &services = {})
    {
        QStringList arguments = {QStringLiteral("--session")};
        if (!services.isEmpty()) {
            const QString config = filePath(QStringLiteral("session-bus.conf"));
            if (!WriteFile(config,
                           "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n \"http://www.freedesktop.org/standards/"
                           "dbus/1.0/busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n"
                           "  <keep_umask/>\n  <listen>unix:tmpdir=/tmp</listen>\n"
                           "  <servicedir>" +
                               services.toHtmlEscaped().toUtf8() +
                               "</servicedir>\n  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                               "  </policy>\n</busconfig>\n"))
                return false;
            arguments = {QStringLiteral("--config-file=") + config};
        }
        m_bus.setProcessEnvironment(environment());
        m_bus.start(
            QStringLiteral("dbus-daemon"),
            arguments +
                QStringList{QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                            QStringLiteral("--address=unix:dir=") + path("XDG_RUNTIME_DIR")});
        if (!m_bus.waitForStarted())
            return false;
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) {
        }
        m_busAddress = QString::fromLocal8Bit(m_bus.readLine()).trimmed();
        return !m_busAddress.isEmpty();
    }

    QString busAddress() const { return m_busAddress; }

    // Whether a program owns the name on the world's bus; asking starts none on demand.
    bool busHas(const QString &name) const
    {
        if (m_busAddress.isEmpty())
            return false;
        const Run reply = RunProgram(
            QStringLiteral("dbus-send"),
            {QStringLiteral("--bus=") + m_busAddress, QStringLiteral("--print-reply=literal"),
             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
             QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
             QStringLiteral("string:") + name});
        return reply.exitCode == 0 && reply.out.trimmed() == QStringLiteral("boolean true");
    }

private:
    void stopBus()
    {
        if (m_bus.state() == QProcess::NotRunning)
            return;
        m_bus.terminate();
        if (!m_bus.waitForFinished(10000)) {
            m_bus.kill();
            m_bus.waitForFinished();
        }
    }

    QProcess m_bus;
    QString m_busAddress;
};
