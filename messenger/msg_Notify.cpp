/*
 * Puts one notice at a time on the desktop's notification server and turns the clicks on it into
 * signals. A notice waits in m_pending while Pump takes it through the steps: connect to the bus,
 * ask whether a server is there and what it can do, send. The handlers of the answers lead back to
 * Pump, so no call blocks, and a newer notice takes the waiting one's place. Each handler compares
 * m_serverGeneration with its value at the time of asking; m_id ties the server's signals to the
 * notice in m_shown.
 */
#include "msg_Notify.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFile>
#include <sys/stat.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
constexpr int StartMs = 10000; // a server started on demand that takes longer is not coming

} // namespace

bool SessionBusExists()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    // Without the variable the bus may still be at its usual place: with
    // XDG_RUNTIME_DIR=/run/user/1000, /run/user/1000/bus must exist and be a socket.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    struct stat info = {};
    return !runtime.isEmpty() && ::stat((runtime + "/bus").constData(), &info) == 0 &&
           S_ISSOCK(info.st_mode);
}

struct TNotifier::Bus
{
    QDBusConnection connection;
    QDBusServiceWatcher *watcher = nullptr;
};

TNotifier::TNotifier(QObject *parent) : QObject(parent) {}

TNotifier::~TNotifier() = default;

bool TNotifier::Connect()
{
    if (m_bus)
        return true;
    // One failure to reach the bus lasts for the life of the object; later notices are dropped
    // without another try.
    if (m_noBus)
        return false;
    if (!SessionBusExists()) {
        m_noBus = true;
        return false;
    }
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected()) {
        m_noBus = true;
        return false;
    }
    m_bus = std::make_unique<Bus>(Bus{connection});
    // The slots are looked up by name and signature at run time: one renamed or given other
    // parameters still compiles, but is no longer connected.
    connection.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                       SLOT(ActionInvoked(uint, QString)));
    connection.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                       SLOT(NotificationClosed(uint, uint)));
    connection.connect(Service, Path, Interface, QStringLiteral("ActivationToken"), this,
                       SLOT(ActivationToken(uint, QString)));
    // A server that comes, goes or is replaced is asked afresh; its ids mean nothing to another.
    m_bus->watcher = new QDBusServiceWatcher(Service, connection,
                                             QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_bus->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        // Pump is not called here. An answer still on its way comes back with the old generation,
        // and its handler then calls Pump for a notice that still waits.
        ++m_serverGeneration;
        m_server = Server::Unknown;
        m_capabilities.clear();
        m_id = 0;
        m_sending = false;
    });
    return true;
}

void TNotifier::Post(const TNotice &notice)
{
    m_pending = notice;
    // The new notice will replace the one on its way, so an earlier Withdraw no longer has to be
    // carried out.
    m_withdrawn = false;
    Pump();
}

void TNotifier::Withdraw()
{
    m_pending.reset();
    // The id to close comes only with the server's answer; Send's handler then calls Withdraw
    // again.
    if (m_sending) {
        m_withdrawn = true;
        return;
    }
    // m_id is 0 before the call goes out, so a late signal about this id no longer matches.
    if (m_id != 0)
        Close(std::exchange(m_id, 0));
}

void TNotifier::Pump()
{
    if (!m_pending || !Connect()) {
        m_pending.reset();
        return;
    }
    switch (m_server) {
    case Server::Unknown:
        Ask();
        return;
    case Server::Asking:
        return;
    case Server::Absent:
        m_pending.reset(); // the box alone tells the user
        return;
    case Server::Present:
        break;
    }
    // One Notify at a time: the next needs the id that this one gets, to replace it. A notice that
    // comes meanwhile stays in m_pending until the answer's handler calls Pump.
    if (!m_sending)
        Send(*std::exchange(m_pending, std::nullopt));
}

// Whether a server is there, and what it can do.
void TNotifier::Ask()
{
    m_server = Server::Asking;
    const quint64 generation = m_serverGeneration;
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << Service;
    auto *asked = new QDBusPendingCallWatcher(m_bus->connection.asyncCall(hasOwner), this);
    connect(asked, &QDBusPendingCallWatcher::finished, this, [this, generation](auto *call) {
        call->deleteLater();
        // The answer is from before the owner changed. Pump asks again if a notice waits, and does
        // nothing if none does or the new asking has already begun.
        if (generation != m_serverGeneration)
            return Pump();
        const QDBusPendingReply<bool> owned = *call;
        if (owned.isError()) {
            m_server = Server::Absent;
            return Pump();
        }
        if (owned.value())
            return AskCapabilities(generation);
        // A server that the bus starts on demand (MATE's, dunst's service file) is started by
        // the first call to it.
        const QDBusMessage activatable = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames"));
        auto *listed = new QDBusPendingCallWatcher(m_bus->connection.asyncCall(activatable), this);
        connect(listed, &QDBusPendingCallWatcher::finished, this, [this, generation](auto *got) {
            got->deleteLater();
            if (generation != m_serverGeneration)
                return Pump();
            const QDBusPendingReply<QStringList> names = *got;
            if (names.isError() || !names.value().contains(Service)) {
                m_server = Server::Absent;
                return Pump();
            }
            AskCapabilities(generation);
        });
    });
}

