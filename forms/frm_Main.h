// Velumo's main window: a computer name, a message, and the button that sends it with net.
#pragma once

#include "frm_DefaultForm.h"
#include "lib_Controls.h"
#include "lib_Windows.h"

#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <array>

class TfrmMain : public TfrmDefaultForm
{
    Q_OBJECT

public:
    // Velumo's window, for the program in programDir, the folder it runs from: that decides
    // where the settings file is and which net runs (lib_Places.h). Without one, the folder is
    // the executable's.
    TfrmMain();
    explicit TfrmMain(const QString &programDir);

    // Components, in the order of the form.
    QLabel *Label1; // the caption "Computer:" in front of edtComputer
    QLabel *Label2; // the caption "Message:" in front of memMessage
    TLinkLabel *lblAbout;
    TLinkLabel *lblHelp;
    QCheckBox *chkAlwaysOnTop;
    TMemo *memMessage;
    QPushButton *btnSendMessage;
    TPickEdit *edtComputer;
    TEditStyleController *dxEditStyleController;           // the flat look of both editors
    TCheckEditStyleController *dxCheckEditStyleController; // the flat look of the check box

    // The full path of the settings file, beside the executable.
    QString IniFileName;

    // The main window's own copy of the show modes, and the verbs a program is launched with.
    static constexpr std::array<int, 12> ShowModes = ::ShowModes;
    static constexpr std::array<const char *, 3> ShellVerbs = {"open", "print", "explore"};
    // The rows a send runs net with: the verb open, and hidden.
    static constexpr quint8 VerbOpen = 0;
    static constexpr quint8 ShowHide = 0;

    // What a successful send does to the history: the name in the computer field goes first, and
    // the history is stored.
    void SaveComputers();

    // Makes the window ready to write to computer: the name in the computer field, the focus in
    // the message with its text selected. During a send it waits until the send has ended.
    // keepClearOf, when given, is another window's frame on the screen (the messenger's box,
    // after its Reply): a window that covers any of it moves beside it.
    void ComposeTo(const QString &computer, const QRect &keepClearOf = {});

    // The parameters net is given for a computer name exactly as typed: send and the name, as
    // one argument whatever it holds, without the blanks around it (and one pair of quotes
    // around it, as Help suggests for a name with blanks). The message goes on net's standard
    // input (SendInput), never on its command line, where every local user could read it.
    static QString SendParameters(const QString &computer);
    // The bytes net reads as the message, exactly as typed.
    static QByteArray SendInput(const QString &message);

    // How net send addresses its receivers, as the Help box shows it. Its lines are broken by a
    // line feed and a carriage return, in that order.
    static QString HelpText();
    // The About box's text for the executable at path: name, version and maker.
    static QString AboutText(const QString &path);
    // Why Always on top does nothing on this desktop: the check box's tooltip and the note the
    // user gets the first time it is ticked there.
    static QString AlwaysOnTopUnavailable();

protected:
    void FormCreate(QObject *Sender) override;
    void FormShow(QObject *Sender) override;
    void FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift) override;
    void FormCloseQuery(QObject *Sender, bool &CanClose) override;
    void ControlKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift) override;

private:
    // Handles a change of text in either editor: the caption back to idle, Send as both allow.
    void memMessageChange();
    // Handles a key in either editor: Ctrl+Enter sends.
    void memMessageKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift);
    void btnSendMessageClick();
    void chkAlwaysOnTopChange();
    void lblHelpClick();
    void lblAboutClick();

    void LoadComputers();
    // Moves the window beside frame when it covers any of it, once the window is on the screen.
    void MoveClearOf(const QRect &frame, bool onScreen = false);

    // Runs file with parameters and waits for it to end; input is written to its standard input.
    bool ExecuteAndWait(const QString &file, const QString &parameters, quint8 verb, quint8 show,
                        const QByteArray &input = {});
    // Its steps: the program that runs for file, empty when the verb and show mode run none; the
    // window back to idle once the send is over; and the outcome of net's run, from its exit and
    // what it said, shown in the caption and, for a failure, in a box.
    QString ProgramFor(const QString &file, quint8 verb, quint8 show) const;
    void EndSending();
    bool ReportOutcome(const QProcess &process, const QByteArray &said);
    void SetEditorsReadOnly(bool readOnly);
    // A note beside the window on a message that went, but not quite as written.
    void ShowSentWarning(const QString &warning);
    void ShowAlwaysOnTopNote();

    const QString m_programDir;
    // The loop a send waits in while net runs.
    QPointer<QEventLoop> m_wait;
    // Set once the window was closed; a send that was waiting gives up at once.
    bool m_terminating = false;
    // A name ComposeTo was given during a send.
    QString m_composeAfterSend;
};

// The main window, cleared when it closes.
extern TfrmMain *frmMain;
