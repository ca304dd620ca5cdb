// Reply: Velumo comes forward ready to write to the computer a message came from. A running
// Velumo is asked over its single-instance rendezvous; when none runs, one is started and asked
// again every 50 ms until it answers, with the event loop running meanwhile.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

class TReplier : public QObject
{
    Q_OBJECT
public:
    explicit TReplier(QObject *parent = nullptr);

    // activationToken lets Velumo come forward on Wayland (an xdg-activation token for the
    // user's click or key that asked for the reply), when there is one.
    void Reply(const QString &computer, const QByteArray &activationToken = {});
    // Whether a Velumo that was started has yet to answer.
    bool Waiting() const { return m_retry.isActive(); }

Q_SIGNALS:
    void Failed(const QString &reason);

private:
    bool Ask();
    void Retry();

    QString m_computer;
    QByteArray m_token;
    QTimer m_retry;
    QDeadlineTimer m_deadline;
};
