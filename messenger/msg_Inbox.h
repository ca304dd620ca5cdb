// The messenger's side of the inboxes (Inbox.h): it watches its private inbox and its inbox in
// the system spool with inotify, takes every message it finds into the store, in the order of
// arrival across both, and removes each file once the store holds the message durably. Whatever
// else turns up there (links, huge files, pipes, garbage) is reported and removed; a file still
// being written is looked at again later.
//
// An inbox is read through the folder the watcher holds open, and watched together with the
// folder it lies in (or, while that is missing, the nearest folder above that exists): an inbox
// that is removed and made again at its place (velumo-receiving disable, then enable) is a new
// folder, which the watcher opens and reads as soon as it is there.
#pragma once

#include "msg_Store.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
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
    ~TInboxWatcher() override;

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
    // An inbox cannot be used, or the store could not take a message (whose file then stays for
    // the next look). Said once until the problem changes.
    void Failed(const QString &reason);

private:
    struct Inbox
    {
        QString path;
        bool isPrivate = false; // made by the watcher when missing
        int fd = -1;            // the folder read, held open
        dev_t device = 0;       // and which folder that is
        ino_t inode = 0;
        int watch = -1;       // the inotify watch on it
        QString above;        // the folder it lies in, or the nearest one above that exists
        QByteArray aboveName; // the name in that folder on the way to the inbox
        int aboveWatch = -1;
        std::set<std::string> stuck; // foreign files that could not be removed: reported once
    };

    void ReadEvents();
    void UpdateWatches();
    void UpdateWatches(Inbox &inbox);
    // Whether the folder at the inbox's path is still the one held open.
    static bool StillInPlace(const Inbox &inbox);
    void Report(const QString &problem);
    bool OpenInbox(Inbox &inbox);
    void CloseInbox(Inbox &inbox);

    TMessageStore &m_store;
    TInboxPlaces m_places;
    int m_inotify = -1;
    std::unique_ptr<QSocketNotifier> m_events;
    std::set<int> m_watches; // every inotify watch in use
    QTimer m_rescan;
    Inbox m_private;
    Inbox m_spool;
    bool m_watchesChanged = false;
    bool m_scanning = false;
    bool m_scanAgain = false;
    QString m_reported; // the last problem with a folder or the store, said once
};
