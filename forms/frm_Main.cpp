#include "frm_Main.h"

#include "lib_Dialogs.h"
#include "lib_IniFiles.h"
#include "lib_Places.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocale>
#include <QProcess>
#include <QScopedValueRollback>
#include <QSet>
#include <algorithm>
#include <memory>
#include <utility>

TfrmMain *frmMain = nullptr;

namespace {

const QString CaptionIdle = QStringLiteral("Velumo");
const QString CaptionSending = QStringLiteral("Velumo [Sending...]");
const QString CaptionSent = QStringLiteral("Velumo [Sent!]");
const QString CaptionError = QStringLiteral("Velumo [Error!]");
// net could not be started at all: nothing was sent and there is no box to explain it.
const QString CaptionCannotRun = QStringLiteral("Velumo [Cannot run net!]");

const QString SectionComputers = QStringLiteral("Computers");
const QString SectionSettings = QStringLiteral("Settings");
const QString KeyComputer = QStringLiteral("Computer");
const QString KeyAlwaysOnTop = QStringLiteral("AlwaysOnTop");

// Lines of the Help and About boxes are broken this way round.
const QString LineBreak = QStringLiteral("\n\r");

// The history as the keys Computer0, Computer1 and so on.
IniKeys HistoryKeys(const QStringList &history)
{
    IniKeys keys;
    keys.reserve(history.size());
    for (qsizetype i = 0; i < history.size(); ++i) {
        // Built in place, a history can hold thousands of names: the word, then the digits.
        qsizetype digits = 1;
        for (qsizetype rest = i / 10; rest > 0; rest /= 10)
            ++digits;
        QString key(KeyComputer.size() + digits, Qt::Uninitialized);
        std::copy(KeyComputer.cbegin(), KeyComputer.cend(), key.begin());
        qsizetype rest = i;
        for (qsizetype at = key.size() - 1; at >= KeyComputer.size(); --at, rest /= 10)
            key[at] = QChar(u'0' + char16_t(rest % 10));
        keys.append({std::move(key), history.at(i)});
    }
    return keys;
}

// A form of the name in which names that differ only in letter case, by the rules of the
// user's language, are the same.
class CaseFolder
{
public:
    QString operator()(const QString &name) const
    {
        const bool ascii =
            std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii || m_specialI)
            return m_locale.toLower(name);
        if (std::none_of(name.cbegin(), name.cend(),
                         [](QChar c) { return c >= u'A' && c <= u'Z'; }))
            return name;
        QString folded = name;
        for (QChar &c : folded) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return folded;
    }

private:
    QLocale m_locale = QLocale::system();
    // Turkish and Azerbaijani lower-case I to a dotless i; everywhere else the ASCII letters fold
    // as in English.
    bool m_specialI =
        m_locale.language() == QLocale::Turkish || m_locale.language() == QLocale::Azerbaijani;
};

// Equal when only the case of the ASCII letters differs; every other character must match.
bool SameAsciiCaseless(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'a' && x <= u'z')
            x -= u'a' - u'A';
        if (y >= u'a' && y <= u'z')
            y -= u'a' - u'A';
        if (x != y)
            return false;
    }
    return true;
}

// The text without its leading and trailing blanks and control characters.
QString Trim(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

const QString TfrmMain::HelpText =
    QStringList{
        QStringLiteral(
            "Sends a message to other users, computers or messaging names on the network."),
        QStringLiteral("A computer receives messages only while its Messenger service is running."),
        QString(),
        QStringLiteral(
            "A message reaches only a name that is active on the network at the time. When"),
        QStringLiteral(
            "it goes to a user name, that user must be logged on and must be running the"),
        QStringLiteral("Messenger service to receive it."),
        QString(),
        QStringLiteral("name\t\t\tThe user, computer or messaging name that is to receive"),
        QStringLiteral("\t\t\tthe message. Enclose a computer name that contains blanks"),
        QStringLiteral("\t\t\tin quotation marks, as in \"LAB PC 17\", so that it reads as"),
        QStringLiteral("\t\t\tone name."),
        QStringLiteral("*\t\t\tSends the message to every name in your group."),
        QStringLiteral("/DOMAIN[:name]\t\tSends the message to every name in the domain of this"),
        QStringLiteral("\t\t\tworkstation. Followed by a name, it sends the message to"),
        QStringLiteral("\t\t\tall names in the domain or workgroup of that"),
        QStringLiteral("\t\t\tname."),
        QStringLiteral("/USERS\t\t\tSends the message to every user connected to this"),
        QStringLiteral("\t\t\tserver."),
        QStringLiteral("message\t\t\tThe text to send."),
    }
        .join(LineBreak);

QString TfrmMain::AboutText(const QString &path)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned release = 0;
    unsigned build = 0;
    GetFileVersion(path, major, minor, release, build);
    const QString version = QStringLiteral("%1.%2.%3.%4")
                                .arg(QString::number(major), QString::number(minor),
                                     QString::number(release), QString::number(build));
    return QStringList{
        QStringLiteral("Program\t: Velumo for Windows NT/2000/XP"),
        QStringLiteral("Version\t: ") + version,
        QStringLiteral("Author\t: The Velumo project"),
        QStringLiteral("Website\t: https://velumo.example.org/"),
        QStringLiteral("Email\t: velumo@example.org"),
    }
        .join(LineBreak);
}