// When this call starts the server, the name gets a new owner. If that is seen before the answer,
// the answer counts as old and the questions begin again, now with the server running.
void TNotifier::AskCapabilities(quint64 generation)
{
    const QDBusMessage capabilities =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"));
    // Every call is asynchronous, and a server that the bus starts for this one has as long as
    // StartMs to answer; meanwhile the notice waits, and the box does not.
    auto *listed =
        new QDBusPendingCallWatcher(m_bus->connection.asyncCall(capabilities, StartMs), this);
    connect(listed, &QDBusPendingCallWatcher::finished, this, [this, generation](auto *got) {
        got->deleteLater();
        if (generation != m_serverGeneration)
            return Pump();
        const QDBusPendingReply<QStringList> reply = *got;
        m_server = reply.isError() ? Server::Absent : Server::Present;
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        Pump();
    });
}

void TNotifier::Send(const TNotice &notice)
{
    // A server that reads markup would take a less-than sign in a message for the start of a tag;
    // one that does not would show the escapes as they are.
    const bool markup = m_capabilities.contains(QStringLiteral("body-markup"));
    QStringList actions;
    if (m_capabilities.contains(QStringLiteral("actions"))) {
        actions << QStringLiteral("default") << tr("Open", "the notification's action");
        if (notice.canReply)
            actions << QStringLiteral("reply") << tr("Reply", "the notification's action");
    }
    const QVariantMap hints = {
        {QStringLiteral("desktop-entry"), QStringLiteral("velumo-messenger")},
        {QStringLiteral("category"), QStringLiteral("im.received")},
    };
    QDBusMessage notify =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    // m_id names the notification to replace, 0 asking for a new one; -1 leaves it to the server
    // how long it stays.
    notify << tr("Velumo Messenger") << m_id << QStringLiteral("velumo") << notice.summary
           << (markup ? notice.body.toHtmlEscaped() : notice.body) << actions << hints << -1;
    m_sending = true;
    const quint64 generation = m_serverGeneration;
    auto *sent = new QDBusPendingCallWatcher(m_bus->connection.asyncCall(notify), this);
    connect(sent, &QDBusPendingCallWatcher::finished, this, [this, generation, notice](auto *call) {
        call->deleteLater();
        if (generation != m_serverGeneration)
            return Pump();
        m_sending = false;
        const QDBusPendingReply<uint> reply = *call;
        if (reply.isError()) {
            m_id = 0;
        } else {
            m_id = reply.value();
            m_shown = notice;
        }
        // m_sending must be false by now, or Withdraw would only set the flag again. A flag still
        // set means that no Post came after the Withdraw, so no waiting notice is lost.
        if (std::exchange(m_withdrawn, false))
            Withdraw();
        Pump();
    });
}

void TNotifier::Close(uint id)
{
    if (!m_bus || m_server != Server::Present)
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                        QStringLiteral("CloseNotification"));
    close << id;
    m_bus->connection.call(close, QDBus::NoBlock);
}

void TNotifier::ActivationToken(uint id, const QString &token)
{
    if (id != 0 && id == m_id)
        m_activationToken = token.toLatin1();
}

// The server's signals can be about other programs' notifications, so only the id shown counts; 0
// is ruled out because m_id is 0 while nothing is shown.
void TNotifier::ActionInvoked(uint id, const QString &action)
{
    if (id == 0 || id != m_id)
        return;
    // A token is good for the action it came with.
    const QByteArray token = std::exchange(m_activationToken, QByteArray());
    if (action == QStringLiteral("default"))
        Q_EMIT Opened(m_shown.id, token);
    else if (action == QStringLiteral("reply") && m_shown.canReply)
        Q_EMIT ReplyRequested(m_shown.id, token);
}

void TNotifier::NotificationClosed(uint id, uint)
{
    if (id != 0 && id == m_id)
        m_id = 0;
}
