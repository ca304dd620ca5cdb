#include "frm_Main.h"

#include "lib_Caseless.h"
#include "lib_Dialogs.h"
#include "lib_FileVersion.h"
#include "lib_IniFiles.h"
#include "lib_Launch.h"
#include "lib_Places.h"
#include "lib_Wayland.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScopedValueRollback>
#include <QScreen>
#include <QTemporaryFile>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

TfrmMain *frmMain = nullptr;

namespace {

// The states the window's caption shows, and the caption of each.
enum class Status { Idle, Sending, Sent, Error, CannotRun, TooLong };
constexpr std::array<const char *, 6> StatusCaptions = {
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo"),
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo [Sending...]"),
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo [Sent!]"),
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo [Error!]"),
    // net could not be started at all: nothing was sent and there is no box to explain it.
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo [Cannot run net!]"),
    // The message is longer than net takes.
    QT_TRANSLATE_NOOP("TfrmMain", "Velumo [Message too long!]"),
};

// The caption for a state, in the user's language.
QString Caption(Status status)
{
    return QCoreApplication::translate("TfrmMain", StatusCaptions[size_t(status)]);
}

// The first line of the box of a failed send, before the name.
QString ErrorSending()
{
    return QCoreApplication::translate("TfrmMain", "Error sending message to ");
}

// A message of this many bytes or more is refused: net takes no more than an inbox holds.
constexpr qsizetype LongestMessage = 128 * 1024;
// Of what net writes to its standard error, no more than this is read.
constexpr qint64 LongestDiagnostics = 64 * 1024;

const QString SectionComputers = QStringLiteral("Computers");
const QString SectionSettings = QStringLiteral("Settings");
const QString KeyComputer = QStringLiteral("Computer");
const QString KeyAlwaysOnTop = QStringLiteral("AlwaysOnTop");
// Alt and this key toggle Always on top in every language.
constexpr quint16 AlwaysOnTopKey = 'A';
// Set once the user has been told that Always on top cannot work on this desktop.
const QString KeyAlwaysOnTopNoted = QStringLiteral("AlwaysOnTopNoted");

// Lines of the Help and About boxes are broken this way round.
const QString LineBreak = QStringLiteral("\n\r");

bool HasLineBreak(const QString &text)
{
    // One pass: a save looks at every remembered name.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == u'\n' || c == u'\r'; });
}

// Whether a remembered name holds a line break; names is looked through once for that, as a
// save looks at every remembered name.
bool HasLineBreak(const TNameList &names, qsizetype i, bool namesHaveBreaks)
{
    return namesHaveBreaks && HasLineBreak(names.at(i));
}

bool HasLineBreaks(const TNameList &names)
{
    return names.Holds(u'\n') || names.Holds(u'\r');
}

// Equal when only the case of the ASCII letters differs; every other character must match.
template <typename Text> bool SameAsciiCaseless(Text a, QStringView b)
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

bool SameAsciiCaseless(const TNameList &names, qsizetype i, QStringView b)
{
    return names.Length(i) == b.size() &&
           (names.IsLatin1(i) ? SameAsciiCaseless(names.Latin1(i), b)
                              : SameAsciiCaseless(names.Utf16(i), b));
}

// What net said on its standard error, for the user: its lines without the "net: " they start
// with ("velumo-net: " when it ran under that name, from PATH), the first letter of each a
// capital. Warnings go to warnings, everything else to reasons.
void ReadDiagnostics(const QByteArray &output, QStringList &reasons, QStringList &warnings)
{
    const QString text = QString::fromLocal8Bit(output);
    for (QString line : text.split(u'\n', Qt::SkipEmptyParts)) {
        line = line.trimmed();
        for (const QLatin1String name : {QLatin1String("net: "), QLatin1String("velumo-net: ")}) {
            if (line.startsWith(name)) {
                line = line.mid(name.size());
                break;
            }
        }
        const bool warning = line.startsWith(QLatin1String("warning: "));
        if (warning)
            line = line.mid(9);
        if (line.isEmpty())
            continue;
        line[0] = line.at(0).toUpper();
        (warning ? warnings : reasons).append(line);
    }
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

// The process that runs program with the parameters, not started yet. net writes what it did
// where Velumo's own output goes, and its reasons and warnings to the private file diagnostics,
// read when it ends, so that it keeps a place to write them when it outlives Velumo. Its input
// is a pipe, made large enough in the child to hold the whole of it (inputSize bytes): once
// written, the message is the kernel's to hand over, and none of it is lost if Velumo ends
// before net has read it.
std::unique_ptr<QProcess> MakeProcess(const QString &program, const QString &parameters,
                                      qsizetype inputSize, QTemporaryFile &diagnostics)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(SplitParameters(parameters));
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    const int pipeSize = int(std::min(inputSize, LongestMessage));
    process->setChildProcessModifier([pipeSize] {
        if (::fcntl(STDIN_FILENO, F_GETPIPE_SZ) < pipeSize)
            (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, pipeSize);
    });
    if (diagnostics.open())
        process->setStandardErrorFile(diagnostics.fileName());
    else
        process->setProcessChannelMode(QProcess::ForwardedChannels);
    return process;
}

// Starts the process and hands it its input; false when it has no program or does not start.
bool StartProcess(QProcess &process, const QByteArray &input, QTemporaryFile &diagnostics)
{
    if (process.program().isEmpty())
        return false;
    process.start();
    if (!process.waitForStarted())
        return false;
    // Written as the pipe takes it, while the send waits; the pipe closes after the last byte,
    // which net reads as the message's end. A net that ends without reading it is only a write
    // error here.
    process.write(input);
    process.closeWriteChannel();
    // net holds the file open now: its name can go, so that nothing is left of it however
    // Velumo ends. Velumo reads it through its own handle.
    if (diagnostics.isOpen())
        ::unlink(QFile::encodeName(diagnostics.fileName()).constData());
    return true;
}

// The window was closed while net runs: what of the message is still Velumo's goes into the
// pipe now, which holds all of it, so that net gets it whole after Velumo has gone. Destroying
// the process object would kill net in the middle of its delivery; it is left to finish on its
// own after Velumo has gone.
void LeaveRunning(std::unique_ptr<QProcess> process)
{
    while (process->bytesToWrite() > 0 && process->state() != QProcess::NotRunning &&
           process->waitForBytesWritten(-1)) {
    }
    if (process->state() != QProcess::NotRunning)
        (void)process.release();
}

// What net said on its standard error, passed on to Velumo's own too, for a terminal it runs in.
QByteArray RelayDiagnostics(QTemporaryFile &diagnostics)
{
    const QByteArray said =
        diagnostics.seek(0) ? diagnostics.read(LongestDiagnostics) : QByteArray();
    if (!said.isEmpty()) {
        std::fwrite(said.constData(), 1, size_t(said.size()), stderr);
        std::fflush(stderr);
    }
    return said;
}

// Between Velumo's window and a window put beside it. The frame the window manager reports for
// a window may differ from the one it draws by a few pixels; the gap keeps the two apart all
// the same.
constexpr int GapBeside = 8;

// The screen's area for windows around frame, or else the widget's screen's; null when there is
// no screen.
QRect AvailableAround(const QRect &frame, const QWidget *widget)
{
    const QScreen *screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = widget->screen();
    return screen ? screen->availableGeometry() : QRect();
}

// A note about the window that owns it, shown beside that window (or below or above it) rather
// than over it, and within the screen, where the desktop lets a window place itself (X11). Its
// frame is known once it is on the screen; until then it is taken to be as thick as the
// owner's, and once it is drawn the note moves again if that was wrong.
class TNoteBeside : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // the box takes its size here
        const QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (event->spontaneous() || !owner ||
            QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        const QRect inner = owner->geometry();
        const QRect outer = owner->frameGeometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
        MoveClearOf(owner, size().grownBy(frame));
        WhenNextDrawn(this, [this, owner = QPointer<const QWidget>(owner)] {
            if (!owner)
                return;
            const QRect own = frameGeometry();
            const QRect available = AvailableAround(owner->frameGeometry(), owner);
            if (own.intersects(owner->frameGeometry()) ||
                (!available.isNull() && !available.contains(own)))
                MoveClearOf(owner, own.size());
        });
    }

private:
    void MoveClearOf(const QWidget *owner, const QSize &frame)
    {
        const QRect avoid = owner->frameGeometry();
        const QRect available = AvailableAround(avoid, owner);
        if (!available.isNull())
            move(PlaceBeside(avoid, frame, available, GapBeside));
    }
};

} // namespace