TfrmMain::TfrmMain()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    move(253, 196);
    setFixedSize(385, 166);

    // The labels get a little more room than their captions need in Tahoma, for fonts that
    // stand in for it. Their sizes are fixed here, so that no font has to be loaded before the
    // window is on the screen.
    Label1 = new QLabel(QStringLiteral("Computer:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 12, 62, 13);
    Label2 = new QLabel(QStringLiteral("Message:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(8, 40, 62, 13);
    lblAbout = new TLinkLabel(QStringLiteral("About"), this);
    lblAbout->setObjectName(QStringLiteral("lblAbout"));
    lblAbout->setGeometry(144, 140, 38, 13);
    lblHelp = new TLinkLabel(QStringLiteral("Help"), this);
    lblHelp->setObjectName(QStringLiteral("lblHelp"));
    lblHelp->setGeometry(106, 140, 30, 13);

    chkAlwaysOnTop = new QCheckBox(QStringLiteral("&Always on top"), this);
    chkAlwaysOnTop->setObjectName(QStringLiteral("chkAlwaysOnTop"));
    chkAlwaysOnTop->setFocusPolicy(Qt::NoFocus); // not a tab stop; Alt+A still toggles it
    chkAlwaysOnTop->setGeometry(3, 136, 101, 21);

    memMessage = new TMemo(this);
    memMessage->setObjectName(QStringLiteral("memMessage"));
    memMessage->setGeometry(72, 36, 305, 89);

    btnSendMessage = new QPushButton(QStringLiteral("&Send Message"), this);
    btnSendMessage->setObjectName(QStringLiteral("btnSendMessage"));
    btnSendMessage->setGeometry(187, 134, 191, 25);
    btnSendMessage->setAutoDefault(false);
    btnSendMessage->setEnabled(false);

    edtComputer = new TPickEdit(this);
    edtComputer->setObjectName(QStringLiteral("edtComputer"));
    edtComputer->setGeometry(72, 8, 240, 21);

    dxEditStyleController = new TEditStyleController(this);
    dxEditStyleController->setObjectName(QStringLiteral("dxEditStyleController"));
    dxEditStyleController->Attach(edtComputer);
    dxEditStyleController->Attach(memMessage);
    dxCheckEditStyleController = new TCheckEditStyleController(this);
    dxCheckEditStyleController->setObjectName(QStringLiteral("dxCheckEditStyleController"));
    dxCheckEditStyleController->Attach(chkAlwaysOnTop);

    setTabOrder(edtComputer, memMessage);
    setTabOrder(memMessage, btnSendMessage);
    // Screen readers name each field after the label in front of it.
    Label1->setBuddy(edtComputer);
    Label2->setBuddy(memMessage);

    connect(edtComputer, &QComboBox::editTextChanged, this, &TfrmMain::memMessageChange);
    connect(memMessage, &QPlainTextEdit::textChanged, this, &TfrmMain::memMessageChange);
    connect(btnSendMessage, &QPushButton::clicked, this, &TfrmMain::btnSendMessageClick);
    connect(chkAlwaysOnTop, &QCheckBox::toggled, this, &TfrmMain::chkAlwaysOnTopChange);
    connect(lblHelp, &TLinkLabel::clicked, this, &TfrmMain::lblHelpClick);
    connect(lblAbout, &TLinkLabel::clicked, this, &TfrmMain::lblAboutClick);

    m_programDir = QCoreApplication::applicationDirPath();
}

QString TfrmMain::SendParameters(const QString &computer, const QString &message)
{
    return QStringLiteral("send ") + computer + u' ' + QuoteParameter(message);
}

void TfrmMain::FormCreate(QObject *Sender)
{
    TfrmDefaultForm::FormCreate(Sender);
    setWindowTitle(CaptionIdle);
    // Beside the program for a copy of the user's own folder, else in the user's configuration.
    IniFileName = SettingsFileName(m_programDir);
    MakeSettingsFolder(IniFileName);

    LoadComputers();
    edtComputer->SetText(IniReadString(IniFileName, SectionComputers, KeyComputer + u'0'));
    // The box starts unchecked, so only a stored true raises its change.
    chkAlwaysOnTop->setChecked(IniReadBool(IniFileName, SectionSettings, KeyAlwaysOnTop));
}

void TfrmMain::LoadComputers()
{
    QStringList stored;
    IniReadSectionValues(IniFileName, SectionComputers, stored);

    // Empty values and repeated names go; of names that differ only in letter case (by the
    // rules of the user's language), the first stays.
    const CaseFolder fold;
    QStringList history;
    QStringList folded;
    history.reserve(stored.size());
    folded.reserve(stored.size());
    for (const QString &name : std::as_const(stored)) {
        if (!name.isEmpty()) {
            history.append(name);
            folded.append(fold(name));
        }
    }
    // Most histories hold no repeats, which hashes that all differ prove quickly.
    std::vector<size_t> hashes;
    hashes.reserve(folded.size());
    for (const QString &name : std::as_const(folded))
        hashes.push_back(qHash(name));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end()) {
        QStringList distinct;
        QSet<QString> seen;
        for (qsizetype i = 0; i < history.size(); ++i) {
            if (!seen.contains(folded.at(i))) {
                seen.insert(folded.at(i));
                distinct.append(history.at(i));
            }
        }
        history = std::move(distinct);
    }
    edtComputer->SetItems(history);
    IniReplaceSection(IniFileName, SectionComputers, HistoryKeys(history));
}

void TfrmMain::SaveComputers()
{
    // The name just used goes first, as typed; an older entry that differs from it only in the
    // case of the letters A to Z goes.
    const QString typed = edtComputer->Text();
    const QStringList previous = edtComputer->Items();
    QStringList history{typed};
    history.reserve(previous.size() + 1);
    for (const QString &name : previous) {
        if (!SameAsciiCaseless(name, typed))
            history.append(name);
    }
    IniReplaceSection(IniFileName, SectionComputers, HistoryKeys(history));
    edtComputer->SetItems(history);
}

void TfrmMain::FormShow(QObject *Sender)
{
    TfrmDefaultForm::FormShow(Sender);
    if (!Trim(edtComputer->Text()).isEmpty()) {
        memMessage->SelectAll();
        memMessage->setFocus();
    } else {
        edtComputer->setFocus();
    }
    SetForeground(ApplicationWindow());
}

void TfrmMain::ComposeTo(const QString &computer)
{
    // One line, as the computer field holds.
    const QString name = Trim(computer.section(u'\n', 0, 0).section(u'\r', 0, 0));
    if (name.isEmpty())
        return;
    if (m_wait) {
        m_composeAfterSend = name;
        return;
    }
    edtComputer->SetText(name);
    memMessage->SelectAll();
    memMessage->setFocus();
}

void TfrmMain::FormKeyDown(QObject *, quint16 &Key, Qt::KeyboardModifiers)
{
    if (Key == VK_ESCAPE) {
        Key = 0;
        close();
    } else if (Key == VK_F1) {
        Key = 0;
        lblHelpClick();
    }
}

void TfrmMain::FormCloseQuery(QObject *, bool &CanClose)
{
    if (frmMain == this)
        frmMain = nullptr;
    // Closing the window ends the program, also in the middle of a send's wait.
    m_terminating = true;
    if (m_wait)
        m_wait->quit();
    CanClose = true;
}

void TfrmMain::ControlKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift)
{
    auto *control = qobject_cast<QWidget *>(Sender);
    if (control && (edtComputer->isAncestorOf(control) || control == edtComputer ||
                    memMessage->isAncestorOf(control) || control == memMessage))
        memMessageKeyDown(Sender, Key, Shift);
}

void TfrmMain::memMessageChange()
{
    setWindowTitle(CaptionIdle);
    btnSendMessage->setEnabled(!Trim(edtComputer->Text()).isEmpty() &&
                               !Trim(memMessage->Text()).isEmpty());
}

void TfrmMain::memMessageKeyDown(QObject *, quint16 &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == VK_RETURN && Shift.testFlag(Qt::ControlModifier)) {
        btnSendMessageClick();
        Key = 0; // swallowed: the editor never sees this Enter, the memo gets no line break
    }
}

