#include "frm_Messages.h"

#include "lib_Windows.h"
#include "msg_Text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

TfrmMessages::TfrmMessages(TMessageStore &store) : m_store(store)
{
    setWindowTitle(QStringLiteral("Velumo Messenger"));
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    resize(460, 240);
    setMinimumSize(320, 170);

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

    btnPrevious = new QPushButton(QStringLiteral("&Previous"), this);
    btnPrevious->setObjectName(QStringLiteral("btnPrevious"));
    btnNext = new QPushButton(QStringLiteral("&Next"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    lblCounter = new QLabel(this);
    lblCounter->setObjectName(QStringLiteral("lblCounter"));
    lblCounter->setTextFormat(Qt::PlainText);
    btnReply = new QPushButton(QStringLiteral("&Reply"), this);
    btnReply->setObjectName(QStringLiteral("btnReply"));
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    for (QPushButton *button : {btnPrevious, btnNext, btnReply, btnOK})
        button->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnPrevious);
    buttons->addWidget(btnNext);
    buttons->addSpacing(6);
    buttons->addWidget(lblCounter);
    buttons->addStretch(1);
    buttons->addWidget(btnReply);
    buttons->addWidget(btnOK);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->addWidget(lblHeader);
    form->addWidget(memMessage, 1);
    form->addLayout(buttons);
    setTabOrder(btnOK, btnReply);
    setTabOrder(btnReply, btnPrevious);
    setTabOrder(btnPrevious, btnNext);
    setTabOrder(btnNext, memMessage);

    connect(btnPrevious, &QPushButton::clicked, this, &TfrmMessages::btnPreviousClick);
    connect(btnNext, &QPushButton::clicked, this, &TfrmMessages::btnNextClick);
    connect(btnReply, &QPushButton::clicked, this, &TfrmMessages::btnReplyClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmMessages::btnOKClick);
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

int TfrmMessages::Current() const
{
    return m_current.empty() ? -1 : m_store.IndexOf(m_current);
}

void TfrmMessages::ShowMessage(int index)
{
    InboxMessage message;
    const bool exists = index >= 0 && index < m_store.Count();
    const bool read = exists && m_store.Read(index, message);
    m_current = exists ? m_store.Id(index) : std::string();
    m_computer = read ? QString::fromStdString(message.computer) : QString();
    if (read) {
        lblHeader->setText(MessageHeader(message));
        memMessage->setPlainText(VisibleText(QString::fromStdString(message.text), m_symbols));
    } else {
        lblHeader->setText(exists ? QStringLiteral("This message cannot be read.")
                                  : QStringLiteral("No messages have come yet."));
        memMessage->clear();
    }
    memMessage->verticalScrollBar()->setValue(0);
    lblCounter->setText(exists ? QStringLiteral("%1 of %2").arg(index + 1).arg(m_store.Count())
                               : QString());
    btnPrevious->setEnabled(exists && index > 0);
    btnNext->setEnabled(exists && index + 1 < m_store.Count());
    btnReply->setEnabled(read && IsReplyComputer(m_computer));
    if (QWidget *focus = focusWidget(); !focus || !focus->isEnabled())
        btnOK->setFocus();
}

void TfrmMessages::MessagesArrived()
{
    if (isVisible() && !isMinimized()) {
        // The counter grows; what the user is reading stays.
        const int current = Current();
        lblCounter->setText(QStringLiteral("%1 of %2").arg(current + 1).arg(m_store.Count()));
        btnNext->setEnabled(current >= 0 && current + 1 < m_store.Count());
        return;
    }
    const int oldest = m_store.NextUnacknowledged();
    if (oldest < 0)
        return;
    ShowMessage(oldest);
    btnOK->setFocus();
    ShowWithoutActivating(true);
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
}

void TfrmMessages::OpenAt(int index)
{
    ShowMessage(index >= 0 ? index : m_store.Count() - 1);
    btnOK->setFocus();
    ShowWithoutActivating(false);
    ShowWindowAs(this, 3); // restored when minimized, raised and activated
}

void TfrmMessages::Acknowledged(int index)
{
    if (isVisible() && index == Current())
        GoOn();
}

void TfrmMessages::GoOn()
{
    const int current = Current();
    int next = m_store.NextUnacknowledged(current);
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

void TfrmMessages::btnReplyClick()
{
    if (!btnReply->isEnabled())
        return;
    const QString computer = m_computer;
    m_store.Acknowledge(Current());
    GoOn();
    if (OnReply)
        OnReply(computer);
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
