#include "msg_Inbox.h"

#include "SambaConfig.h"
#include "msg_Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int RescanMs = 2000;

std::string Native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The nearest folder at or above path that exists.
QString ExistingFolderAbove(const QString &path)
{
    QString folder = QFileInfo(path).path();
    while (!QFileInfo(folder).isDir() && folder != QStringLiteral("/"))
        folder = QFileInfo(folder).path();
    return folder;
}

} // namespace

TInboxWatcher::TInboxWatcher(TMessageStore &store, TInboxPlaces places, QObject *parent)
    : QObject(parent), m_store(store), m_places(std::move(places))
{
    m_private.path = m_places.privateInbox;
    m_spool.path = m_places.spoolInbox;
    m_rescan.setSingleShot(true);
    m_rescan.setInterval(RescanMs);
    connect(&m_rescan, &QTimer::timeout, this, &TInboxWatcher::Scan);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        m_watchesChanged = true;
        Scan();
    });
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
    return places;
}

void TInboxWatcher::Start()
{
    m_watchesChanged = true;
    Scan();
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
    struct stat info
    {
    };
    // Only a folder of the user's own is an inbox: nobody else may put one in its place.
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    inbox.fd = fd;
    return true;
}

void TInboxWatcher::CloseInbox(Inbox &inbox)
{
    if (inbox.fd >= 0)
        ::close(inbox.fd);
    inbox.fd = -1;
}

void TInboxWatcher::Report(const QString &problem)
{
    if (problem == m_reported)
        return;
    m_reported = problem;
    if (!problem.isEmpty())
        Q_EMIT Failed(problem);
}

void TInboxWatcher::UpdateWatches()
{
    // The folders are opened afresh each time, so that one that was removed and made again is
    // the one read.
    QString problem;
    if (!MakePrivateFolder(m_private.path, &problem) || !OpenInbox(m_private)) {
        CloseInbox(m_private);
        Report(problem.isEmpty() ? m_private.path + QStringLiteral(": cannot be opened") : problem);
    } else if (!m_watcher.directories().contains(m_private.path)) {
        m_watcher.addPath(m_private.path);
    }

    // The inbox in the spool, or while it is missing the folder it will appear in.
    const bool present = OpenInbox(m_spool);
    const QString watch = present ? m_spool.path : ExistingFolderAbove(m_spool.path);
    if (!present && QFileInfo(m_spool.path).isDir())
        Report(m_spool.path + QStringLiteral(": not an inbox of yours; not read"));
    if (watch != m_spoolWatch || !m_watcher.directories().contains(watch)) {
        if (!m_spoolWatch.isEmpty() && m_spoolWatch != m_private.path)
            m_watcher.removePath(m_spoolWatch);
        m_spoolWatch = watch;
        if (!watch.isEmpty() && QFileInfo(watch).isDir())
            m_watcher.addPath(watch);
    }
}

void TInboxWatcher::Scan()
{
    if (m_scanning) {
        m_scanAgain = true;
        return;
    }
    m_scanning = true;
    do {
        m_scanAgain = false;
        if (std::exchange(m_watchesChanged, false))
            UpdateWatches();
        struct Item
        {
            Inbox *inbox;
            std::string name;
        };
        // Both inboxes together, in the order of the names: message names sort by arrival.
        std::vector<Item> items;
        for (Inbox *inbox : {&m_private, &m_spool}) {
            if (inbox->fd < 0)
                continue;
            std::set<std::string> present;
            for (std::string &name : InboxList(Native(inbox->path))) {
                present.insert(name);
                items.push_back({inbox, std::move(name)});
            }
            std::erase_if(inbox->stuck,
                          [&](const std::string &name) { return !present.count(name); });
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const Item &a, const Item &b) { return a.name < b.name; });

        std::vector<std::string> arrived;
        std::vector<const Item *> taken;
        bool pending = false;
        for (const Item &item : items) {
            const InboxEntry entry =
                InboxRead(item.inbox->fd, item.name, m_places.guestUid, m_places.localComputer);
            if (entry.kind == InboxEntry::Message) {
                // Its file goes when the store has it, held it already (a messenger that stopped
                // before it could remove the file), or refused it: beyond what its sender, another
                // user here, may leave (said once for all below).
                const TMessageStore::Outcome outcome = m_store.Put(entry.id, entry.message);
                if (outcome == TMessageStore::Added)
                    arrived.push_back(entry.id);
                if (outcome != TMessageStore::Failed) {
                    taken.push_back(&item);
                } else {
                    Report(m_store.ErrorString());
                    pending = true;
                }
            } else if (entry.kind == InboxEntry::Pending) {
                pending = true;
            } else if (!item.inbox->stuck.count(item.name)) {
                const QString path = item.inbox->path + u'/' + PrintableName(item.name);
                const int fd = item.inbox->fd;
                const char *name = item.name.c_str();
                if (::unlinkat(fd, name, 0) == 0 ||
                    (errno == EISDIR && ::unlinkat(fd, name, AT_REMOVEDIR) == 0)) {
                    Q_EMIT Ignored(path, QString::fromStdString(entry.problem) +
                                             QStringLiteral("; removed"));
                } else if (errno != ENOENT) { // a file that went away meanwhile is no concern
                    item.inbox->stuck.insert(item.name);
                    Q_EMIT Ignored(path, QString::fromStdString(entry.problem) +
                                             QStringLiteral("; cannot remove it: ") +
                                             QString::fromLocal8Bit(std::strerror(errno)));
                }
            }
        }
        for (const QString &notice : m_store.TakeNotices())
            Q_EMIT Dropped(notice);
        if (!arrived.empty())
            Q_EMIT Arrived(arrived);
        if (!taken.empty()) {
            if (m_store.Sync()) {
                for (const Item *item : taken)
                    ::unlinkat(item->inbox->fd, item->name.c_str(), 0);
            } else {
                Report(m_store.ErrorString());
                pending = true;
            }
        }
        if (pending)
            m_rescan.start();
        else
            m_rescan.stop();
    } while (m_scanAgain);
    m_scanning = false;
}
