// Window and system helpers: the few things Velumo asks of the desktop, each wrapped in one
// routine that reports its outcome as a Boolean.
#pragma once

#include <QRect>
#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

// The application's title: the caption of message boxes that have none of their own. It is kept
// apart from Qt's display name, which the X11 platform would append to every window caption.
void SetApplicationTitle(const QString &title);
QString ApplicationTitle();

// The application window: the top-level window that stands for the whole program. The first form
// created becomes it.
void SetApplicationWindow(QWidget *window);
QWidget *ApplicationWindow();

bool SetForeground(QWidget *window);
bool IsMinimized(QWidget *window);
bool SetStayOnTop(QWidget *window, bool on);
// Runs job once, as soon as the window's next frame has been drawn: work that only the window
// manager shows waits until the window itself is on the screen. Nothing when the window goes
// first.
void WhenNextDrawn(QWidget *window, std::function<void()> job);

// Where a window with a frame of that size goes so as not to cover another window's frame,
// avoid: beside it, gap away, on its right, its left, below or above it, the first of them that
// lies within available (the screen's area for windows), level with its middle as far as that
// allows. Where none does, the one within available that covers the least of avoid. The top
// left corner of the frame.
QPoint PlaceBeside(const QRect &avoid, const QSize &frame, const QRect &available, int gap);

// --- Windows' names and numbers ---------------------------------------------------------------
// Velumo was first written for Windows, and its window is still worked in Windows' terms. These
// mirror the routines and numbers of that desktop, under their names there: the show commands
// with the table of show modes that callers index, the operating-system families with IsWin9x,
// and the virtual-key codes the forms react to.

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

// Shows the window with the command of row mode of ShowModes; true when it was visible before.
bool ShowWindowAs(QWidget *window, int mode);
// ShowWindowAs with the restore row: the window as it was before it was minimized (any other
// window at its normal size), shown, raised and activated.
bool RestoreAndActivate(QWidget *window);

inline constexpr int VER_PLATFORM_WIN32s = 0;
inline constexpr int VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr int VER_PLATFORM_WIN32_NT = 2;

// The family of the running operating system; this desktop reports the NT family. Tests can
// make it report another.
int PlatformId();
bool IsWin9x();
void SetPlatformIdForTesting(std::optional<int> id);

inline constexpr quint16 VK_BACK = 8;
inline constexpr quint16 VK_TAB = 9;
inline constexpr quint16 VK_RETURN = 13;
inline constexpr quint16 VK_ESCAPE = 27;
inline constexpr quint16 VK_SPACE = 32;
inline constexpr quint16 VK_F1 = 112;

// The virtual-key code of a key event, 0 for keys without one here. Letters and digits have the
// code of their capital letter or digit.
quint16 VirtualKey(const QKeyEvent *event);
