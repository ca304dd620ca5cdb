#include "msg_Inbox.h"

#include "SambaConfig.h"
#include "msg_Text.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using System = std::chrono::system_clock;

// How long a message the store could not take waits for the next try, and how often the inboxes
// are looked through where inotify cannot be had.
constexpr int RescanMs = 2000;
// The gap after a look: GapFactor times the processor time it took, within these bounds.
constexpr auto MinGap = 50ms;
constexpr auto MaxGap = 500ms;
constexpr int GapFactor = 4;
// What one look may take of the processor before it leaves the rest for the next.
constexpr auto ScanBudget = 100ms;
// How soon a change to a hidden file is looked at: it brings no message yet.
constexpr auto HiddenDelay = 500ms;
// The names an inbox remembers from its events between two looks; beyond that it looks at all.
constexpr size_t MaxChangedNames = 10000;

// What is watched in an inbox: files put there (made, renamed into it, or given other times or
// owners), and the folder itself going away. Files that go are of no concern: the watcher
// removes most of them itself.
constexpr uint32_t InboxEvents =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What is watched in the folder above an inbox: the name on the way to the inbox made, removed,
// renamed or given another owner, and the folder itself going away.
constexpr uint32_t AboveEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Whatever tells that a watch no longer watches the folder at its path.
constexpr uint32_t WatchGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

std::string Native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

struct Name
{
    std::string name;
    ino_t inode;
};

// The names in the open folder, in the order of names, "." and ".." left out; read through the
// descriptor, so that they are those of the folder held and not of whatever is at its path now.
std::vector<Name> ListNames(int folderFd)
{
    std::vector<Name> names;
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
            names.push_back({name, entry->d_ino});
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
              [](const Name &a, const Name &b) { return a.name < b.name; });
    return names;
}

// The processor time this thread has used.
Steady::duration ThreadTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

int MsUntil(Steady::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Steady::now());
    return int(std::clamp<long long>(left.count(), 0, 3600 * 1000));
}

} // namespace

TInboxWatcher::TInboxWatcher(TMessageStore &store, TInboxPlaces places, QObject *parent)
    : QObject(parent), m_store(store), m_places(std::move(places)), m_parts(m_places.dosCharset)
{
    m_private.path = m_places.privateInbox;
    m_private.isPrivate = true;
    m_spool.path = m_places.spoolInbox;
    for (QTimer *timer : {&m_scan, &m_look, &m_retry}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    m_retry.setInterval(RescanMs);
    connect(&m_scan, &QTimer::timeout, this, &TInboxWatcher::Scan);
    connect(&m_look, &QTimer::timeout, this, [this] { RequestScan(true); });
    connect(&m_retry, &QTimer::timeout, this, [this] { RequestScan(true); });
    m_reportWindow.setSingleShot(true);
    m_reportWindow.setInterval(60 * 1000);
    connect(&m_reportWindow, &QTimer::timeout, this, &TInboxWatcher::EndReportWindow);
    m_dropWindow.setSingleShot(true);
    m_dropWindow.setInterval(60 * 1000);
    connect(&m_dropWindow, &QTimer::timeout, this, [this] { ReportDropped(true); });
}

void TInboxWatcher::ReportDropped(bool now)
{
    // The store counts on until it is asked.
    if (!now && m_dropWindow.isActive())
        return;
    const QStringList notices = m_store.TakeNotices();
    for (const QString &notice : notices)
        Q_EMIT Dropped(notice);
    if (!notices.isEmpty())
        m_dropWindow.start();
}

void TInboxWatcher::ReportIgnored(const Inbox &inbox, const QString &path, const QString &reason)
{
    if (!m_reportWindow.isActive())
        m_reportWindow.start();
    if (m_reportedInWindow < LinesPerWindow) {
        ++m_reportedInWindow;
        Q_EMIT Ignored(path, reason);
    } else {
        ++m_untold[inbox.path];
    }
}

void TInboxWatcher::EndReportWindow()
{
    m_reportedInWindow = 0;
    for (const auto &[path, count] : std::exchange(m_untold, {})) {
        Q_EMIT Ignored(
            path, count == 1
                      ? QStringLiteral("1 more file that was no message; removed")
                      : QStringLiteral("%1 more files that were no messages; removed").arg(count));
    }
}

TInboxWatcher::~TInboxWatcher()
{
    m_events.reset();
    CloseInbox(m_private);
    CloseInbox(m_spool);
    if (m_inotify >= 0)
        ::close(m_inotify);
}

TInboxPlaces TInboxWatcher::UserPlaces()
{
    TInboxPlaces places;
    places.privateInbox = QFile::decodeName(InboxPrivateDir().c_str());
    const passwd *me = ::getpwuid(::geteuid());
    const std::string user = me ? me->pw_name : std::to_string(::geteuid());
    places.spoolInbox = QFile::decodeName(InboxUserDir(InboxSpoolDir(), user).c_str());
    const SambaConfig samba = ReadSambaConfig();
    if (const passwd *guest = ::getpwnam(samba.guestAccount.c_str()))
        places.guestUid = guest->pw_uid;
    places.localComputer = samba.netbiosName;
    places.dosCharset = samba.dosCharset;
    return places;
}

void TInboxWatcher::Start()
{
    if (m_inotify < 0) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify >= 0) {
            m_events = std::make_unique<QSocketNotifier>(m_inotify, QSocketNotifier::Read);
            connect(m_events.get(), &QSocketNotifier::activated, this, &TInboxWatcher::ReadEvents);
        } else {
            Report(QStringLiteral("cannot watch the inboxes (%1); looking every %2 s")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)))
                       .arg(RescanMs / 1000));
        }
    }
    m_watchesChanged = true;
    Scan();
}

