#include "Messenger.h"

#include "VelumoIcon.h"
#include "lib_Session.h"
#include "lib_Wayland.h"
#include "lib_Windows.h"
#include "msg_Receiving.h"
#include "msg_Text.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScopeGuard>
#include <QTimer>
#include <cstdio>

const QString MessengerInstanceName = QStringLiteral("5B0E7A3C-92D4-4F61-8C2B-E6A41D7F3B90");

namespace {

// One line on stderr.
void Say(const QString &line)
{
    std::fprintf(stderr, "velumo-messenger: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

TMessenger::TMessenger(TMessageStore &store, TInboxPlaces places, QObject *parent)
    : QObject(parent), m_store(store), m_watcher(store, places), m_replyNames(places.localComputer),
      m_spoolInbox(places.spoolInbox), m_settingsFile(MessengerSettingsFile()),
      m_receiving(ReceivingOn(m_settingsFile))
{
    connect(&m_watcher, &TInboxWatcher::Arrived, this, &TMessenger::Arrived);
    connect(&m_notifier, &TNotifier::Opened, this, &TMessenger::OpenFromNotice);
    connect(&m_notifier, &TNotifier::ReplyRequested, this, &TMessenger::ReplyFromNotice);
    m_store.SetChangeObserver([this] { UpdateStatus(); });
    connect(&m_statusIcon, &TStatusIcon::Activated, this, &TMessenger::OpenFromStatusIcon);
    connect(m_statusIcon.actOpen, &QAction::triggered, this, &TMessenger::OpenFromStatusIcon);
    connect(m_statusIcon.actDoNotDisturb, &QAction::triggered, this, &TMessenger::SetDoNotDisturb);
    connect(m_statusIcon.actReceive, &QAction::triggered, this, &TMessenger::SetReceiving);
    // Quit ends the messenger as the session's end does, once the menu's event is answered.
    connect(m_statusIcon.actQuit, &QAction::triggered, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
}

TMessenger::~TMessenger()
{
    m_store.SetChangeObserver({});
}

void TMessenger::Start()
{
    m_started = true;
    m_statusIcon.Start();
    UpdateStatus();
    // Receiving on opens the spool inbox that receiving off closed.
    QString problem;
    if (!SetInboxOpen(m_spoolInbox, m_receiving, &problem))
        Say(problem);
    if (m_receiving)
        m_watcher.Start();
    // What came while no messenger ran, and what the user did not acknowledge last time.
    if (m_store.UnacknowledgedCount() > 0)
        Arrived();
    // The box is made when the first message comes, but the font it is drawn in is found and
    // loaded now, in the first idle moment: that is half the time from a message to its box,
    // and no more memory than any window that shows text needs.
    if (!m_box) {
        QTimer::singleShot(0, this, [] {
            QFont font(QStringLiteral("Tahoma"));
            font.setPointSize(8);
            QFontMetrics(font).height();
        });
    }
}

TfrmMessages *TMessenger::MakeBox()
{
    if (!m_box) {
        m_box = std::make_unique<TfrmMessages>(m_store);
        m_box->Create();
        m_box->OnShowing = [this](const std::string &id, const InboxMessage &message) {
            m_replyNames.Prepare(id, message);
        };
        // On Wayland Velumo comes forward only with a token for the user's click or key here,
        // asked for at once, while the click is the compositor's latest.
        m_box->OnReply = [this](const std::string &id, const InboxMessage &message) {
            ReplyTo(id, message, RequestActivationToken(m_box.get(), QStringLiteral("velumo")));
        };
        m_box->OnAllAcknowledged = [this] { m_notifier.Withdraw(); };
        m_box->OnFailed = &Say;
        // The box, above every window, would cover the list: it goes, and its message stays new.
        m_box->OnList = [this](int index) {
            m_box->hide();
            MakeList()->Open(index);
        };
    }
    return m_box.get();
}

void TMessenger::Arrived()
{
    if (m_doNotDisturb) {
        // Kept and counted; an open box only counts them too.
        m_heldBack = true;
        if (m_box && m_box->isVisible() && !m_box->isMinimized())
            m_box->MessagesArrived();
        return;
    }
    MakeBox()->MessagesArrived();
    // The notification follows once the box is on its way to the screen, and one notice covers
    // whatever came until then.
    if (!m_noticeQueued) {
        m_noticeQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_noticeQueued = false;
            PostNotice();
        });
    }
}

void TMessenger::PostNotice()
{
    const int unacknowledged = m_store.UnacknowledgedCount();
    if (unacknowledged == 0) {
        m_notifier.Withdraw();
        return;
    }
    int newest = m_store.Count() - 1;
    while (newest > 0 && m_store.IsAcknowledged(newest))
        --newest;
    InboxMessage message;
    m_store.Read(newest, message);
    const QString excerpt = IsolatedExcerpt(QString::fromStdString(message.text));
    TNotice notice;
    if (unacknowledged == 1) {
        notice.summary = tr("Message from %1", "the sender").arg(SenderText(message));
        notice.body = excerpt;
        notice.id = m_store.Id(newest);
        notice.canReply = CanReply(message);
    } else {
        // Only ever two or more: one message has a notice of its own.
        notice.summary = tr("%n new messages", nullptr, unacknowledged);
        notice.body = tr("The latest from %1: %2", "the sender, the start of the text")
                          .arg(SenderText(message), excerpt);
        notice.id = m_store.Id(m_store.NextUnacknowledged());
    }
    m_notifier.Post(notice);
}

TfrmMessageList *TMessenger::MakeList()
{
    if (!m_list) {
        m_list = std::make_unique<TfrmMessageList>(m_store);
        m_list->Create();
        m_list->OnOpen = [this](int index) { MakeBox()->OpenAt(index); };
        // As after the box's own Acknowledge All: the box and the notification go.
        m_list->OnAllAcknowledged = [this] {
            if (m_box)
                m_box->Acknowledged(m_box->Current());
            m_notifier.Withdraw();
        };
        m_list->OnDeleted = [this] {
            if (m_box)
                m_box->MessagesDeleted();
            if (m_store.UnacknowledgedCount() == 0)
                m_notifier.Withdraw();
        };
        m_list->OnFailed = &Say;
    }
    return m_list.get();
}

void TMessenger::OpenFromStatusIcon()
{
    // The messages, as the desktop's menu entry opens them.
    OpenList(InstanceRequest());
}

void TMessenger::SetDoNotDisturb(bool on)
{
    if (on == m_doNotDisturb)
        return;
    m_doNotDisturb = on;
    UpdateStatus();
    // What came meanwhile pops up now, as it would have: one box, one notification.
    if (!on && std::exchange(m_heldBack, false) && m_store.UnacknowledgedCount() > 0)
        Arrived();
}

void TMessenger::SetReceiving(bool on)
{
    if (on != m_receiving && !SaveReceiving(m_settingsFile, on))
        Say(m_settingsFile + QStringLiteral(": cannot be written; receive messages is ") +
            (on ? QStringLiteral("on") : QStringLiteral("off")) +
            QStringLiteral(" until the messenger ends"));
    const bool changed = on != m_receiving;
    m_receiving = on;
    UpdateStatus();
    if (!changed || !m_started)
        return;
    QString problem;
    if (!on) {
        // The door closes first; what came in before it closed is taken in.
        if (!SetInboxOpen(m_spoolInbox, false, &problem))
            Say(problem);
        m_watcher.Scan();
        m_watcher.Stop();
    } else {
        if (!SetInboxOpen(m_spoolInbox, true, &problem))
            Say(problem);
        m_watcher.Start();
    }
}

void TMessenger::UpdateStatus()
{
    if (std::exchange(m_statusQueued, true))
        return;
    QTimer::singleShot(0, this, [this] {
        m_statusQueued = false;
        m_statusIcon.Show({m_store.UnacknowledgedCount(), m_doNotDisturb, m_receiving});
    });
}

void TMessenger::OpenList(const InstanceRequest &request)
{
    TfrmMessageList *list = MakeList();
    list->Open();
    ComeForward(request, list);
}

void TMessenger::OpenFromNotice(const std::string &id, const QByteArray &activationToken)
{
    MakeBox()->OpenAt(m_store.IndexOf(m_store.Latest(id)), activationToken);
}

void TMessenger::ReplyFromNotice(const std::string &id, const QByteArray &activationToken)
{
    const int index = m_store.IndexOf(m_store.Latest(id));
    InboxMessage message;
    if (index < 0 || !m_store.Read(index, message))
        return;
    if (!CanReply(message))
        return;
    m_store.Acknowledge(index);
    if (m_box)
        m_box->Acknowledged(index);
    if (m_store.UnacknowledgedCount() == 0)
        m_notifier.Withdraw();
    ReplyTo(id, message, activationToken);
}

void TMessenger::ReplyTo(const std::string &id, const InboxMessage &message,
                         const QByteArray &activationToken)
{
    // The box goes on at once; Velumo comes when the sender's computer has said whether the
    // sender's name reaches the sender, which it has mostly done while the user read.
    m_replyNames.When(id, message, [this, activationToken](const ReplyTarget &target) {
        if (!target.name.isEmpty())
            m_replier.Reply(target.name, BoxFrame(), activationToken);
    });
}

QRect TMessenger::BoxFrame() const
{
    // On X11 the box knows its frame, and Velumo places itself beside it; where the box has gone
    // after the reply, it comes back, and Velumo stays clear of that place too. On native
    // Wayland no window knows or chooses its place: there Velumo, activated for the reply,
    // comes up above the box, whose staying on top the compositor does not keep.
    if (!m_box || !m_box->windowHandle() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    return m_box->frameGeometry();
}

int RunMessenger(const QByteArray &startupToken)
{
    QApplication::setApplicationName(QStringLiteral("velumo-messenger"));
    QGuiApplication::setDesktopFileName(QStringLiteral("velumo-messenger"));
    QApplication::setWindowIcon(VelumoIcon());
    SetApplicationTitle(TfrmMessages::tr("Velumo Messenger"));
    // The messenger runs for the whole session; closing the box only hides it.
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnTerminationSignals();

    std::unique_ptr<TMessenger> messenger;
    // --background, as the session and make run start it: a messenger that runs already is left
    // as it is.
    const bool background = QCoreApplication::arguments().contains(QStringLiteral("--background"));
    if (background && !ReceivingOn(MessengerSettingsFile())) {
        // Receive messages is off: the session's start ends at once. An inbox that the set-up
        // opened again meanwhile is closed again.
        QString problem;
        if (!SetInboxOpen(TInboxWatcher::UserPlaces().spoolInbox, false, &problem))
            Say(problem);
        return 0;
    }
    const auto release = qScopeGuard(&ReleaseSingleInstance);
    const TSingleInstance &guard =
        CheckSingleInstance(MessengerInstanceName, startupToken, !background);
    if (guard.Role() == InstanceRole::Second)
        return 0;
    // A later start (or the menu entry) opens the list, and turns receiving on: a start by hand
    // is the user's wish for messages. --quit ends the messenger. Requests are answered from the
    // event loop on, when the messenger is there.
    QObject::connect(&guard, &TSingleInstance::RequestReceived,
                     [&messenger](const InstanceRequest &request) {
                         if (request.verb == InstanceVerb::Quit)
                             return QCoreApplication::quit();
                         if (!messenger)
                             return;
                         messenger->SetReceiving(true);
                         messenger->OpenList(request);
                     });

    TMessageStore store(TMessageStore::DefaultPath());
    if (!store.Open()) {
        Say(store.ErrorString());
        return 1;
    }
    if (!store.Repairs().isEmpty())
        Say(store.Repairs());

    messenger = std::make_unique<TMessenger>(store, TInboxWatcher::UserPlaces());
    QObject::connect(&messenger->Watcher(), &TInboxWatcher::Ignored,
                     [](const QString &path, const QString &reason) {
                         Say(path + QStringLiteral(": ") + reason);
                     });
    QObject::connect(&messenger->Watcher(), &TInboxWatcher::Dropped, &Say);
    QObject::connect(&messenger->Watcher(), &TInboxWatcher::Failed, &Say);
    QObject::connect(&messenger->Replier(), &TReplier::Failed, &Say);
    // Started by hand (or from the menu) while none ran: receiving on, and the list, before any
    // box pops up over it. The start's own startup notification goes with the first window shown.
    if (!background) {
        messenger->SetReceiving(true);
        messenger->OpenList(InstanceRequest{});
    }
    messenger->Start();
    QApplication::exec();
    messenger.reset();
    return 0;
}

int QuitMessenger()
{
    if (TSingleInstance::Send(MessengerInstanceName, InstanceVerb::Quit, {}, 0))
        return 0;
    // None answered the request: none runs, or one runs on and did not end.
    if (TSingleInstance::Send(MessengerInstanceName, InstanceVerb::Running, {}, 0)) {
        Say(TMessenger::tr("the messenger that runs did not end within %n seconds", nullptr,
                           TSingleInstance::QuitMs / 1000));
        return 1;
    }
    Say(TMessenger::tr("no messenger of yours is running"));
    return 0;
}
