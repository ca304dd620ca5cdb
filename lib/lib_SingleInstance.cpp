// One copy of Velumo per user.
//
// The rendezvous lives in the user's runtime directory, which must be the user's own and closed
// to everybody else (mode 0700):
// - <name>.lock is never deleted. The first copy holds a kernel lock (flock) on it for as long
//   as it runs; the kernel drops the lock however the process ends, so a crash never leaves a
//   stale guard, and taking it is atomic however many copies start at once.
// - <name>.socket is where the first copy listens. A copy that finds the lock taken connects
//   there, sends one line "ACTIVATE <server time> <startup id>" and waits for "OK"; the first
//   copy answers only peers of its own user id, then brings its window forward. Other programs
//   of the user send other requests the same way: "COMPOSE <server time> <startup id> <name>
//   [<frame>]", the name in hexadecimal UTF-8, asks Velumo to come forward ready to write to
//   that name; the frame, x,y,width,height in decimal, is a window on the screen that Velumo's
//   is not to cover (the messenger's box, whose Reply asks). A copy older than the frame hangs
//   up on a line that has one, and is asked again without it. A later copy that only wants to
//   know whether one runs sends "RUNNING <server time> <id>". "QUIT <server time> <id>" asks the
//   first copy to end: it answers "OK" and keeps the connection open until it ends, so that the
//   one that asked sees the end of the connection when the copy is gone.
//
// The socket stays a file in that private directory, on purpose: the directory's mode is what
// keeps other users from even reaching it, and a file socket is found from every network
// namespace of the machine. An abstract socket would need neither the file nor a short path, but
// anybody may connect to it or take its name first. Two things a file socket must be kept from:
// - A socket address holds at most 107 bytes of path. When the directory's path is longer, both
//   sides go through /proc/self/fd/<descriptor of the directory>/<name>.socket instead, which
//   is short and leads to the same file in the same directory: nothing is opened up.
// - The file can be removed while the first copy runs (a cleaner of old files, a user's rm).
//   The first copy watches the directory and listens anew as soon as its socket is gone or
//   replaced; a later copy retries its connection meanwhile, as for a copy still starting.
#include "lib_SingleInstance.h"

#include "lib_Wayland.h"
#include "lib_Windows.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr int ConnectMs = 5000; // the first copy may still be starting
constexpr int AnswerMs = 5000;
constexpr qint64 MaxRequest = 4096;

