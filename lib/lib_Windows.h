// Window and system helpers: the few things Velumo asks of the desktop, each wrapped in one
// routine that reports its outcome as a Boolean.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QIODevice;
class QKeyEvent;
class QWidget;

// Show commands, numbered as on the desktop Velumo was first written for.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// How a window is shown, by the index callers pass to ShowWindowAs.
inline constexpr std::array<int, 12> ShowModes = {
    SW_HIDE,            // 0 hide
    SW_MAXIMIZE,        // 1 maximize
    SW_MINIMIZE,        // 2 minimize
    SW_RESTORE,         // 3 restore
    SW_SHOW,            // 4 show
    SW_SHOWDEFAULT,     // 5 show default
    SW_SHOWMAXIMIZED,   // 6 show maximized
    SW_SHOWMINIMIZED,   // 7 show minimized
    SW_SHOWMINNOACTIVE, // 8 show minimized, not activated
    SW_SHOWNA,          // 9 show, not activated
    SW_SHOWNOACTIVATE,  // 10 show normal, not activated
    SW_SHOWNORMAL,      // 11 show normal
};

// Operating-system families, as the platform check names them.
inline constexpr int VER_PLATFORM_WIN32s = 0;
inline constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr int VER_PLATFORM_WIN32_NT = 2;

// Virtual-key codes of the keys the forms react to.
inline constexpr quint16 VK_RETURN = 13;
inline constexpr quint16 VK_ESCAPE = 27;
inline constexpr quint16 VK_F1 = 112;

// The application's title: the caption of message boxes that have none of their own. It is kept
// apart from Qt's display name, which the X11 platform would append to every window caption.
void SetApplicationTitle(const QString &title);
QString ApplicationTitle();

// The application window: the top-level window that stands for the whole program. The first form
// created becomes it.
void SetApplicationWindow(QWidget *window);
QWidget *ApplicationWindow();

// The family of the running operating system; this desktop reports the NT family. Tests can
// make it report another.
int PlatformId();
bool IsWin9x();
void SetPlatformIdForTesting(std::optional<int> id);

bool SetForeground(QWidget *window);
bool ShowWindowAs(QWidget *window, int mode);
bool IsMinimized(QWidget *window);
bool SetStayOnTop(QWidget *window, bool on);
// Runs job once, as soon as the window's next frame has been drawn: work that only the window
// manager shows waits until the window itself is on the screen. Nothing when the window goes
// first.
void WhenNextDrawn(QWidget *window, std::function<void()> job);

// The four numbers of an executable's version (major, minor, release, build), read from the file;
// false, with all four 0, when the file has none. The second form reads an open file.
bool GetFileVersion(const QString &path, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build);
bool GetFileVersion(QIODevice &file, unsigned &major, unsigned &minor, unsigned &release,
                    unsigned &build);

// One copy per user. The first copy of the program to start holds a lock in the user's runtime
// directory and listens beside it; a later copy hands its activation over to it and ends.
enum class InstanceRole {
    First,     // this is the only copy: go on
    Second,    // another copy runs and was asked to come forward: end without showing anything
    Unguarded, // no rendezvous could be made: go on, and further copies may start too
};

// The name of Velumo's guard, which other programs of Velumo's use to reach it.
extern const QString SingleInstanceName;

// startupToken is the desktop's startup-notification token of this start, when there is one: a
// second copy passes it on, so that the desktop lets the first copy take the focus.
// activate false makes a later copy only check that the first one runs, without bringing it
// forward.
InstanceRole CheckSingleInstance(const QString &name, const QByteArray &startupToken = {},
                                 bool activate = true);
// Gives up the guard; a later start then runs as the first copy.
void ReleaseSingleInstance();

// A request from another process of the user to the first copy: a later start of the program
// ("ACTIVATE"), or another program asking it to do something ("COMPOSE": come forward, ready to
// write to the name in argument). A later start that only checks that the first copy runs is
// answered without a request.
struct InstanceRequest
{
    QByteArray verb;
    quint32 time = 0;     // the X server time of the request, 0 when unknown
    QByteArray startupId; // the startup-notification id of the start that asked, if any
    QString argument;
};
using InstanceRequestHandler = std::function<void(const InstanceRequest &)>;
// What the first copy does with requests; without a handler it comes forward for each.
void SetInstanceRequestHandler(InstanceRequestHandler handler);
// Brings the application window forward for a request: restored when minimized, then activated
// with the request's time, and the start's startup notification ended.
void ComeForward(const InstanceRequest &request);
// Sends a request to the copy of the program guarded by name, when one runs for this user; for
// up to connectMs, a copy that does not listen yet is asked again (0: ask once). True once it
// has accepted the request.
bool SendInstanceRequest(const QString &name, const QByteArray &verb, const QString &argument,
                         int connectMs = 5000);

// Makes SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C, a closed terminal) end the event loops as
// a normal quit does, so that the program still ends with exit code 0 and its clean-up.
void QuitOnTerminationSignals();

// The desktop's startup-notification token of this start (DESKTOP_STARTUP_ID on X11,
// XDG_ACTIVATION_TOKEN on Wayland), empty when there is none. Read it before the application
// object is made: that takes it out of the environment as it starts.
QByteArray StartupToken();

// The virtual-key code of a key event, 0 for keys without one here.
quint16 VirtualKey(const QKeyEvent *event);

// Launching programs. A parameter string is split into arguments by the usual rules of the
// Windows command line: blanks and tabs separate, double quotes group, and backslashes are
// literal except before a double quote. No shell ever sees the string.
QStringList SplitParameters(const QString &parameters);
// The text as one double-quoted parameter that SplitParameters gives back unchanged.
QString QuoteParameter(const QString &text);
// The full path of the program to run for file: a path as it is, otherwise the program of that
// name in preferredDir when the user may trust both (lib_Places.h), otherwise the first one on
// PATH. Empty when there is none.
QString FindProgram(const QString &file, const QString &preferredDir);