void TfrmMain::SetEditorsReadOnly(bool readOnly)
{
    edtComputer->SetReadOnly(readOnly);
    memMessage->SetReadOnly(readOnly);
}

void TfrmMain::btnSendMessageClick()
{
    if (!btnSendMessage->isEnabled())
        return;
    SetEditorsReadOnly(true);
    btnSendMessage->setEnabled(false);
    setWindowTitle(CaptionSending);

    const bool sent = ExecuteAndWait(QStringLiteral("net"),
                                     SendParameters(edtComputer->Text(), memMessage->Text()), 0, 0);
    if (m_terminating)
        return; // the window was closed during the wait; the program is ending
    if (sent) {
        SaveComputers();
        memMessage->SelectAll();
        memMessage->setFocus();
    } else {
        edtComputer->SelectAll();
        edtComputer->setFocus();
    }
    if (!m_composeAfterSend.isEmpty())
        ComposeTo(std::exchange(m_composeAfterSend, QString()));
}

bool TfrmMain::ExecuteAndWait(const QString &file, const QString &parameters, quint8 verb,
                              quint8 show)
{
    // Only "open" means anything for a program here, and net never has a window to show, so any
    // show mode runs it hidden.
    const bool open = verb < ShellVerbs.size() && qstrcmp(ShellVerbs[verb], "open") == 0;
    const QString program =
        open && show < ShowModes.size() ? FindPrivateProgram(file, m_programDir) : QString();

    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(SplitParameters(parameters));
    // No pipes: net writes its diagnostics where Velumo's own would go, and keeps a place to
    // write them when it outlives Velumo.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());

    QEventLoop wait;
    connect(process.get(), &QProcess::finished, &wait, &QEventLoop::quit);
    const QScopedValueRollback<QPointer<QEventLoop>> waiting(m_wait, &wait);
    if (!program.isEmpty())
        process->start();
    if (program.isEmpty() || !process->waitForStarted()) {
        SetEditorsReadOnly(false);
        btnSendMessage->setEnabled(true);
        setWindowTitle(CaptionCannotRun);
        return false;
    }

    // Events go on being handled while net runs; the loop wakes when it ends, or when the
    // application quits because the window was closed.
    if (process->state() != QProcess::NotRunning)
        wait.exec();
    if (m_terminating || process->state() != QProcess::NotRunning) {
        m_terminating = true;
        // Destroying the process object would kill net in the middle of its delivery; it is left
        // to finish on its own after Velumo has gone.
        if (process->state() != QProcess::NotRunning)
            (void)process.release();
        return false;
    }

    SetEditorsReadOnly(false);
    btnSendMessage->setEnabled(true);
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0) {
        setWindowTitle(CaptionSent);
        return true;
    }
    setWindowTitle(CaptionError);
    MsgError(QStringLiteral("Error sending message to ") + edtComputer->Text(), QString(), 0,
             false);
    return false;
}

void TfrmMain::chkAlwaysOnTopChange()
{
    SetStayOnTop(ApplicationWindow(), chkAlwaysOnTop->isChecked());
    IniWriteBool(IniFileName, SectionSettings, KeyAlwaysOnTop, chkAlwaysOnTop->isChecked(), true);
}

void TfrmMain::lblHelpClick()
{
    MsgInfo(HelpText, QString(), 0, false);
}

void TfrmMain::lblAboutClick()
{
    MsgInfo(AboutText(QCoreApplication::applicationFilePath()), QStringLiteral("About"), 0, false);
}
