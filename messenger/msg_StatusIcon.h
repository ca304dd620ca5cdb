// The messenger's status icon in the desktop's tray: the count of new messages on it, a click
// that opens the messages, and a menu for what the messenger does: Open Messages, Do Not
// Disturb, Receive Messages, Quit.
//
// The icon is Qt's QSystemTrayIcon, which speaks StatusNotifierItem over D-Bus to the tray host
// that has registered with org.kde.StatusNotifierWatcher (the panels of KDE, XFCE and MATE,
// GNOME with its AppIndicator extension). Qt looks for a host once in a process, when the first
// tray icon is made, and a panel that comes after that would never show it; so the icon is made
// only once the bus has a watcher that says a host has registered, and until then there is none
// (and nothing is said about it). Qt itself registers the icon again with a watcher that comes
// later in the place of the first, as when the panel restarts.
#pragma once

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class TStatusIcon : public QObject
{
    Q_OBJECT
public:
    explicit TStatusIcon(QObject *parent = nullptr);
    ~TStatusIcon() override;

    // The menu, in the order shown.
    std::unique_ptr<QMenu> mnuStatus;
    QAction *actOpen;
    QAction *actDoNotDisturb; // checked while Do not disturb is on
    QAction *actReceive;      // checked while messages are received
    QAction *actQuit;

    // What the messenger is doing, as the icon and its menu show it.
    struct State
    {
        int unacknowledged = 0;
        bool doNotDisturb = false;
        bool receiving = true;
        bool operator==(const State &) const = default;
    };

    // Looks for a tray host on the session bus, and puts the icon there once one has come.
    void Start();
    void Show(const State &state);
    // Whether the icon is in a tray: a host had registered when it was made.
    bool InTray() const { return m_tray != nullptr; }

    // The tooltip and the picture of a state.
    static QString ToolTip(const State &state);
    static QIcon Picture(const State &state);

Q_SIGNALS:
    // The icon was clicked: the messages should open.
    void Activated();

private Q_SLOTS:
    void LookForHost();

private:
    void MakeTrayIcon();

    State m_state;
    QSystemTrayIcon *m_tray = nullptr;
    bool m_started = false;
    bool m_asking = false;
    bool m_askAgain = false;
};