// The user's runtime directory, held open, when it is a directory of the user's own that nobody
// else can enter.
class RuntimeDir
{
public:
    RuntimeDir()
    {
        m_path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (m_path.isEmpty())
            return;
        m_fd = ::open(QFile::encodeName(m_path).constData(),
                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info = {};
        if (m_fd >= 0 && (::fstat(m_fd, &info) != 0 || !S_ISDIR(info.st_mode) ||
                          info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RuntimeDir()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RuntimeDir(const RuntimeDir &) = delete;
    RuntimeDir &operator=(const RuntimeDir &) = delete;

    bool isPrivate() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    QString path() const { return m_path; }

    // A path to the file of that name in the directory that fits a socket address, valid for as
    // long as this object lives.
    QString socketPath(const QString &file) const
    {
        const QString full = m_path + u'/' + file;
        if (size_t(QFile::encodeName(full).size()) < sizeof(sockaddr_un::sun_path))
            return full;
        return QStringLiteral("/proc/self/fd/%1/").arg(m_fd) + file;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// --- X11: activation with the timestamp of the start that asked for it -----------------------

xcb_connection_t *x11Connection()
{
    const auto *x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

xcb_window_t rootOf(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The X server's current time, read on a connection of its own: a property change on a window
// of that connection comes back stamped with it. 0 when there is no X server.
quint32 x11ServerTime()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    quint32 time = 0;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, rootOf(connection), 0, 0, 1, 1,
                          0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, 0, nullptr);
        xcb_flush(connection);
        while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
            const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (property)
                time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
            free(event);
            if (property)
                break;
        }
    }
    xcb_disconnect(connection);
    return time;
}

void sendToRoot(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t type,
                const uint8_t *data, int format)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = uint8_t(format);
    message.window = window;
    message.type = type;
    memcpy(message.data.data8, data, 20);
    xcb_send_event(connection, false, rootOf(connection),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                       XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char *>(&message));
}

// Asks the window manager to activate the window on behalf of the start stamped time, and ends
// that start's startup notification (the launcher's busy cursor).
void x11Activate(QWidget *window, quint32 time, const QByteArray &startupId)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || !window->windowHandle())
        return;
    const auto id = xcb_window_t(window->winId());
    if (time != 0) {
        uint32_t data[5] = {1 /* from an application */, time, XCB_WINDOW_NONE, 0, 0};
        sendToRoot(connection, id, atom(connection, "_NET_ACTIVE_WINDOW"),
                   reinterpret_cast<const uint8_t *>(data), 32);
    }
    if (!startupId.isEmpty()) {
        QByteArray text = "remove: ID=\"" + startupId + "\"";
        text.append('\0');
        const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
        const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
        for (qsizetype at = 0; at < text.size(); at += 20) {
            uint8_t chunk[20] = {};
            memcpy(chunk, text.constData() + at, size_t(std::min<qsizetype>(20, text.size() - at)));
            sendToRoot(connection, id, at == 0 ? begin : more, chunk, 8);
        }
    }
    xcb_flush(connection);
}

// The time of a startup-notification id, which ends in _TIME<timestamp>.
quint32 timeOfStartupId(const QByteArray &startupId)
{
    const qsizetype at = startupId.lastIndexOf("_TIME");
    bool ok = false;
    const quint32 time = at >= 0 ? startupId.mid(at + 5).toUInt(&ok) : 0;
    return ok ? time : 0;
}

// --- Sockets -----------------------------------------------------------------------------------

// The address of a socket file at path, which fits (RuntimeDir::socketPath sees to that).
bool socketAddress(const QString &path, sockaddr_un &address)
{
    const QByteArray file = QFile::encodeName(path);
    address = {};
    address.sun_family = AF_UNIX;
    if (size_t(file.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
    return true;
}

// --- Requests --------------------------------------------------------------------------------

// Each request as a word on the wire, whether its line carries an argument, and whether a frame
// may follow it.
struct VerbWord
{
    InstanceVerb verb;
    const char *word;
    bool argument;
    bool frame;
};

constexpr std::array<VerbWord, 4> VerbWords = {{
    {InstanceVerb::Activate, "ACTIVATE", false, false},
    {InstanceVerb::Running, "RUNNING", false, false},
    {InstanceVerb::Compose, "COMPOSE", true, true},
    {InstanceVerb::Quit, "QUIT", false, false},
}};

const VerbWord &wordOf(InstanceVerb verb)
{
    return *std::find_if(VerbWords.begin(), VerbWords.end(),
                         [verb](const VerbWord &word) { return word.verb == verb; });
}

// The request a line's words make, when they make one: a known verb, and the argument after the
// time and the startup id where the verb takes one, and maybe a frame after that.
std::optional<InstanceVerb> verbOf(const QList<QByteArray> &words)
{
    for (const VerbWord &word : VerbWords) {
        if (words.value(0) == word.word &&
            (!word.argument || words.size() == 4 || (word.frame && words.size() == 5)))
            return word.verb;
    }
    return std::nullopt;
}

// A frame as its word on the wire: x,y,width,height.
QByteArray frameWord(const QRect &frame)
{
    return QByteArray::number(frame.x()) + ',' + QByteArray::number(frame.y()) + ',' +
           QByteArray::number(frame.width()) + ',' + QByteArray::number(frame.height());
}

// The frame a word gives; null when it is none, or of a size no screen has.
QRect frameOf(const QByteArray &word)
{
    constexpr int Bound = 1 << 20;
    const QList<QByteArray> numbers = word.split(',');
    if (numbers.size() != 4)
        return {};
    std::array<int, 4> values = {};
    for (size_t i = 0; i < values.size(); ++i) {
        bool ok = false;
        values[i] = numbers[qsizetype(i)].toInt(&ok);
        if (!ok || values[i] < -Bound || values[i] > Bound)
            return {};
    }
    if (values[2] <= 0 || values[3] <= 0)
        return {};
    return QRect(values[0], values[1], values[2], values[3]);
}

// --- The first copy's conversations ---------------------------------------------------------

bool sameUser(int fd)
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == ::geteuid();
}

// The first copy's side of one conversation: it reads the request line, answers "OK" to a
// request it knows, hangs up, and only then acts on it. It outlives a socket that listens anew.
class Peer : public QObject
{
public:
    Peer(int fd, TSingleInstance *owner)
        : m_fd(fd), m_notifier(fd, QSocketNotifier::Read), m_owner(owner)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Peer::read);
    }
    ~Peer() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

private:
    void read()
    {
        char chunk[512];
        for (;;) {
            const ssize_t got = ::read(m_fd, chunk, sizeof chunk);
            if (got > 0) {
                m_received.append(chunk, got);
                if (m_received.contains('\n'))
                    return answer();
                if (m_received.size() > MaxRequest)
                    return hangUp();
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;      // more to come
            return hangUp(); // the end, before a whole line
        }
    }

    void answer()
    {
        const QList<QByteArray> words =
            m_received.first(m_received.indexOf('\n')).trimmed().split(' ');
        const std::optional<InstanceVerb> verb = verbOf(words);
        if (verb) // three bytes always fit a fresh socket's buffer
            (void)::send(m_fd, "OK\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Left open on purpose: the one that asked this copy to end learns of its end when the
        // kernel closes this end of the connection, with the process.
        if (verb == InstanceVerb::Quit)
            m_fd = -1;
        hangUp();
        if (!verb || *verb == InstanceVerb::Running)
            return; // the answer was all a running check asked for
        InstanceRequest request;
        request.verb = *verb;
        request.time = words.value(1).toUInt();
        request.startupId = words.value(2);
        request.argument = QString::fromUtf8(QByteArray::fromHex(words.value(3)));
        if (request.verb == InstanceVerb::Compose)
            request.keepClearOf = frameOf(words.value(4));
        if (m_owner)
            Q_EMIT m_owner->RequestReceived(request);
    }

    void hangUp()
    {
        m_notifier.setEnabled(false);
        deleteLater();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QByteArray m_received;
    QPointer<TSingleInstance> m_owner;
};

// --- A later copy ------------------------------------------------------------------------------

// Connects to the socket at path, trying again while the first copy is not listening yet, until
// the deadline. The socket, or -1.
int connectBy(const QString &path, const QDeadlineTimer &deadline)
{
    sockaddr_un address;
    if (!socketAddress(path, address))
        return -1;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // A first copy too busy to accept holds a connection up no longer than the deadline.
        const qint64 leftMs = std::max<qint64>(1, deadline.remainingTime());
        const timeval limit{time_t(leftMs / 1000), suseconds_t(leftMs % 1000 * 1000)};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        int result;
        do {
            result = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } while (result != 0 && errno == EINTR);
        if (result == 0)
            return fd;
        ::close(fd);
        if (deadline.hasExpired() || (errno != ENOENT && errno != ECONNREFUSED))
            return -1;
        ::usleep(20000); // the first copy has the lock but is not listening yet
    }
}

// How a request went: accepted, refused by a copy that hung up without a word (one that does
// not know the request as sent), or not answered at all.
enum class Outcome { Accepted, HungUp, Failed };

// Sends one request line to the first copy listening at socketPath and waits for its answer.
// connectMs bounds the wait for a copy that holds the lock but does not listen yet.
Outcome request(const QString &socketPath, InstanceVerb verb, const QByteArray &startupToken,
                const QString &argument, const QRect &frame, int connectMs)
{
    const int fd = connectBy(socketPath, QDeadlineTimer(connectMs));
    if (fd < 0)
        return Outcome::Failed;
    QByteArray token = startupToken;
    token.replace(' ', "").replace('\n', "");
    const VerbWord &word = wordOf(verb);
    QByteArray line =
        QByteArray(word.word) + ' ' + QByteArray::number(x11ServerTime()) + ' ' + token;
    if (word.argument)
        line += ' ' + argument.toUtf8().toHex();
    if (word.frame && !frame.isNull())
        line += ' ' + frameWord(frame);
    line += '\n';
    QDeadlineTimer deadline(AnswerMs);
    bool sent = true;
    for (qsizetype at = 0; sent && at < line.size();) {
        const ssize_t put =
            ::send(fd, line.constData() + at, size_t(line.size() - at), MSG_NOSIGNAL);
        if (put > 0)
            at += put;
        else
            sent = put < 0 && errno == EINTR;
    }
    // The answer; for Quit, the end of the connection after it too, when the copy has ended.
    const bool toTheEnd = verb == InstanceVerb::Quit;
    QByteArray answer;
    bool answered = false;
    bool ended = false;
    bool hungUp = false;
    while (sent && (toTheEnd || !answered) && !deadline.hasExpired()) {
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[64];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        hungUp = got == 0 && answer.isEmpty();
        ended = got == 0;
        if (got <= 0)
            break;
        answer.append(chunk, got);
        if (!answered && answer.contains('\n')) {
            answered = true;
            if (toTheEnd)
                deadline = QDeadlineTimer(TSingleInstance::QuitMs);
        }
    }
    ::close(fd);
    if (answer.startsWith("OK\n") && (!toTheEnd || ended))
        return Outcome::Accepted;
    return hungUp ? Outcome::HungUp : Outcome::Failed;
}

} // namespace

// --- The first copy ---------------------------------------------------------------------------

// The first copy's lock, and the socket it listens on beside it.
struct TSingleInstance::Guard
{
    explicit Guard(TSingleInstance *instance) : owner(instance) {}
    ~Guard()
    {
        watcher.reset();
        stopListening(true);
        dir.reset();
        if (lockFd >= 0)
            ::close(lockFd); // and with the descriptor goes the lock
    }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;