void TInboxWatcher::Stop()
{
    for (QTimer *timer : {&m_scan, &m_look, &m_retry})
        timer->stop();
    m_events.reset();
    for (Inbox *inbox : {&m_private, &m_spool}) {
        CloseInbox(*inbox);
        inbox->aboveWatch = -1;
        inbox->known.clear();
        inbox->changed.clear();
        inbox->allChanged = false;
    }
    m_watches.clear();
    if (m_inotify >= 0)
        ::close(m_inotify);
    m_inotify = -1;
    m_nextLook.reset();
}

TInboxWatcher::Events TInboxWatcher::DrainEvents()
{
    Events events;
    if (m_inotify < 0)
        return events;
    // Events are read whole into a buffer aligned for them, as many as have come.
    alignas(inotify_event) char buffer[65536];
    for (;;) {
        const ssize_t length = ::read(m_inotify, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: anything may have happened.
                m_watchesChanged = events.now = true;
                m_private.allChanged = m_spool.allChanged = true;
                continue;
            }
            const char *name = event->len ? event->name : "";
            for (Inbox *inbox : {&m_private, &m_spool}) {
                if (event->wd == inbox->watch) {
                    if ((event->mask & WatchGone) || !*name) {
                        // The folder itself changed (its owner, its mode) or went away.
                        m_watchesChanged = events.now = true;
                    } else {
                        (name[0] == '.' ? events.hidden : events.now) = true;
                        if (inbox->changed.size() < MaxChangedNames)
                            inbox->changed.insert(name);
                        else
                            inbox->allChanged = true;
                    }
                }
                if (event->wd == inbox->aboveWatch &&
                    ((event->mask & WatchGone) || inbox->aboveName == name))
                    m_watchesChanged = events.now = true;
            }
        }
    }
    return events;
}

void TInboxWatcher::ReadEvents()
{
    const Events events = DrainEvents();
    if (events.now || events.hidden)
        RequestScan(events.now);
}

void TInboxWatcher::RequestScan(bool now)
{
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    const Steady::time_point due =
        now ? m_nextAllowed : std::max(m_nextAllowed, Steady::now() + HiddenDelay);
    if (!m_scan.isActive() || due < m_scanDue) {
        m_scanDue = due;
        m_scan.start(MsUntil(due));
    }
    // The look that is due reads whatever comes meanwhile: the events can wait in the kernel
    // until then, however many they are. Only while the look due is one for hidden files is a
    // message worth hearing of sooner.
    if (m_events && now)
        m_events->setEnabled(false);
}

