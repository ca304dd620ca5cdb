// A tray host for the tests, as a desktop's panel is one: it takes the name
// org.kde.StatusNotifierWatcher on the session bus, keeps the list of the status icons (items)
// that register with it, and says that a host is there, which is what a program asks before it
// shows an icon. The test reads each item's properties and menu itself, as a panel would.
//   tray_host [--no-host]
// --no-host: a watcher without a host, as a session has once its panel has gone.
// It prints "ready" once it holds the name, and "registered ITEM" and "unregistered ITEM" as
// items come and go; an item is its bus name and object path, ":1.42/StatusNotifierItem".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <cstdio>

namespace {

const QString WatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

void Print(const QString &line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

} // namespace

class TrayHost : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    TrayHost(QDBusConnection bus, bool host) : m_bus(bus), m_host(host)
    {
        m_owners = new QDBusServiceWatcher(QString(), m_bus,
                                           QDBusServiceWatcher::WatchForUnregistration, this);
        connect(m_owners, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHost::gone);
    }

    // Each item as the watcher's property lists it: the bus name followed by the object path
    // the item registered with (a name alone means /StatusNotifierItem).
    QStringList items() const { return m_items; }
    bool hostRegistered() const { return m_host; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item names its bus name, or its object path on the connection that calls.
        const QString name = service.startsWith(u'/') ? message().service() : service;
        const QString path =
            service.startsWith(u'/') ? service : QStringLiteral("/StatusNotifierItem");
        const QString item = name + path;
        if (m_items.contains(item))
            return;
        m_items.append(item);
        m_owners->addWatchedService(name);
        Print(QStringLiteral("registered ") + item);
        Q_EMIT StatusNotifierItemRegistered(item);
    }

    void RegisterStatusNotifierHost(const QString &) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    void gone(const QString &name)
    {
        for (qsizetype i = m_items.size() - 1; i >= 0; --i) {
            if (m_items[i].left(m_items[i].indexOf(u'/')) != name)
                continue;
            const QString item = m_items.takeAt(i);
            Print(QStringLiteral("unregistered ") + item);
            Q_EMIT StatusNotifierItemUnregistered(item);
        }
        m_owners->removeWatchedService(name);
    }

    QDBusConnection m_bus;
    bool m_host;
    QDBusServiceWatcher *m_owners;
    QStringList m_items;
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool host = !QCoreApplication::arguments().contains(QStringLiteral("--no-host"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tray_host: no session bus\n");
        return 1;
    }
    TrayHost watcher(bus, host);
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                QDBusConnection::ExportAllProperties) ||
        !bus.registerService(WatcherName)) {
        std::fprintf(stderr, "tray_host: cannot take %s\n", qPrintable(WatcherName));
        return 1;
    }
    if (host)
        Q_EMIT watcher.StatusNotifierHostRegistered();
    Print(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

#include "tray_host.moc"
