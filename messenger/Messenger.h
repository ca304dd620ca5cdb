// velumo-messenger: pops up the messages that reach this user, for the whole desktop session.
// The program and its tests share everything here.
#pragma once

#include "frm_MessageList.h"
#include "frm_Messages.h"
#include "lib_SingleInstance.h"
#include "msg_Inbox.h"
#include "msg_Notify.h"
#include "msg_Reply.h"
#include "msg_StatusIcon.h"
#include "msg_Store.h"

#include <QByteArray>
#include <QObject>
#include <memory>

// The name of the messenger's single-instance guard.
extern const QString MessengerInstanceName;

// The messenger at work: the inboxes feed the store, new messages pop up in the box and as a
// notification, and the box's and the notification's Reply go to Velumo. The status icon counts
// the new messages and holds Do not disturb (messages are taken in and counted, but neither box
// nor notification comes until it ends; it lasts as long as the messenger runs) and Receive
// messages (msg_Receiving.h).
class TMessenger : public QObject
{
    Q_OBJECT
public:
    TMessenger(TMessageStore &store, TInboxPlaces places, QObject *parent = nullptr);
    ~TMessenger() override;

    // Watches the inboxes and pops up what the user has not acknowledged yet.
    void Start();
    // The list of messages, in front: for a start by hand (a second one too), the desktop's
    // menu entry and the status icon.
    void OpenList(const InstanceRequest &request);

    // Do not disturb on, or off: then what came meanwhile pops up as it would have.
    void SetDoNotDisturb(bool on);
    bool DoNotDisturb() const { return m_doNotDisturb; }
    // Receive messages on or off, for good (msg_Receiving.h).
    void SetReceiving(bool on);
    bool Receiving() const { return m_receiving; }

    TInboxWatcher &Watcher() { return m_watcher; }
    TNotifier &Notifier() { return m_notifier; }
    TReplier &Replier() { return m_replier; }
    TReplyNames &ReplyNames() { return m_replyNames; }
    TStatusIcon &StatusIcon() { return m_statusIcon; }
    // The box, made the first time it is needed; nullptr until then.
    TfrmMessages *Box() const { return m_box.get(); }
    // The list, made the first time it is opened; nullptr until then.
    TfrmMessageList *List() const { return m_list.get(); }

private:
    TfrmMessages *MakeBox();
    TfrmMessageList *MakeList();
    void Arrived();
    void PostNotice();
    void OpenFromNotice(const std::string &id, const QByteArray &activationToken);
    void ReplyFromNotice(const std::string &id, const QByteArray &activationToken);
    // Velumo, ready to write to the sender of message id, once it is known whom that is.
    void ReplyTo(const std::string &id, const InboxMessage &message,
                 const QByteArray &activationToken);
    // Where the box is on the screen, for Velumo to come up beside it; null where that is not
    // known.
    QRect BoxFrame() const;
    void OpenFromStatusIcon();
    // The status icon shows the store's count and the switches, once the events of the moment
    // are handled.
    void UpdateStatus();

    TMessageStore &m_store;
    TInboxWatcher m_watcher;
    TNotifier m_notifier;
    TReplier m_replier;
    TReplyNames m_replyNames;
    std::unique_ptr<TfrmMessages> m_box;
    std::unique_ptr<TfrmMessageList> m_list;
    bool m_noticeQueued = false;
    TStatusIcon m_statusIcon;
    QString m_spoolInbox;
    QString m_settingsFile;
    bool m_started = false;
    bool m_doNotDisturb = false;
    bool m_heldBack = false; // messages came while Do not disturb was on
    bool m_receiving = true;
    bool m_statusQueued = false;
};

// Runs the messenger in the application object that exists already, to the end of its event
// loop; returns the program's exit code. startupToken is the desktop's startup-notification token
// of this start, if it had one.
int RunMessenger(const QByteArray &startupToken);

// velumo-messenger --quit, in the application object that exists already: ends the messenger
// that runs for this user and waits for its end; returns the program's exit code.
int QuitMessenger();
