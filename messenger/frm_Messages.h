// The messenger's box: one window for all received messages, in the manner of the old Messenger
// service's pop-ups. It shows one message at a time, the oldest one not yet acknowledged first;
// OK (Enter, Esc, the close box) acknowledges it and goes on to the next, and closes the box when
// none is left. Previous and Next browse every message the store holds. More opens the list of
// all messages (also Ctrl+L) and holds what is done with messages for good: deleting the one
// shown (also the Delete key), acknowledging all, and deleting every acknowledged one.
#pragma once

#include "frm_DefaultForm.h"
#include "msg_Store.h"
#include "msg_Text.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <functional>

class TfrmMessages : public TfrmDefaultForm
{
    Q_OBJECT
public:
    explicit TfrmMessages(TMessageStore &store);

    // Components, in the order of the form.
    QLabel *lblHeader;
    QPlainTextEdit *memMessage;
    QPushButton *btnPrevious;
    QPushButton *btnNext;
    QLabel *lblCounter;
    QPushButton *btnMore;
    QPushButton *btnReply;
    QPushButton *btnOK;
    // More's menu.
    QMenu *mnuMore;
    QAction *actList;               // every message, in the list (also Ctrl+L)
    QAction *actDelete;             // Delete
    QAction *actAcknowledgeAll;     // every message acknowledged
    QAction *actDeleteAcknowledged; // after a question

    // New messages are in the store. A closed box pops up at the oldest unacknowledged one, on
    // top of every window but leaving the keyboard focus where it is, so that keys meant for
    // another window cannot dismiss a message unread. An open box goes on showing its message.
    // Where the desktop gives every new window the keyboard whatever it asks (Wayland), the keys
    // that reach the box in its first KeyGuardMs on the screen do nothing: they were typed for
    // the window the user was typing in.
    void MessagesArrived();
    static constexpr int KeyGuardMs = 1000;
    // Opens the box at the message at index, the newest when -1, and activates it: the user
    // asked for it. activationToken is the desktop's permission to come forward, on Wayland
    // (a launcher's or a notification's), when there is one.
    void OpenAt(int index, const QByteArray &activationToken = {});
    // The index of the message shown, -1 when there is none.
    int Current() const;
    // "3 of 5": where the message at index stands among those received.
    QString Counter(int index) const;
    // The message at index was acknowledged from elsewhere (a notification's Reply): when it is
    // the one shown, the box goes on as after OK.
    void Acknowledged(int index);
    // Messages were deleted from elsewhere (the list): an open box keeps its message, counted
    // anew, or goes on to the oldest new one when its message went, and closes when none is left.
    void MessagesDeleted();
    // Asks whether to delete the acknowledged messages, so many: true for Yes. The box and the
    // list ask the same.
    static bool AskDeleteAcknowledged(int acknowledged, const QString &caption);

    // The box shows message id: whom a reply to it would go to may be found out now.
    std::function<void(const std::string &id, const InboxMessage &message)> OnShowing;
    // Reply was pressed for message id; it is acknowledged already.
    std::function<void(const std::string &id, const InboxMessage &message)> OnReply;
    // The last unacknowledged message was acknowledged.
    std::function<void()> OnAllAcknowledged;
    // The store could not do what the user asked: why, for the messenger's stderr.
    std::function<void(const QString &reason)> OnFailed;
    // The user asked for the list, at the message shown (its index, -1 for none), which stays
    // unacknowledged.
    std::function<void(int index)> OnList;

protected:
    void FormShow(QObject *Sender) override;
    void FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr int MinimumWidth = 320;
    static QString CounterText(const QString &shown, const QString &count);
    // Shows where the message at index stands (nothing when -1), and makes room for it.
    void ShowCounter(int index);
    void btnPreviousClick();
    void btnNextClick();
    void btnReplyClick();
    void btnOKClick();
    void actListClick();
    void actDeleteClick();
    void actAcknowledgeAllClick();
    void actDeleteAcknowledgedClick();
    void mnuMorePopup();

    void ShowMessage(int index);
    // Whether the next show leaves the keyboard focus where it is.
    void ShowWithoutActivating(bool on);
    // Whether the window manager may give the box the keyboard focus.
    void SetAcceptsFocus(bool on);
    // Keys that reach the box are let through from now on, or only after KeyGuardMs.
    void GuardKeys(bool on);
    // Whether a key event for watched is one that the guard swallows.
    bool KeyGuarded(QObject *watched, QEvent *event);
    // After an acknowledgement: the next unacknowledged message, or the box closes.
    void GoOn();
    // The same, from the message at index on.
    void GoOnAfter(int index);
    void Failed();

    TMessageStore &m_store;
    std::string m_current;                 // the id of the message shown
    int m_counterRoom = -1;                // the width kept for the counter
    InboxMessage m_message;                // the message shown, as read
    bool m_acceptFocusWhenExposed = false; // restored from minimized, not yet on the screen
    bool m_askOnTopWhenExposed = false;    // shown, not yet on the screen
    QElapsedTimer m_keyGuard;              // since the box popped up; invalid when keys pass
    QSet<int> m_guardedKeys;               // pressed under the guard, not released yet
    ControlSymbols m_symbols = ControlSymbols::Pictures; // what the box's font can draw
};