QString TfrmMain::HelpText()
{
    return QStringList{
        tr("Sends a message to other users, computers or messaging names on the network."),
        tr("A computer receives messages only while its Messenger service is running."),
        QString(),
        tr("A message reaches only a name that is active on the network at the time. When"),
        tr("it goes to a user name, that user must be logged on and must be running the"),
        tr("Messenger service to receive it."),
        QString(),
        tr("name\t\t\tThe user, computer or messaging name that is to receive"),
        tr("\t\t\tthe message. Enclose a computer name that contains blanks"),
        tr("\t\t\tin quotation marks, as in \"LAB PC 17\", so that it reads as"),
        tr("\t\t\tone name."),
        tr("*\t\t\tSends the message to every name in your group."),
        tr("/DOMAIN[:name]\t\tSends the message to every name in the domain of this"),
        tr("\t\t\tworkstation. Followed by a name, it sends the message to"),
        tr("\t\t\tall names in the domain or workgroup of that"),
        tr("\t\t\tname."),
        tr("/USERS\t\t\tSends the message to every user connected to this"),
        tr("\t\t\tserver."),
        tr("message\t\t\tThe text to send."),
    }
        .join(LineBreak);
}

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
        tr("Program\t: Velumo for Windows NT/2000/XP"),
        tr("Version\t: ") + version,
        tr("Author\t: The Velumo project"),
        tr("Website\t: ") + QStringLiteral("https://velumo.example.org/"),
        tr("Email\t: ") + QStringLiteral("velumo@example.org"),
    }
        .join(LineBreak);
}

