// Desktop notifications of new messages, through the freedesktop.org notification server on the
// session bus. The messenger keeps at most one notification on the screen: each new one takes
// the place of the one before. Nothing of D-Bus is touched before the first notice, and every
// call is asynchronous; without a bus or a server the notices just go nowhere.
#pragma once

#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

// Whether there is a session bus to connect to. Without an address libdbus would try to start a
// bus of its own, which is not the messenger's business.
bool SessionBusExists();

struct TNotice
{
    QString summary; // plain text
    QString body;    // plain text; escaped here for servers that read markup
    std::string id;  // the message the notice is about
    bool canReply = false;
};

class TNotifier : public QObject
{
    Q_OBJECT
public:
    explicit TNotifier(QObject *parent = nullptr);
    ~TNotifier() override;

    // Shows the notice, in place of the messenger's notification when one is shown.
    void Post(const TNotice &notice);
    // Takes the messenger's notification off the screen.
    void Withdraw();

Q_SIGNALS:
    // The notification was clicked (its default action): the box should open at the message.
    // activationToken is the server's permission to come forward with (an xdg-activation
    // token, sent before the action), empty when it gave none.
    void Opened(const std::string &id, const QByteArray &activationToken);
    // Its Reply action was chosen.
    void ReplyRequested(const std::string &id, const QByteArray &activationToken);

private Q_SLOTS:
    void ActionInvoked(uint id, const QString &action);
    void ActivationToken(uint id, const QString &token);
    void NotificationClosed(uint id, uint reason);

private:
    enum class Server { Unknown, Asking, Present, Absent };

    bool Connect();
    void Ask();
    void AskCapabilities(quint64 generation);
    void Pump();
    void Send(const TNotice &notice);
    void Close(uint id);

    struct Bus;
    std::unique_ptr<Bus> m_bus; // made with the first notice
    bool m_noBus = false;
    Server m_server = Server::Unknown;
    quint64 m_serverGeneration = 0; // counts the servers seen, so that old answers are ignored
    QStringList m_capabilities;
    std::optional<TNotice> m_pending;
    bool m_sending = false;
    bool m_withdrawn = false; // Withdraw came while a notice was on its way
    uint m_id = 0;            // the notification shown, 0 when none
    TNotice m_shown;
    QByteArray m_activationToken; // sent for the notification shown, for its next action
};
