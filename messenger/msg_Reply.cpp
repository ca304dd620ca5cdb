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
    return TSingleInstance::Send(SingleInstanceName, InstanceVerb::Compose, m_computer, 0, m_token);
}

void TReplier::Reply(const QString &computer, const QByteArray &activationToken)
{
    m_computer = computer;
    m_token = activationToken;
    if (Ask()) {
        m_retry.stop();
        return;
    }
    if (m_retry.isActive())
        return; // the Velumo started for an earlier reply gets this name instead
    const QString velumo =
        FindProgram(QStringLiteral("velumo"), QCoreApplication::applicationDirPath());
    // A Velumo started for the reply comes forward with the token, as from a launcher.
    QProcess start;
    start.setProgram(velumo);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!m_token.isEmpty())
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(m_token));
    start.setProcessEnvironment(environment);
    if (velumo.isEmpty() || !start.startDetached()) {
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
