#include "msg_Reply.h"

#include "lib_Launch.h"
#include "lib_SingleInstance.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

constexpr int RetryMs = 50;
constexpr int StartMs = 15000; // a Velumo that takes longer is not coming

} // namespace

TReplier::TReplier(QObject *parent) : QObject(parent)
{
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, &TReplier::Retry);
}

bool TReplier::Ask()
{
    return TSingleInstance::Send(SingleInstanceName, InstanceVerb::Compose, m_computer, 0,
                                 m_keepClearOf);
}

void TReplier::Reply(const QString &computer, const QRect &keepClearOf)
{
    m_computer = computer;
    m_keepClearOf = keepClearOf;
    if (Ask()) {
        m_retry.stop();
        return;
    }
    if (m_retry.isActive())
        return; // the Velumo started for an earlier reply gets this name instead
    const QString velumo =
        FindProgram(QStringLiteral("velumo"), QCoreApplication::applicationDirPath());
    if (velumo.isEmpty() || !QProcess::startDetached(velumo, {})) {
        Q_EMIT Failed(QStringLiteral("cannot start velumo to reply"));
        return;
    }
    m_deadline.setRemainingTime(StartMs);
    m_retry.start();
}

void TReplier::Retry()
{
    if (Ask()) {
        m_retry.stop();
    } else if (m_deadline.hasExpired()) {
        m_retry.stop();
        Q_EMIT Failed(QStringLiteral("velumo did not answer; cannot reply to ") + m_computer);
    }
}