std::optional<System::time_point> TInboxWatcher::NextLook() const
{
    return m_nextLook;
}

bool TInboxWatcher::Idle() const
{
    return !m_scanning && !m_scan.isActive() && !m_look.isActive() && !m_retry.isActive();
}

void TInboxWatcher::ScheduleLook()
{
    m_nextLook.reset();
    for (const Inbox *inbox : {&m_private, &m_spool}) {
        for (const auto &[name, known] : inbox->known) {
            if (!known.stuck && (!m_nextLook || known.staleAt < *m_nextLook))
                m_nextLook = known.staleAt;
        }
    }
    if (!m_nextLook) {
        m_look.stop();
        return;
    }
    // A moment after the file counts as left behind; never further than a file's time can be,
    // should the clock be set back meanwhile.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*m_nextLook - System::now());
    m_look.start(int(std::clamp<long long>(wait.count() + 20, 0,
                                           std::chrono::milliseconds(InboxStaleAge + 2s).count())));
}

bool TInboxWatcher::StillInPlace(const Inbox &inbox)
{
    struct stat info = {};
    return inbox.fd >= 0 &&
           ::fstatat(AT_FDCWD, Native(inbox.path).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode) && info.st_dev == inbox.device && info.st_ino == inbox.inode &&
           info.st_uid == ::geteuid();
}

