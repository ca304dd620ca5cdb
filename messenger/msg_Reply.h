// Reply: Velumo comes forward ready to write to the computer a message came from. A running
// Velumo is asked over its single-instance rendezvous; when none runs, one is started and asked
// again every 50 ms until it answers, with the event loop running meanwhile. The request says
// where the messenger's box is, and Velumo comes up beside it rather than under it.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QRect>
#include <QTimer>

class TReplier : public QObject
{
    Q_OBJECT
public:
    explicit TReplier(QObject *parent = nullptr);

    // keepClearOf: the box's frame on the screen, null when Velumo may come up anywhere.
    void Reply(const QString &computer, const QRect &keepClearOf = {});
    // Whether a Velumo that was started has yet to answer.
    bool Waiting() const { return m_retry.isActive(); }

Q_SIGNALS:
    void Failed(const QString &reason);

private:
    bool Ask();
    void Retry();

    QString m_computer;
    QRect m_keepClearOf;
    QTimer m_retry;
    QDeadlineTimer m_deadline;
};
