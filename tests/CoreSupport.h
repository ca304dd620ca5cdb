// Shared pieces of the tests with nothing but Qt Core: whole files read and written, and
// programs run to their end.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// What the file holds; ifMissing when it cannot be read.
inline QByteArray ReadFile(const QString &path, const QByteArray &ifMissing = {})
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : ifMissing;
}

// Makes content the whole of the file; false when that failed.
inline bool WriteFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// What a program did, once it ended.
struct Run
{
    int exitCode = -1; // -1 when it crashed or did not end
    QString out;
    QString err;
    qint64 ms = 0; // how long it ran
};

// Runs a program to its end, two minutes at the most.
inline Run
RunProgram(const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        process.kill();
    process.waitForFinished();
    const qint64 ms = clock.elapsed();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError()), ms};
}

// Runs a program to its end, two minutes at the most, what it prints going to the test's own
// output (the commands the tests need where Qt has no call: chattr, mount, netlab.sh); true when
// it exited with 0.
inline bool Succeeds(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}
