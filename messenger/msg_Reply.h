// Reply: Velumo comes forward ready to write to the sender of a message. A running Velumo is
// asked over its single-instance rendezvous; when none runs, one is started and asked again
// every 50 ms until it answers, with the event loop running meanwhile. The request says where
// the messenger's box is, and Velumo comes up beside it rather than under it.
//
// Whom the reply goes to: the sender's user name when that name reaches the sender, else the
// computer the message came from, which reaches every user there who receives. A sender on this
// computer is reached by name when net delivers to that name here. A sender from the network
// is reached by name when the sender's computer has it as a messaging name (NAME<03>, as
// Velumo's receiving set-up registers its users' names, and as Windows' Messenger service did
// for the user logged on) and net would not keep the name on this computer: the box asks the
// computer at the message's address for its names (a node status query) while it shows the
// message, in the background.
#pragma once

#include "Inbox.h"
#include "NetBios.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QThread;

// Whom a reply writes to: what goes into Velumo's computer field.
struct ReplyTarget
{
    QString name;      // empty: nobody, the message cannot be answered
    bool user = false; // the sender's user name; else the sender's computer
};

// What decides it beyond the message itself.
struct SenderFacts
{
    // net send to the sender's name stays on this computer: a user of it (who gets the message,
    // or is told they do not receive) or one of its own names.
    bool nameStaysHere = false;
    // The messaging names the computer at the message's address answered with; nothing until
    // its answer is in, and empty when none came.
    std::optional<std::vector<std::string>> messagingNames;
};

// The sender's user name or the computer (see above); nobody for a message CanReply refuses.
// localComputer is this computer's NetBIOS name, which messages from its own users carry.
ReplyTarget ChooseReplyTarget(const InboxMessage &message, const std::string &localComputer,
                              const SenderFacts &facts);

// Where the question about a sender's names goes: the address of a message from the network
// whose sender could be a messaging name there. Nothing for any other message.
std::optional<Ipv4> SenderComputerAddress(const InboxMessage &message,
                                          const std::string &localComputer);

// Whether net send to name stays on this computer (ThisComputer, as net decides it).
bool NameStaysHere(const std::string &name);

// The choice for each message, with the questions to the senders' computers: asked one at a
// time, each within 1.5 s, the answers kept for each message (the last 256).
class TReplyNames : public QObject
{
    Q_OBJECT
public:
    // The messaging names registered at address, by the deadline.
    using NameQuery = std::function<std::vector<std::string>(Ipv4 address, Deadline deadline)>;

    explicit TReplyNames(std::string localComputer, QObject *parent = nullptr);
    ~TReplyNames() override;

    // The node status query asked in place of the network's (MessagingNames): the tests' own.
    void SetNameQuery(NameQuery query) { m_query = std::move(query); }

    // The box shows the message: its sender's computer is asked now, unless it was already.
    void Prepare(const std::string &id, const InboxMessage &message);
    // Whom a reply to the message writes to now.
    ReplyTarget Target(const std::string &id, const InboxMessage &message) const;
    // Calls then with whom a reply writes to: at once, or once the question about the sender is
    // answered or its time is up, so that a Reply pressed while it is under way still reaches
    // the sender.
    void When(const std::string &id, const InboxMessage &message,
              std::function<void(const ReplyTarget &)> then);

Q_SIGNALS:
    // The question about the sender of message id has its answer, or none came in time.
    void Answered(const std::string &id);

private:
    struct Question
    {
        std::string id;
        Ipv4 address = 0;
    };
    struct Waiting
    {
        InboxMessage message;
        std::function<void(const ReplyTarget &)> then;
    };

    // Whether the question about the sender of message id is under way or still to come.
    bool Pending(const std::string &id) const;
    void AskNext();
    // Keeps the answer, and replies to whoever waits for it.
    void Keep(const std::string &id, std::vector<std::string> names);
    // Replies to whoever waits for the answer, with what is known.
    void Release(const std::string &id);

    const std::string m_localComputer;
    NameQuery m_query;
    std::unique_ptr<QThread> m_thread; // the question under way
    std::string m_asking;              // whose
    std::deque<Question> m_questions;  // the questions to come
    std::map<std::string, std::vector<std::string>> m_answers;
    std::deque<std::string> m_answered; // their ids, oldest first
    std::multimap<std::string, Waiting> m_waiting;
};

class TReplier : public QObject
{
    Q_OBJECT
public:
    explicit TReplier(QObject *parent = nullptr);

    // Velumo, ready to write to name (a computer or a user). keepClearOf: the box's frame on the
    // screen, null when Velumo may come up anywhere. activationToken lets Velumo come forward on
    // Wayland (an xdg-activation token for the user's click or key that asked for the reply),
    // when there is one.
    void Reply(const QString &name, const QRect &keepClearOf = {},
               const QByteArray &activationToken = {});
    // Whether a Velumo that was started has yet to answer.
    bool Waiting() const { return m_retry.isActive(); }

Q_SIGNALS:
    void Failed(const QString &reason);

private:
    bool Ask();
    void Retry();

    QString m_name;
    QRect m_keepClearOf;
    QByteArray m_token;
    QTimer m_retry;
    QDeadlineTimer m_deadline;
};