    void acceptPeers()
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // none waiting (EAGAIN), or none to be had now
            }
            if (!sameUser(fd)) {
                ::close(fd);
                continue;
            }
            new Peer(fd, owner);
        }
    }

    // Whether the socket file in the runtime directory is the one this copy bound.
    bool socketFileIsOurs() const
    {
        struct stat info = {};
        const QByteArray file = QFile::encodeName(socketFile);
        return ::fstatat(dir->fd(), file.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISSOCK(info.st_mode) && info.st_dev == socketDevice && info.st_ino == socketInode;
    }

    // Stops listening; removes the socket file too when asked and it is still this copy's own.
    void stopListening(bool removeFile)
    {
        listening.reset();
        if (listenFd >= 0) {
            if (removeFile && dir && socketFileIsOurs())
                ::unlinkat(dir->fd(), QFile::encodeName(socketFile).constData(), 0);
            ::close(listenFd);
            listenFd = -1;
        }
    }

    // Listens at the socket file, replacing whatever is there: the lock is this copy's, and so is
    // the socket's name. If this fails, later copies simply start as well.
    void listen()
    {
        stopListening(false); // its file is gone already, or is not its own any more
        const QByteArray file = QFile::encodeName(socketFile);
        ::unlinkat(dir->fd(), file.constData(), 0);
        sockaddr_un address;
        if (!socketAddress(dir->socketPath(socketFile), address))
            return;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        struct stat info = {};
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, SOMAXCONN) != 0 ||
            ::fstatat(dir->fd(), file.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            ::close(fd); // and no more tries: the guard is off for later copies
            return;
        }
        listenFd = fd;
        socketDevice = info.st_dev;
        socketInode = info.st_ino;
        listening = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(listening.get(), &QSocketNotifier::activated, listening.get(),
                         [this] { acceptPeers(); });
    }

    // Something changed in the runtime directory: listens anew when the socket file is no longer
    // the one this copy listens on.
    void checkSocketFile()
    {
        if (dir && listenFd >= 0 && !socketFileIsOurs())
            listen();
    }

    TSingleInstance *owner;
    int lockFd = -1;
    std::unique_ptr<RuntimeDir> dir; // open while this copy listens
    QString socketFile;              // the socket's name in it
    int listenFd = -1;               // the socket listening there, or -1
    std::unique_ptr<QSocketNotifier> listening;
    dev_t socketDevice = 0; // the socket file that listenFd is bound to
    ino_t socketInode = 0;
    std::unique_ptr<QFileSystemWatcher> watcher;
};

