#include "frm_Messages.h"

#include "lib_Dialogs.h"
#include "lib_Wayland.h"
#include "lib_Windows.h"
#include "msg_Text.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

namespace {

// Asks the window manager to change the window's EWMH _NET_WM_STATE: to add (1) or remove (0)
// the states named; nothing off X11.
void AskNetWmState(QWidget *window, uint32_t action, const char *first, const char *second)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || !window->windowHandle())
        return;
    const auto atom = [connection](const char *name) {
        if (!name)
            return xcb_atom_t(XCB_ATOM_NONE);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, false, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    };
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = xcb_window_t(window->winId());
    message.type = atom("_NET_WM_STATE");
    message.data.data32[0] = action;
    message.data.data32[1] = atom(first);
    message.data.data32[2] = atom(second);
    message.data.data32[3] = 1; // from an application
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, false, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
}

// Asks the window manager to keep the window above the others.
void AskStayOnTop(QWidget *window)
{
    AskNetWmState(window, 1, "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STAYS_ON_TOP");
}

// The box shows without taking the focus. A window manager that denies a new window the focus
// may mark it as demanding attention for that alone (mutter does, when it overlaps the window
// that has the focus, and GNOME Shell then posts its own "is ready" notice of it). The box is on
// top of everything already, and its notification says what came: it asks for none.
void AskNoAttention(QWidget *window)
{
    AskNetWmState(window, 0, "_NET_WM_STATE_DEMANDS_ATTENTION", nullptr);
}

// The box to a screen reader: an alert, which screen readers read out as it appears, with the
// message's header and text as its description. Qt's AT-SPI bridge passes on no alert events,
// so the role is what tells.
class TMessagesAccessible : public QAccessibleWidget
{
public:
    explicit TMessagesAccessible(QWidget *box) : QAccessibleWidget(box, QAccessible::AlertMessage)
    {
    }
};

QAccessibleInterface *MessagesAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TfrmMessages") && object && object->isWidgetType())
        return new TMessagesAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