TfrmMain::TfrmMain() : TfrmMain(QCoreApplication::applicationDirPath()) {}

TfrmMain::TfrmMain(const QString &programDir) : m_programDir(programDir)
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    move(253, 196);
    setFixedSize(385, 166);

    // The components, made in this order (their stacking order), then each named and placed from
    // one table. The labels get a little more room than their captions need in Tahoma, for
    // fonts that stand in for it. Sizes are fixed here, so that no font has to be loaded before
    // the window is on the screen.
    const ControlsInFormFont formFont(this);
    Label1 = new QLabel(tr("Computer:"), this);
    Label2 = new QLabel(tr("Message:"), this);
    lblAbout = new TLinkLabel(tr("About"), this);
    lblHelp = new TLinkLabel(tr("Help"), this);
    chkAlwaysOnTop = new QCheckBox(tr("&Always on top"), this);
    memMessage = new TMemo(this);
    btnSendMessage = new QPushButton(tr("&Send Message"), this);
    edtComputer = new TPickEdit(this);
    const struct
    {
        QWidget *widget;
        const char *name;
        QRect geometry;
    } components[] = {
        {Label1, "Label1", {8, 12, 62, 13}},
        {Label2, "Label2", {8, 40, 62, 13}},
        {lblAbout, "lblAbout", {144, 140, 38, 13}},
        {lblHelp, "lblHelp", {106, 140, 30, 13}},
        {chkAlwaysOnTop, "chkAlwaysOnTop", {3, 136, 101, 21}},
        {memMessage, "memMessage", {72, 36, 305, 89}},
        {btnSendMessage, "btnSendMessage", {187, 134, 191, 25}},
        {edtComputer, "edtComputer", {72, 8, 240, 21}},
    };
    for (const auto &component : components) {
        component.widget->setObjectName(QLatin1String(component.name));
        component.widget->setGeometry(component.geometry);
    }
    chkAlwaysOnTop->setFocusPolicy(Qt::NoFocus); // not a tab stop; Alt+A still toggles it
    if (!CanStayOnTop())
        chkAlwaysOnTop->setToolTip(AlwaysOnTopUnavailable());
    btnSendMessage->setAutoDefault(false);
    btnSendMessage->setEnabled(false);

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
}