TSingleInstance::TSingleInstance(const QString &name, const QByteArray &startupToken, bool activate,
                                 QObject *parent)
    : QObject(parent)
{
    auto dir = std::make_unique<RuntimeDir>();
    if (!dir->isPrivate())
        return;
    const QByteArray lockFile = QFile::encodeName(name + QStringLiteral(".lock"));
    const int fd =
        ::openat(dir->fd(), lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    struct stat info = {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    const QString socketFile = name + QStringLiteral(".socket");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool taken = errno == EWOULDBLOCK;
        ::close(fd);
        if (taken && request(dir->socketPath(socketFile),
                             activate ? InstanceVerb::Activate : InstanceVerb::Running,
                             startupToken, {}, {}, ConnectMs) == Outcome::Accepted)
            m_role = InstanceRole::Second;
        return;
    }

    // This is the first copy. A socket file there is left over from a copy that crashed.
    m_role = InstanceRole::First;
    m_guard = std::make_unique<Guard>(this);
    Guard &guard = *m_guard;
    guard.lockFd = fd;
    guard.dir = std::move(dir);
    guard.socketFile = socketFile;
    guard.listen();
    guard.watcher = std::make_unique<QFileSystemWatcher>();
    connect(guard.watcher.get(), &QFileSystemWatcher::directoryChanged, guard.watcher.get(),
            [&guard] { guard.checkSocketFile(); });
    guard.watcher->addPath(guard.dir->path());
}

TSingleInstance::~TSingleInstance() = default;

void TSingleInstance::Release()
{
    m_guard.reset();
}

bool TSingleInstance::Send(const QString &name, InstanceVerb verb, const QString &argument,
                           int connectMs, const QRect &keepClearOf, const QByteArray &startupToken)
{
    const RuntimeDir dir;
    if (!dir.isPrivate())
        return false;
    const QString path = dir.socketPath(name + QStringLiteral(".socket"));
    const Outcome outcome = request(path, verb, startupToken, argument, keepClearOf, connectMs);
    // A copy from before the frame knows the request without it.
    if (outcome == Outcome::HungUp && !keepClearOf.isNull())
        return request(path, verb, startupToken, argument, {}, connectMs) == Outcome::Accepted;
    return outcome == Outcome::Accepted;
}

const QString SingleInstanceName = QStringLiteral("1CE459C9-FC17-4C2E-A63A-D0FBCD6FFC80");

namespace {
std::unique_ptr<TSingleInstance> g_programInstance;
} // namespace

TSingleInstance &CheckSingleInstance(const QString &name, const QByteArray &startupToken,
                                     bool activate)
{
    if (!g_programInstance || g_programInstance->Role() != InstanceRole::First)
        g_programInstance = std::make_unique<TSingleInstance>(name, startupToken, activate);
    return *g_programInstance;
}

void ReleaseSingleInstance()
{
    g_programInstance.reset();
}

void ComeForward(const InstanceRequest &request, QWidget *window)
{
    if (!window)
        window = ApplicationWindow();
    if (!window || !window->isVisible())
        return; // still starting: the window comes forward by itself when it is first shown
    if (BringForward(window, request.startupId))
        return;
    if (IsMinimized(window))
        RestoreAndActivate(window);
    SetForeground(window);
    x11Activate(window, std::max(request.time, timeOfStartupId(request.startupId)),
                request.startupId);
}
