// The messenger's side of the inboxes (Inbox.h): it watches its private inbox and its inbox in
// the system spool with inotify, takes every message it finds into the store, in the order of
// arrival across both, and removes each file once the store holds the message durably. Whatever
// else turns up there (links, huge files, pipes, garbage, hidden files left behind or dated
// ahead) is reported and removed; a file still being written is looked at again when it would
// count as left behind.
//
// An inbox is read through the folder the watcher holds open, and watched together with the
// folder it lies in (or, while that is missing, the nearest folder above that exists): an inbox
// that is removed and made again at its place (velumo-receiving disable, then enable) is a new
// folder, which the watcher opens and reads as soon as it is there.
//
// Anyone can make files come and go in the spool inbox as fast as the kernel lets them, so the
// events are never answered one by one: they are read as they come, and a look through the
// inboxes follows the first one that can bring a message at once, or after a gap since the last
// look of four times what that look cost (at least 50 ms, at most half a second). The looks of a
// flood thus take at most a fifth of a core. A look takes the files of root, of Samba's guest
// account (the network's messages) and of the user first, and makes them durable before it turns
// to those of other local users; one that has taken 100 ms goes on after the gap. So a message
// behind a flood of another user's is in the store within a second after the flood ends. Hidden
// files (still being written) are looked at within half a second of their change, and a file
// that is only still being written is not read again before it would count as left behind.
//
// The parts of one long message (msg_Parts.h) become one as they are taken in: a part that goes
// on from the message before it in the store takes that one's place, with both texts, whether the
// parts come in one look or in several, so that the box shows the whole message where it showed
// the part before.
#pragma once

#include "msg_Parts.h"
#include "msg_Store.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

struct TInboxPlaces
{
    QString privateInbox;             // made when missing
    QString spoolInbox;               // watched while it is there, and watched for until it is
    uid_t guestUid = uid_t(-1);       // Samba's guest account: its files tell their own sender
    std::string localComputer;        // the computer of messages from local users
    std::string dosCharset = "CP850"; // what smbd decodes messages with: parts are judged in it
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
    // Stops watching and looking; what comes meanwhile waits in the inboxes for the next Start.
    void Stop();
    // Looks through both inboxes now.
    void Scan();

    bool WatchesSpoolInbox() const { return m_spool.fd >= 0; }
    // How long a message that the store could not take waits for the next try.
    void SetRescanInterval(int ms) { m_retry.setInterval(ms); }

    // How long the watcher counts the files that are no messages it says no more about, once it
    // has said LinesPerWindow of them in that time.
    void SetReportWindow(int ms)
    {
        m_reportWindow.setInterval(ms);
        m_dropWindow.setInterval(ms);
    }
    static constexpr int LinesPerWindow = 10;

    // How many looks through the inboxes there have been.
    int Scans() const { return m_scans; }
    // When the next look for files still being written is due (the earliest moment one of them
    // counts as left behind), or none.
    std::optional<std::chrono::system_clock::time_point> NextLook() const;
    // No look is due: nothing but a change in an inbox makes the watcher look again.
    bool Idle() const;

Q_SIGNALS:
    // New messages are in the store (ids in the order of arrival). They are written but not yet
    // made durable: the inbox files are removed right after the signal has been handled.
    void Arrived(const std::vector<std::string> &ids);
    // A file that is no message was removed (or could not be): its path, printable, and what it
    // is ("a symbolic link; removed"). Another user can make such files as fast as the computer
    // allows, so at most LinesPerWindow are told each report window (a minute); the rest are
    // counted, and told at the window's end as one, with the inbox's path: "37 more files that
    // were no messages; removed".
    void Ignored(const QString &path, const QString &reason);
    // Messages were refused, or deleted to make room, to keep the store within its bounds
    // (TMessageStore): one line for each kind, for all that the looks through the inboxes did
    // until the flood that brought them was taken in; after that, at most once a report window,
    // for all that happened in it.
    void Dropped(const QString &line);
    // An inbox cannot be used, or the store could not take a message (whose file then stays for
    // the next look). Said once until the problem changes.
    void Failed(const QString &reason);

private:
    // A file seen in an inbox that need not be read again until it changes: one still being
    // written (until it counts as left behind), one that could not be removed.
    struct Known
    {
        ino_t inode = 0;
        std::chrono::system_clock::time_point staleAt; // for one still being written
        bool stuck = false; // a foreign file that could not be removed: reported once
    };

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
        std::map<std::string, Known> known;
        std::set<std::string> changed; // names that events told of since the last look
        bool allChanged = false;       // events were lost, or too many names came
    };

    // Reads the events that have come; whether one of them can bring a message now (a file put
    // into an inbox, an inbox made), and whether one tells of a hidden file.
    struct Events
    {
        bool now = false;
        bool hidden = false;
    };
    Events DrainEvents();
    void ReadEvents();
    // Asks for a look: as soon as the gap since the last one allows, or for hidden files within
    // half a second.
    void RequestScan(bool now);
    void ScheduleLook();
    void UpdateWatches();
    void UpdateWatches(Inbox &inbox);
    // Whether the folder at the inbox's path is still the one held open.
    static bool StillInPlace(const Inbox &inbox);
    void Report(const QString &problem);
    // Tells of a file that is no message, within the bounds above.
    void ReportIgnored(const Inbox &inbox, const QString &path, const QString &reason);
    void EndReportWindow();
    // Tells what the store's bounds cost, within the bounds above.
    void ReportDropped(bool now);
    // Puts a message read from an inbox into the store: as it is, or joined with the parts of the
    // same message that the store holds (msg_Parts.h). arrived gets the id of what was added, and
    // loses that of a message joined with it.
    TMessageStore::Outcome Take(const InboxEntry &entry, std::vector<std::string> &arrived);
    // Puts whole, held (the message at index) with the part partId in it, in its place as id.
    TMessageStore::Outcome Join(int index, const InboxMessage &held, const std::string &id,
                                const InboxMessage &whole, std::vector<std::string> &arrived,
                                const std::string &partId);
    bool OpenInbox(Inbox &inbox);
    void CloseInbox(Inbox &inbox);

    TMessageStore &m_store;
    TInboxPlaces m_places;
    TMessageParts m_parts;
    int m_inotify = -1;
    std::unique_ptr<QSocketNotifier> m_events;
    std::set<int> m_watches; // every inotify watch in use
    QTimer m_reportWindow;   // running while files that are no messages are being told of
    QTimer m_dropWindow;     // running while what the store's bounds cost is being told of
    int m_reportedInWindow = 0;
    std::map<QString, int> m_untold; // by inbox: the files not told of in this window
    QTimer m_scan;                   // the next look asked for by events
    QTimer m_look;                   // the next look for files still being written
    QTimer m_retry;                  // the next try of what the store could not take
    std::chrono::steady_clock::time_point m_scanDue;     // when m_scan fires
    std::chrono::steady_clock::time_point m_nextAllowed; // the end of the gap after the last look
    std::optional<std::chrono::system_clock::time_point> m_nextLook;
    Inbox m_private;
    Inbox m_spool;
    bool m_watchesChanged = false;
    bool m_scanning = false;
    bool m_scanAgain = false;
    int m_scans = 0;
    QString m_reported; // the last problem with a folder or the store, said once
};