QString TfrmMain::SendParameters(const QString &computer)
{
    // The blanks around the name go, as they always went between the parameters.
    qsizetype begin = 0;
    qsizetype end = computer.size();
    while (begin < end && (computer.at(begin) == u' ' || computer.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (computer.at(end - 1) == u' ' || computer.at(end - 1) == u'\t'))
        --end;
    QString name = computer.mid(begin, end - begin);
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"') && name.count(u'"') == 2)
        name = name.mid(1, name.size() - 2);
    return QStringLiteral("send ") + QuoteParameter(name);
}

QByteArray TfrmMain::SendInput(const QString &message)
{
    return message.toLocal8Bit();
}

void TfrmMain::FormCreate(QObject *Sender)
{
    TfrmDefaultForm::FormCreate(Sender);
    setWindowTitle(Caption(Status::Idle));
    // Beside the program for a copy of the user's own folder, else in the user's configuration,
    // whose folder is made by the first save: a first start writes nothing.
    IniFileName = SettingsFileName(m_programDir);

    LoadComputers();
    edtComputer->SetText(IniReadString(IniFileName, SectionComputers, KeyComputer + u'0'));
    // The box starts unchecked, so only a stored true raises its change.
    chkAlwaysOnTop->setChecked(IniReadBool(IniFileName, SectionSettings, KeyAlwaysOnTop));
}

void TfrmMain::LoadComputers()
{
    TNameList history;
    bool asWritten = false;
    const bool exists =
        IniReadSectionNames(IniFileName, SectionComputers, KeyComputer, history, asWritten);
    const qsizetype stored = history.size();

    // Empty values go, and so does a name with a line break, which cannot be sent to or stored.
    const bool breaks = HasLineBreaks(history);
    history.removeIf(
        [&](qsizetype i) { return history.Length(i) == 0 || HasLineBreak(history, i, breaks); });
    // Of names that differ only in letter case (by the rules of the user's language), the first
    // stays.
    const std::vector<qsizetype> first = FirstOfEach(history, TLanguageCase());
    history.removeIf([&first](qsizetype i) { return first[size_t(i)] != i; });
    edtComputer->SetNames(history);
    // A history that is stored as it would be written, as after every save, is left alone.
    const bool clean = !exists || (asWritten && history.size() == stored);
    if (!clean)
        IniReplaceSectionWithNames(IniFileName, SectionComputers, KeyComputer, history);
}

void TfrmMain::SaveComputers()
{
    MakeSettingsFolder(IniFileName);
    // The name just used goes first, as typed; an older entry that differs from it only in the
    // case of the letters A to Z goes.
    const QString typed = edtComputer->Text();
    TNameList history;
    // A name with a line break cannot be stored; it must not cost the others their place.
    if (!HasLineBreak(typed))
        history.append(typed);
    const TNameList &previous = edtComputer->Names();
    const bool breaks = HasLineBreaks(previous);
    history.AppendUnless(previous, [&](qsizetype i) {
        return SameAsciiCaseless(previous, i, typed) || HasLineBreak(previous, i, breaks);
    });
    IniReplaceSectionWithNames(IniFileName, SectionComputers, KeyComputer, history);
    edtComputer->SetNames(history);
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

void TfrmMain::MoveClearOf(const QRect &frame, bool onScreen)
{
    // Only X11 lets a window place itself. On native Wayland the compositor places windows, and
    // there the window that comes forward is above the messenger's box anyway, since staying on
    // top means nothing to the compositor.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (!onScreen && !(windowHandle() && windowHandle()->isExposed())) {
        // Just started for the reply, or being restored: the frame the window manager puts
        // around the window, which the place depends on, is known once it is on the screen.
        WhenNextDrawn(this, [this, frame] { MoveClearOf(frame, true); });
        return;
    }
    const QRect own = frameGeometry();
    const QRect available = AvailableAround(frame, this);
    if (!own.intersects(frame) && (available.isNull() || available.contains(own)))
        return; // where the user put it, clear of the other window
    if (!available.isNull())
        move(PlaceBeside(frame, own.size(), available, GapBeside));
}

void TfrmMain::ComposeTo(const QString &computer, const QRect &keepClearOf)
{
    if (!keepClearOf.isNull())
        MoveClearOf(keepClearOf);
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

void TfrmMain::FormKeyDown(QObject *, quint16 &Key, Qt::KeyboardModifiers Shift)
{
    if (Key == VK_ESCAPE) {
        Key = 0;
        close();
    } else if (Key == AlwaysOnTopKey && (Shift & (Qt::AltModifier | Qt::ControlModifier |
                                                  Qt::MetaModifier)) == Qt::AltModifier) {
        // Alt+A toggles Always on top in every language, beside the box's translated access
        // key; the focused field never sees it, so it types nothing into the message. Where the
        // access key is A itself, the key works the box through it and never comes here.
        Key = 0;
        chkAlwaysOnTop->click();
    } else if (Key == VK_F1) {
        // F1 is Help, Shift+F1 About: both boxes without the mouse.
        Key = 0;
        if (Shift.testFlag(Qt::ShiftModifier))
            lblAboutClick();
        else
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
    // Enter on the focused button sends, as Space does.
    if (control == btnSendMessage && Key == VK_RETURN) {
        Key = 0;
        btnSendMessageClick();
    }
}

void TfrmMain::memMessageChange()
{
    setWindowTitle(Caption(Status::Idle));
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
    setWindowTitle(Caption(Status::Sending));

    const bool sent = ExecuteAndWait(QStringLiteral("net"), SendParameters(edtComputer->Text()),
                                     VerbOpen, ShowHide, SendInput(memMessage->Text()));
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
                              quint8 show, const QByteArray &input)
{
    if (input.size() >= LongestMessage) {
        EndSending();
        setWindowTitle(Caption(Status::TooLong));
        MsgError(ErrorSending() + edtComputer->Text() + QStringLiteral("\n\n") +
                     tr("The message is too long to send; shorten it."),
                 QString(), 0, false);
        return false;
    }
    QTemporaryFile diagnostics(QDir::tempPath() + QStringLiteral("/velumo-net-XXXXXX"));
    std::unique_ptr<QProcess> process =
        MakeProcess(ProgramFor(file, verb, show), parameters, input.size(), diagnostics);

    QEventLoop wait;
    connect(process.get(), &QProcess::finished, &wait, &QEventLoop::quit);
    const QScopedValueRollback<QPointer<QEventLoop>> waiting(m_wait, &wait);
    if (!StartProcess(*process, input, diagnostics)) {
        EndSending();
        setWindowTitle(Caption(Status::CannotRun));
        return false;
    }
    // Events go on being handled while net runs; the loop wakes when it ends, or when the
    // application quits because the window was closed.
    if (process->state() != QProcess::NotRunning)
        wait.exec();
    if (m_terminating || process->state() != QProcess::NotRunning) {
        m_terminating = true;
        LeaveRunning(std::move(process));
        return false;
    }
    EndSending();
    return ReportOutcome(*process, RelayDiagnostics(diagnostics));
}

QString TfrmMain::ProgramFor(const QString &file, quint8 verb, quint8 show) const
{
    // Only "open" means anything for a program here, and net never has a window to show, so any
    // show mode runs it hidden.
    const bool open = verb < ShellVerbs.size() && qstrcmp(ShellVerbs[verb], "open") == 0;
    return open && show < ShowModes.size() ? FindPrivateProgram(file, m_programDir) : QString();
}

void TfrmMain::EndSending()
{
    SetEditorsReadOnly(false);
    btnSendMessage->setEnabled(true);
}

bool TfrmMain::ReportOutcome(const QProcess &process, const QByteArray &said)
{
    QStringList reasons;
    QStringList warnings;
    ReadDiagnostics(said, reasons, warnings);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        setWindowTitle(Caption(Status::Sent));
        if (!warnings.isEmpty())
            ShowSentWarning(warnings.join(u'\n'));
        return true;
    }
    setWindowTitle(Caption(Status::Error));
    // The first line as it always was; below it, why, as net put it.
    QString text = ErrorSending() + edtComputer->Text();
    if (!reasons.isEmpty())
        text += QStringLiteral("\n\n") + reasons.join(u'\n');
    MsgError(text, QString(), 0, false);
    return false;
}

void TfrmMain::ShowSentWarning(const QString &warning)
{
    // Beside the window, not in its way: the message is sent, and the focus stays with it.
    auto *note = new TNoteBeside(
        QMessageBox::Warning, ApplicationTitle(),
        tr("The message was sent, but:") + QStringLiteral("\n\n") + warning, QMessageBox::Ok, this);
    note->setObjectName(QStringLiteral("SentWarning"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setAttribute(Qt::WA_ShowWithoutActivating);
    note->setWindowModality(Qt::NonModal);
    note->show();
}

void TfrmMain::chkAlwaysOnTopChange()
{
    SetStayOnTop(ApplicationWindow(), chkAlwaysOnTop->isChecked());
    MakeSettingsFolder(IniFileName);
    IniWriteBool(IniFileName, SectionSettings, KeyAlwaysOnTop, chkAlwaysOnTop->isChecked(), true);
    if (chkAlwaysOnTop->isChecked() && !CanStayOnTop() &&
        !IniReadBool(IniFileName, SectionSettings, KeyAlwaysOnTopNoted)) {
        // Once for the user, beside the window once it is on the screen.
        IniWriteBool(IniFileName, SectionSettings, KeyAlwaysOnTopNoted, true, true);
        if (isVisible())
            ShowAlwaysOnTopNote();
        else
            WhenNextDrawn(this, [this] { ShowAlwaysOnTopNote(); });
    }
}

QString TfrmMain::AlwaysOnTopUnavailable()
{
    return tr("This desktop (a Wayland session) keeps no program's window above the others, so "
              "Always on top has no effect here. The setting is kept for sessions where it "
              "works.");
}

void TfrmMain::ShowAlwaysOnTopNote()
{
    auto *note = new QMessageBox(QMessageBox::Information, ApplicationTitle(),
                                 AlwaysOnTopUnavailable(), QMessageBox::Ok, this);
    note->setObjectName(QStringLiteral("AlwaysOnTopNote"));
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setWindowModality(Qt::NonModal);
    note->show();
}

void TfrmMain::lblHelpClick()
{
    MsgInfo(HelpText(), QString(), 0, false);
}

void TfrmMain::lblAboutClick()
{
    MsgInfo(AboutText(QCoreApplication::applicationFilePath()), tr("About"), 0, false);
}
