// The messenger's side of the inboxes (Inbox.h): it watches its private inbox and its inbox in
// the system spool with inotify, takes every message it finds into the store, in the order of
// arrival across both, and removes each file once the store holds the message durably. Whatever
// else turns up there (links, huge files, pipes, garbage) is reported and removed; a file still
// being written is looked at again later.
#pragma once

#include "msg_Store.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

struct TInboxPlaces
{
    QString privateInbox;       // made when missing
    QString spoolInbox;         // watched while it is there, and watched for until it is
    uid_t guestUid = uid_t(-1); // Samba's guest account: its files tell their own sender
    std::string localComputer;  // the computer of messages from local users
};

class TInboxWatcher : public QObject
{
    Q_OBJECT
public:
    TInboxWatcher(TMessageStore &store, TInboxPlaces places, QObject *parent = nullptr);

    // The places of this user's inboxes: the private inbox, the inbox in the spool of
    // InboxSpoolDir(), and the guest account and computer name from Samba's configuration.
    static TInboxPlaces UserPlaces();

    // Makes the private inbox, starts watching and takes in what is there already.
    void Start();
    // Looks through both inboxes now.
    void Scan();

    bool WatchesSpoolInbox() const { return m_spool.fd >= 0; }
    // How long a file that is still being written waits for the next look.
    void SetRescanInterval(int ms) { m_rescan.setInterval(ms); }

Q_SIGNALS:
    // New messages are in the store (ids in the order of arrival). They are written but not yet
    // made durable: the inbox files are removed right after the signal has been handled.
    void Arrived(const std::vector<std::string> &ids);
    // A file that is no message was removed (or could not be): its path, printable, and what it
    // is ("a symbolic link; removed").
    void Ignored(const QString &path, const QString &reason);
    // Messages were refused, or deleted to make room, to keep the store within its bounds
    // (TMessageStore): one line for each kind of what a look through the inboxes did.
    void Dropped(const QString &line);
    // An inbox cannot be used, or the store could not take a message (whose file then stays for
    // the next look). Said once until the problem changes.
    void Failed(const QString &reason);

private:
    struct Inbox
    {
        QString path;
        int fd = -1;
        std::set<std::string> stuck; // foreign files that could not be removed: reported once
    };

    void UpdateWatches();
    void Report(const QString &problem);
    static bool OpenInbox(Inbox &inbox);
    static void CloseInbox(Inbox &inbox);

    TMessageStore &m_store;
    TInboxPlaces m_places;
    QFileSystemWatcher m_watcher;
    QTimer m_rescan;
    Inbox m_private;
    Inbox m_spool;
    QString m_spoolWatch; // the spool inbox, or the nearest folder above it while it is missing
    bool m_watchesChanged = false;
    bool m_scanning = false;
    bool m_scanAgain = false;
    QString m_reported; // the last problem with a folder or the store, said once
};