bool TInboxWatcher::OpenInbox(Inbox &inbox)
{
    CloseInbox(inbox);
    if (inbox.path.isEmpty())
        return false;
    const int fd =
        ::open(Native(inbox.path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info = {};
    // Only a folder of the user's own is an inbox: nobody else may put one in its place.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    inbox.fd = fd;
    inbox.device = info.st_dev;
    inbox.inode = info.st_ino;
    if (m_inotify >= 0) {
        // The folder held, whatever is at its path by now.
        const std::string held = "/proc/self/fd/" + std::to_string(fd);
        inbox.watch = ::inotify_add_watch(m_inotify, held.c_str(), InboxEvents);
        if (inbox.watch < 0)
            inbox.watch = ::inotify_add_watch(m_inotify, Native(inbox.path).c_str(),
                                              InboxEvents | IN_DONT_FOLLOW);
        if (inbox.watch < 0) {
            Report(inbox.path + QStringLiteral(": cannot be watched: ") +
                   QString::fromLocal8Bit(std::strerror(errno)));
        }
    }
    return true;
}

void TInboxWatcher::CloseInbox(Inbox &inbox)
{
    if (inbox.fd >= 0)
        ::close(inbox.fd);
    inbox.fd = -1;
    inbox.device = 0;
    inbox.inode = 0;
    inbox.watch = -1;
}

void TInboxWatcher::Report(const QString &problem)
{
    if (problem == m_reported)
        return;
    m_reported = problem;
    if (!problem.isEmpty())
        Q_EMIT Failed(problem);
}

void TInboxWatcher::UpdateWatches(Inbox &inbox)
{
    if (inbox.path.isEmpty())
        return;
    QString problem;
    const bool made = !inbox.isPrivate || MakePrivateFolder(inbox.path, &problem);
    // A folder made again at the inbox's place is another folder: the one held is let go.
    if (inbox.fd >= 0 && (!made || !StillInPlace(inbox)))
        CloseInbox(inbox);
    if (!made)
        Report(problem);
    else if (inbox.fd < 0 && QFileInfo(inbox.path).isDir() && !OpenInbox(inbox)) {
        Report(inbox.path + (inbox.isPrivate
                                 ? QStringLiteral(": cannot be opened")
                                 : QStringLiteral(": not an inbox of yours; not read")));
    }

    // The folder it lies in, or the nearest one above that exists, watched for the name that
    // leads to the inbox.
    QString above = QFileInfo(inbox.path).path();
    QString name = QFileInfo(inbox.path).fileName();
    while (!QFileInfo(above).isDir() && above != QStringLiteral("/")) {
        name = QFileInfo(above).fileName();
        above = QFileInfo(above).path();
    }
    inbox.above = above;
    inbox.aboveName = QFile::encodeName(name);
    inbox.aboveWatch =
        m_inotify < 0 ? -1 : ::inotify_add_watch(m_inotify, Native(above).c_str(), AboveEvents);
}

void TInboxWatcher::UpdateWatches()
{
    UpdateWatches(m_private);
    UpdateWatches(m_spool);
    // The watches no longer needed go; one folder may serve both inboxes.
    std::set<int> used;
    for (const Inbox *inbox : {&m_private, &m_spool}) {
        for (const int watch : {inbox->watch, inbox->aboveWatch}) {
            if (watch >= 0)
                used.insert(watch);
        }
    }
    for (const int watch : m_watches) {
        if (!used.count(watch))
            ::inotify_rm_watch(m_inotify, watch);
    }
    m_watches = std::move(used);
}

TMessageStore::Outcome TInboxWatcher::Take(const InboxEntry &entry,
                                           std::vector<std::string> &arrived)
{
    const std::string &id = entry.id;
    const InboxMessage &message = entry.message;
    // Only what came from the network can be a part.
    if (!message.address.empty() && !m_store.Contains(id)) {
        const int place = m_store.PlaceOf(id);
        InboxMessage earlier;
        if (place > 0 && m_store.Read(place - 1, earlier) &&
            m_parts.Continues(m_store.Id(place - 1), earlier, id, message))
            return Join(place - 1, earlier, id, TMessageParts::Joined(earlier, message), arrived,
                        id);
        InboxMessage later;
        if (place < m_store.Count() && m_store.Read(place, later)) {
            const std::string laterId = m_store.Id(place);
            if (TMessageParts::Holds(laterId, later, id, message))
                return TMessageStore::Held;
            // A part read after one or more that came after it.
            if (const std::optional<InboxMessage> whole =
                    m_parts.FittedInto(laterId, later, id, message)) {
                const TMessageStore::Outcome outcome =
                    Join(place, later, TMessageParts::JoinedId(id, laterId), *whole, arrived, id);
                if (outcome != TMessageStore::Held)
                    return outcome;
            }
        }
    }
    const TMessageStore::Outcome outcome = m_store.Put(id, message);
    if (outcome == TMessageStore::Added)
        arrived.push_back(id);
    return outcome;
}

TMessageStore::Outcome TInboxWatcher::Join(int index, const InboxMessage &held,
                                           const std::string &id, const InboxMessage &whole,
                                           std::vector<std::string> &arrived,
                                           const std::string &partId)
{
    const std::string replaced = m_store.Id(index);
    const TMessageStore::Outcome outcome = m_store.Replace(index, id, whole);
    if (outcome == TMessageStore::Added) {
        m_parts.Remember(id, replaced, held, partId);
        std::erase(arrived, replaced);
        arrived.push_back(id);
    }
    return outcome;
}

void TInboxWatcher::Scan()
{
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    m_scan.stop();
    ++m_scans;
    const Steady::duration began = ThreadTime();
    // What came up to now is read in this look.
    DrainEvents();
    // A folder made again in an inbox's place, also when the events about it were lost.
    if (std::exchange(m_watchesChanged, false) || (m_private.fd >= 0 && !StillInPlace(m_private)) ||
        (m_spool.fd >= 0 && !StillInPlace(m_spool)))
        UpdateWatches();
    struct Item
    {
        Inbox *inbox;
        std::string name;
        ino_t inode;
        bool trusted = true; // of root, the guest account or the user: before those of others
    };
    // Both inboxes together, in the order of the names: message names sort by arrival.
    std::vector<Item> items;
    const auto now = System::now();
    for (Inbox *inbox : {&m_private, &m_spool}) {
        if (inbox->fd < 0) {
            inbox->known.clear();
            continue;
        }
        std::map<std::string, Known> known;
        for (Name &entry : ListNames(inbox->fd)) {
            // What is known of a file stays as long as the file is there and no event told of
            // a change; it is not read again before it can have become something else.
            const auto it = inbox->known.find(entry.name);
            if (it != inbox->known.end() && it->second.inode == entry.inode && !inbox->allChanged &&
                !inbox->changed.count(entry.name)) {
                known.insert(*it);
                if (it->second.stuck || it->second.staleAt > now)
                    continue;
            }
            items.push_back({inbox, std::move(entry.name), entry.inode});
        }
        inbox->known = std::move(known);
        inbox->changed.clear();
        inbox->allChanged = false;
    }
    // What other local users put into the spool inbox waits behind the messages of the network
    // and the user's own, however much of it there is. Nobody else can write to the private one.
    for (Item &item : items) {
        struct stat info = {};
        if (item.inbox == &m_spool &&
            ::fstatat(m_spool.fd, item.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            item.trusted =
                info.st_uid == 0 || info.st_uid == m_places.guestUid || info.st_uid == ::geteuid();
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.trusted != b.trusted ? a.trusted : a.name < b.name;
    });

    std::vector<std::string> arrived;
    std::vector<const Item *> taken;
    bool retry = false;
    bool more = false;
    // The messages taken so far made durable, their files removed.
    const auto settle = [&] {
        if (!arrived.empty()) {
            std::sort(arrived.begin(), arrived.end());
            Q_EMIT Arrived(arrived);
        }
        if (!taken.empty()) {
            if (m_store.Sync()) {
                for (const Item *item : taken)
                    ::unlinkat(item->inbox->fd, item->name.c_str(), 0);
            } else {
                Report(m_store.ErrorString());
                retry = true;
            }
        }
        arrived.clear();
        taken.clear();
    };
    for (const Item &item : items) {
        if (ThreadTime() - began > ScanBudget) {
            more = true; // the rest after the gap
            break;
        }
        if (!item.trusted && &item != &items.front() && (&item - 1)->trusted)
            settle(); // the trusted ones first, whatever follows
        Inbox &inbox = *item.inbox;
        const InboxEntry entry =
            InboxRead(inbox.fd, item.name, m_places.guestUid, m_places.localComputer);
        inbox.known.erase(item.name);
        if (entry.kind == InboxEntry::Message) {
            // Its file goes when the store has it, held it already (a messenger that stopped
            // before it could remove the file), or refused it: beyond what its sender, another
            // user here, may leave (said once for all below).
            const TMessageStore::Outcome outcome = Take(entry, arrived);
            if (outcome != TMessageStore::Failed) {
                taken.push_back(&item);
            } else {
                Report(m_store.ErrorString());
                retry = true;
            }
        } else if (entry.kind == InboxEntry::Pending) {
            inbox.known[item.name] = {item.inode, entry.staleAt, false};
        } else {
            const QString path = inbox.path + u'/' + PrintableName(item.name);
            const char *name = item.name.c_str();
            if (::unlinkat(inbox.fd, name, 0) == 0 ||
                (errno == EISDIR && ::unlinkat(inbox.fd, name, AT_REMOVEDIR) == 0)) {
                ReportIgnored(inbox, path,
                              QString::fromStdString(entry.problem) + QStringLiteral("; removed"));
            } else if (errno != ENOENT) { // a file that went away meanwhile is no concern
                inbox.known[item.name] = {item.inode, {}, true};
                Q_EMIT Ignored(path, QString::fromStdString(entry.problem) +
                                         QStringLiteral("; cannot remove it: ") +
                                         QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
    }
    settle();
    // Once what has come is taken in: a look that ran out of time goes on after the gap.
    if (!more)
        ReportDropped(false);
    if (retry || m_inotify < 0)
        m_retry.start();
    else
        m_retry.stop();
    ScheduleLook();

    const auto cost = ThreadTime() - began;
    m_nextAllowed = Steady::now() + std::clamp<Steady::duration>(cost * GapFactor, MinGap, MaxGap);
    m_scanning = false;
    if (m_events)
        m_events->setEnabled(true);
    if (std::exchange(m_scanAgain, false) || more)
        RequestScan(true);
}