TfrmMessages::TfrmMessages(TMessageStore &store) : m_store(store)
{
    static const bool accessible = [] {
        QAccessible::installFactory(&MessagesAccessible);
        return true;
    }();
    (void)accessible;
    setWindowTitle(tr("Velumo Messenger"));
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(500, 240);
    setMinimumSize(MinimumWidth, 170);

    // Whatever the network sends is shown as written: no markup, no links.
    lblHeader = new QLabel(this);
    lblHeader->setObjectName(QStringLiteral("lblHeader"));
    lblHeader->setTextFormat(Qt::PlainText);
    lblHeader->setWordWrap(true);
    lblHeader->setTextInteractionFlags(Qt::TextSelectableByMouse);

    memMessage = new QPlainTextEdit(this);
    memMessage->setObjectName(QStringLiteral("memMessage"));
    memMessage->setReadOnly(true);
    memMessage->setUndoRedoEnabled(false);
    memMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (!CanDrawControlPictures(memMessage->font()))
        m_symbols = ControlSymbols::Codes;

    btnPrevious = new QPushButton(tr("&Previous"), this);
    btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
    btnNext = new QPushButton(tr("&Next"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    lblCounter = new QLabel(this);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setTextFormat(Qt::PlainText);
    btnMore = new QPushButton(tr("&More"), this);
    btnMore->setObjectName(QStringLiteral("btnMore"));
    mnuMore = new QMenu(this);
    mnuMore->setObjectName(QStringLiteral("mnuMore"));
    actList = mnuMore->addAction(tr("All &Messages..."));
    actList->setObjectName(QStringLiteral("actList"));
    actList->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    actList->setShortcutContext(Qt::WindowShortcut);
    addAction(actList);
    mnuMore->addSeparator();
    actDelete = mnuMore->addAction(tr("&Delete Message"));
    actDelete->setObjectName(QStringLiteral("actDelete"));
    // The key works in the whole box, also while the menu is closed.
    actDelete->setShortcut(QKeySequence::Delete);
    actDelete->setShortcutContext(Qt::WindowShortcut);
    addAction(actDelete);
    mnuMore->addSeparator();
    actAcknowledgeAll = mnuMore->addAction(tr("&Acknowledge All"));
    actAcknowledgeAll->setObjectName(QStringLiteral("actAcknowledgeAll"));
    actDeleteAcknowledged = mnuMore->addAction(tr("Delete A&cknowledged Messages..."));
    actDeleteAcknowledged->setObjectName(QStringLiteral("actDeleteAcknowledged"));
    btnMore->setMenu(mnuMore);
    btnReply = new QPushButton(tr("&Reply"), this);
    btnReply->setObjectName(QStringLiteral("btnReply"));
    btnOK = new QPushButton(tr("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    for (QPushButton *button : {btnPrevious, btnNext, btnMore, btnReply, btnOK})
        button->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnPrevious);
    buttons->addWidget(btnNext);
    buttons->addSpacing(6);
    buttons->addWidget(lblCounter);
    buttons->addStretch(1);
    buttons->addWidget(btnMore);
    buttons->addWidget(btnReply);
    buttons->addWidget(btnOK);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->addWidget(lblHeader);
    form->addWidget(memMessage, 1);
    form->addLayout(buttons);
    setTabOrder(btnOK, btnReply);
    setTabOrder(btnReply, btnMore);
    setTabOrder(btnMore, btnPrevious);
    setTabOrder(btnPrevious, btnNext);
    setTabOrder(btnNext, memMessage);

    connect(btnPrevious, &QPushButton::clicked, this, &TfrmMessages::btnPreviousClick);
    connect(btnNext, &QPushButton::clicked, this, &TfrmMessages::btnNextClick);
    connect(btnReply, &QPushButton::clicked, this, &TfrmMessages::btnReplyClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmMessages::btnOKClick);
    connect(actList, &QAction::triggered, this, &TfrmMessages::actListClick);
    connect(actDelete, &QAction::triggered, this, &TfrmMessages::actDeleteClick);
    connect(actAcknowledgeAll, &QAction::triggered, this, &TfrmMessages::actAcknowledgeAllClick);
    connect(actDeleteAcknowledged, &QAction::triggered, this,
            &TfrmMessages::actDeleteAcknowledgedClick);
    connect(mnuMore, &QMenu::aboutToShow, this, &TfrmMessages::mnuMorePopup);
}

void TfrmMessages::ShowWithoutActivating(bool on)
{
    setAttribute(Qt::WA_ShowWithoutActivating, on);
    // The attribute reaches the native window only when that is made; a box that was first
    // shown activated would take the focus at every later pop-up. The native window reads this
    // property at each show.
    if (QWindow *window = windowHandle())
        window->setProperty("_q_showWithoutActivating", on);
}

void TfrmMessages::SetAcceptsFocus(bool on)
{
    Qt::WindowFlags flags = windowFlags();
    if (flags.testFlag(Qt::WindowDoesNotAcceptFocus) == !on)
        return;
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !on);
    // Told to the native window directly, which keeps it where it is (as SetStayOnTop does).
    overrideWindowFlags(flags);
    if (QWindow *window = windowHandle())
        window->setFlags(flags);
}

void TfrmMessages::GuardKeys(bool on)
{
    if (on && !CanShowWithoutActivating())
        m_keyGuard.start();
    else
        m_keyGuard.invalidate();
}

bool TfrmMessages::KeyGuarded(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress && m_keyGuard.isValid() && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        m_keyGuard.invalidate(); // the user turned to the box
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    const bool ours =
        watched == windowHandle() ||
        (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == this);
    if (!ours)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool guarding = m_keyGuard.isValid() && !m_keyGuard.hasExpired(KeyGuardMs);
    if (!guarding && !m_guardedKeys.contains(key->key()))
        return false;
    // A key held down from the guard on stays swallowed, its repeats too, until it is let go.
    if (type == QEvent::KeyPress && guarding)
        m_guardedKeys.insert(key->key());
    else if (type == QEvent::KeyRelease && !key->isAutoRepeat())
        m_guardedKeys.remove(key->key());
    // An accepted override keeps the key from every shortcut (Delete, the buttons' Alt keys).
    event->accept();
    return true;
}

bool TfrmMessages::eventFilter(QObject *watched, QEvent *event)
{
    if (KeyGuarded(watched, event))
        return true;
    if (event->type() == QEvent::Expose && watched == windowHandle() &&
        windowHandle()->isExposed()) {
        // Back on the screen after a restore: the user can click it and type again.
        if (std::exchange(m_acceptFocusWhenExposed, false))
            QTimer::singleShot(0, this, [this] { SetAcceptsFocus(true); });
        // Shown again right after it was closed, the box can reach the window manager while
        // that still forgets the window it had: with its state, and staying on top with it.
        // Asked once more now that it is managed, the window manager keeps it on top.
        if (std::exchange(m_askOnTopWhenExposed, false)) {
            AskStayOnTop(this);
            AskNoAttention(this);
            // The guard counts from the moment the box is on the screen.
            if (m_keyGuard.isValid())
                m_keyGuard.start();
        }
    }
    return TfrmDefaultForm::eventFilter(watched, event);
}

void TfrmMessages::FormShow(QObject *Sender)
{
    TfrmDefaultForm::FormShow(Sender);
    m_askOnTopWhenExposed = true;
}

QString TfrmMessages::CounterText(const QString &shown, const QString &count)
{
    //: Which of the received messages the box shows: "3 of 5"
    return tr("%1 of %2").arg(shown, count);
}

QString TfrmMessages::Counter(int index) const
{
    return CounterText(QString::number(index + 1), QString::number(m_store.Count()));
}

void TfrmMessages::ShowCounter(int index)
{
    lblCounter->setText(index >= 0 ? Counter(index) : QString());
    // Room for the widest count of as many messages as there are, so that the buttons stay where
    // they are while the user goes through them, and a box wide enough for it all.
    const QString count = QString::number(m_store.Count());
    const QString widest = CounterText(QString(count.size(), u'0'), count);
    const int room = std::max(lblCounter->fontMetrics().horizontalAdvance(widest),
                              lblCounter->sizeHint().width());
    if (room == m_counterRoom)
        return;
    m_counterRoom = room;
    lblCounter->setMinimumWidth(room);
    layout()->activate();
    const int width = std::max(MinimumWidth, layout()->minimumSize().width());
    setMinimumWidth(width);
    if (this->width() < width)
        resize(width, height());
}

int TfrmMessages::Current() const
{
    return m_current.empty() ? -1 : m_store.IndexOf(m_store.Latest(m_current));
}

void TfrmMessages::ShowMessage(int index)
{
    InboxMessage message;
    const bool exists = index >= 0 && index < m_store.Count();
    const bool read = exists && m_store.Read(index, message);
    m_current = exists ? m_store.Id(index) : std::string();
    m_message = read ? message : InboxMessage();
    if (read) {
        lblHeader->setText(MessageHeader(message));
        memMessage->setPlainText(VisibleText(QString::fromStdString(message.text), m_symbols));
        setAccessibleDescription(lblHeader->text() + u'\n' + memMessage->toPlainText());
    } else {
        lblHeader->setText(exists ? tr("This message cannot be read.")
                                  : tr("No messages have come yet."));
        memMessage->clear();
        setAccessibleDescription(lblHeader->text());
    }
    memMessage->verticalScrollBar()->setValue(0);
    ShowCounter(exists ? index : -1);
    btnPrevious->setEnabled(exists && index > 0);
    btnNext->setEnabled(exists && index + 1 < m_store.Count());
    btnReply->setEnabled(read && CanReply(message));
    if (read && CanReply(message) && OnShowing)
        OnShowing(m_current, message);
    actDelete->setEnabled(exists);
    if (QWidget *focus = focusWidget(); !focus || !focus->isEnabled())
        btnOK->setFocus();
}

void TfrmMessages::MessagesArrived()
{
    if (isVisible()) {
        // The counter grows; what the user is reading stays, unless a full store deleted it to
        // make room.
        const int current = Current();
        if (current >= 0 && m_store.Id(current) != m_current) {
            // The rest of the message shown has come: the whole of it, in its place.
            ShowMessage(current);
        } else if (current >= 0) {
            ShowCounter(current);
            btnNext->setEnabled(current + 1 < m_store.Count());
        } else {
            const int next = m_store.NextUnacknowledged();
            ShowMessage(next >= 0 ? next : m_store.Count() - 1);
        }
        if (isMinimized()) {
            // Restored in place. The window manager focuses a window it restores, so the box
            // takes no focus until it is on the screen again.
            SetAcceptsFocus(false);
            m_acceptFocusWhenExposed = true;
            GuardKeys(true);
            setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
        }
        return;
    }
    const int oldest = m_store.NextUnacknowledged();
    if (oldest < 0)
        return;
    ShowMessage(oldest);
    btnOK->setFocus();
    ShowWithoutActivating(true);
    GuardKeys(true);
    show();
    raise();
}

void TfrmMessages::OpenAt(int index, const QByteArray &activationToken)
{
    ShowMessage(index >= 0 ? index : m_store.Count() - 1);
    btnOK->setFocus();
    ShowWithoutActivating(false);
    GuardKeys(false);
    if (!BringForward(this, activationToken))
        RestoreAndActivate(this);
}

void TfrmMessages::Acknowledged(int index)
{
    if (isVisible() && index == Current())
        GoOn();
}

void TfrmMessages::GoOn()
{
    GoOnAfter(Current());
}

void TfrmMessages::GoOnAfter(int index)
{
    int next = m_store.NextUnacknowledged(index);
    if (next < 0)
        next = m_store.NextUnacknowledged();
    if (next >= 0)
        ShowMessage(next);
    else
        hide();
    if (m_store.UnacknowledgedCount() == 0 && OnAllAcknowledged)
        OnAllAcknowledged();
}

void TfrmMessages::btnPreviousClick()
{
    ShowMessage(std::max(0, Current() - 1));
}

void TfrmMessages::btnNextClick()
{
    ShowMessage(std::min(m_store.Count() - 1, Current() + 1));
}

void TfrmMessages::btnOKClick()
{
    m_store.Acknowledge(Current());
    GoOn();
}

void TfrmMessages::mnuMorePopup()
{
    actDelete->setEnabled(Current() >= 0);
    actAcknowledgeAll->setEnabled(m_store.UnacknowledgedCount() > 0);
    actDeleteAcknowledged->setEnabled(m_store.AcknowledgedCount() > 0);
}

void TfrmMessages::Failed()
{
    if (OnFailed)
        OnFailed(m_store.ErrorString());
}

void TfrmMessages::actListClick()
{
    if (OnList)
        OnList(Current());
}

void TfrmMessages::actDeleteClick()
{
    const int current = Current();
    if (current < 0)
        return;
    const bool unacknowledged = !m_store.IsAcknowledged(current);
    if (!m_store.Delete(current)) {
        Failed();
        return;
    }
    if (unacknowledged) {
        // A new message deleted is done with, as after OK: on to the next new one, which now
        // stands where it stood.
        GoOnAfter(current - 1);
    } else if (m_store.Count() > 0) {
        // The one that took its place, else the one before it.
        ShowMessage(std::min(current, m_store.Count() - 1));
    } else {
        hide();
    }
}

void TfrmMessages::actAcknowledgeAllClick()
{
    if (!m_store.AcknowledgeAll()) {
        Failed();
        return;
    }
    // As after the last OK.
    hide();
    if (OnAllAcknowledged)
        OnAllAcknowledged();
}

void TfrmMessages::actDeleteAcknowledgedClick()
{
    const int acknowledged = m_store.AcknowledgedCount();
    if (acknowledged == 0 || !AskDeleteAcknowledged(acknowledged, windowTitle()))
        return;
    const std::string shown = m_current;
    if (m_store.DeleteAcknowledged() < 0) {
        Failed();
        return;
    }
    // The message shown stays when it was new; else the oldest new one, or the box closes.
    int index = m_store.IndexOf(shown);
    if (index < 0)
        index = m_store.NextUnacknowledged();
    if (index >= 0)
        ShowMessage(index);
    else
        hide();
}

bool TfrmMessages::AskDeleteAcknowledged(int acknowledged, const QString &caption)
{
    //: %1 is how many
    return MsgBox(tr("Delete the acknowledged messages, %1 in all? They cannot be brought back.")
                      .arg(QLocale().toString(acknowledged)),
                  caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST) == IDYES;
}

void TfrmMessages::MessagesDeleted()
{
    if (!isVisible())
        return;
    const int current = Current();
    if (current < 0) {
        GoOnAfter(-1);
        return;
    }
    ShowCounter(current);
    btnPrevious->setEnabled(current > 0);
    btnNext->setEnabled(current + 1 < m_store.Count());
}

void TfrmMessages::btnReplyClick()
{
    if (!btnReply->isEnabled())
        return;
    const std::string id = m_current;
    const InboxMessage message = m_message;
    m_store.Acknowledge(Current());
    // Handed on while the box is still on the screen, whose surface the desktop's permission for
    // Velumo to come forward is asked for on Wayland; then the box goes on.
    if (OnReply)
        OnReply(id, message);
    GoOn();
}

void TfrmMessages::FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift)
{
    TfrmDefaultForm::FormKeyDown(Sender, Key, Shift);
    if (Key == VK_ESCAPE) {
        Key = 0;
        btnOKClick();
    } else if (Key == VK_RETURN) {
        // Enter presses the button that has the focus, and OK from anywhere else.
        Key = 0;
        auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (button && button->window() == this && button->isEnabled())
            button->click();
        else
            btnOKClick();
    }
}

void TfrmMessages::closeEvent(QCloseEvent *event)
{
    // The close box is OK. A close that does not come from the user (the session ending) closes.
    if (event->spontaneous()) {
        event->ignore();
        btnOKClick();
        return;
    }
    TfrmDefaultForm::closeEvent(event);
}
