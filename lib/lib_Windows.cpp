/*
 * Carries out window requests, partly phrased as Windows show commands, through Qt widgets.
 * Callers may pass a child widget to the routines that raise, show, minimize-test or pin a window,
 * since these climb to its top-level window first; WhenNextDrawn instead watches exactly the
 * widget it is given. ShowWindowAs turns a table index into a window state and one of two helpers,
 * with or without activation, and RestoreAndActivate is one fixed row of it. The title, the
 * application window and the platform override are process-wide state held here.
 */
#include "lib_Windows.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace {

QString g_applicationTitle;
// A QPointer turns null when the window is destroyed, so ApplicationWindow then returns nullptr
// instead of a dangling pointer.
QPointer<QWidget> g_applicationWindow;

} // namespace

void SetApplicationTitle(const QString &title)
{
    g_applicationTitle = title;
}

QString ApplicationTitle()
{
    return g_applicationTitle;
}

void SetApplicationWindow(QWidget *window)
{
    g_applicationWindow = window ? window->window() : nullptr;
}

QWidget *ApplicationWindow()
{
    return g_applicationWindow.data();
}

bool SetForeground(QWidget *window)
{
    if (!window)
        return false;
    window = window->window();
    // A hidden window is left hidden and reported as false. True means only that raising and
    // activation were requested, not that the desktop granted them.
    if (!window->isVisible())
        return false;
    window->raise();
    window->activateWindow();
    return true;
}

bool IsMinimized(QWidget *window)
{
    return window && window->window()->isMinimized();
}

namespace {

// Waits for a window's next paint, then leaves job to the event loop, which runs it once the
// frame is on the screen.
class FirstFrameWatch : public QObject
{
public:
    // The window is the parent, so it owns the watch: if the window is destroyed first, the watch
    // and its pending job go too.
    FirstFrameWatch(QWidget *window, std::function<void()> job)
        : QObject(window), m_job(std::move(job))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Removed at the first paint, so further paints before the timer fires cannot queue
            // the job again.
            watched->removeEventFilter(this);
            // A filter sees the event before the window does, so at this point nothing has been
            // painted yet.
            QTimer::singleShot(0, this, [this] {
                m_job();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_job;
};

} // namespace

void WhenNextDrawn(QWidget *window, std::function<void()> job)
{
    // With no window to wait for, the job runs at once, before this call returns.
    if (!window)
        return job();
    new FirstFrameWatch(window, std::move(job));
}

QPoint PlaceBeside(const QRect &avoid, const QSize &frame, const QRect &available, int gap)
{
    // Within available as far as it goes; a frame larger than available keeps its top left in.
    const auto within = [&](int x, int y) {
        // QRect::right() is left + width - 1, hence the + 1. With available 0 to 1919, a frame 400
        // wide gets x of at most 1520; one 2000 wide would get -80, which the outer max lifts to
        // 0.
        x = std::max(available.left(), std::min(x, available.right() + 1 - frame.width()));
        y = std::max(available.top(), std::min(y, available.bottom() + 1 - frame.height()));
        return QRect(QPoint(x, y), frame);
    };
    const int level = avoid.top() + (avoid.height() - frame.height()) / 2;
    const int middle = avoid.left() + (avoid.width() - frame.width()) / 2;
    const QRect sides[] = {
        within(avoid.right() + 1 + gap, level),
        within(avoid.left() - gap - frame.width(), level),
        within(middle, avoid.bottom() + 1 + gap),
        within(middle, avoid.top() - gap - frame.height()),
    };
    // Clamping may have pushed a candidate back over avoid or into its gap; this rejects both. If
    // avoid spans x 100 to 299 and gap is 10, clear ends at 309 and an unclamped right-hand frame
    // starts at 310, so it passes.
    const QRect clear = avoid.adjusted(-gap, -gap, gap, gap);
    for (const QRect &side : sides) {
        if (!side.intersects(clear) && available.contains(side))
            return side.topLeft();
    }
    const auto covered = [&](const QRect &side) {
        const QRect both = side.intersected(avoid);
        return qint64(both.width()) * both.height();
    };
    // On a tie the first minimum wins, which keeps the order right, left, below, above.
    return std::min_element(std::begin(sides), std::end(sides),
                            [&](const QRect &a, const QRect &b) { return covered(a) < covered(b); })
        ->topLeft();
}

bool SetStayOnTop(QWidget *window, bool on)
{
    if (!window)
        return false;
    window = window->window();
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow *handle = window->windowHandle()) {
        // QWidget::setWindowFlags would re-create the native window and hide it; telling the
        // native window directly keeps it where it is, at its size, on the screen.
        window->overrideWindowFlags(flags);
        // Both calls are needed: the override changes only the widget's record of its flags, this
        // one the native window.
        handle->setFlags(flags);
    } else {
        window->setWindowFlags(flags);
    }
    return true;
}

// --- Windows' names and numbers ---------------------------------------------------------------

namespace {

// Shows the window without taking the focus from the window that has it.
void showWithoutActivating(QWidget *window, Qt::WindowStates state)
{
    // Put back afterwards, so that a later plain show() activates or not as the window was set up
    // to.
    const bool had = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->setWindowState(state);
    window->show();
    window->setAttribute(Qt::WA_ShowWithoutActivating, had);
}

void showActivated(QWidget *window, Qt::WindowStates state)
{
    window->setWindowState(state);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

bool ShowWindowAs(QWidget *window, int mode)
{
    if (!window || mode < 0 || mode >= int(ShowModes.size()))
        return false;
    window = window->window();
    // Read before the switch, which changes visibility. False thus means either a window hidden
    // until now or a mode outside the table.
    const bool wasVisible = window->isVisible();
    const Qt::WindowStates state = window->windowState();
    const Qt::WindowStates normal = state & ~(Qt::WindowMinimized | Qt::WindowMaximized);

    switch (ShowModes[size_t(mode)]) {
    case SW_HIDE:
        window->hide();
        break;
    case SW_MAXIMIZE: // also SW_SHOWMAXIMIZED
        showActivated(window, normal | Qt::WindowMaximized);
        break;
    // The maximized bit stays set beside the minimized one, so SW_RESTORE can later bring the
    // window back maximized.
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        showWithoutActivating(window, state | Qt::WindowMinimized);
        break;
    case SW_SHOWMINIMIZED:
        showActivated(window, state | Qt::WindowMinimized);
        break;
    case SW_RESTORE:
        // A minimized window goes back to what it was before, maximized ones included; any
        // other window goes back to its normal size.
        showActivated(window,
                      state.testFlag(Qt::WindowMinimized) ? state & ~Qt::WindowMinimized : normal);
        break;
    case SW_SHOW:
        showActivated(window, state);
        break;
    case SW_SHOWDEFAULT:
    case SW_SHOWNORMAL:
        showActivated(window, normal);
        break;
    case SW_SHOWNA:
        showWithoutActivating(window, state);
        break;
    case SW_SHOWNOACTIVATE:
        showWithoutActivating(window, normal);
        break;
    default:
        return false;
    }
    return wasVisible;
}

bool RestoreAndActivate(QWidget *window)
{
    constexpr int Restore = 3;
    // Ties the index to the table: reordering ShowModes stops the build here instead of silently
    // running another command.
    static_assert(ShowModes[Restore] == SW_RESTORE);
    return ShowWindowAs(window, Restore);
}

namespace {
std::optional<int> g_platformIdForTesting;
} // namespace

int PlatformId()
{
    return g_platformIdForTesting.value_or(VER_PLATFORM_WIN32_NT);
}

void SetPlatformIdForTesting(std::optional<int> id)
{
    // An empty optional ends the override, and PlatformId reports the NT family again.
    g_platformIdForTesting = id;
}

bool IsWin9x()
{
    return PlatformId() == VER_PLATFORM_WIN32_WINDOWS;
}

quint16 VirtualKey(const QKeyEvent *event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
        return VK_TAB;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_F1:
        return VK_F1;
    default:
        // Qt's codes for these keys equal the character codes, A being 65 in both schemes. The
        // special keys above, Space aside, have Qt codes too large for 16 bits and need their own
        // cases.
        if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
            return quint16(key);
        return 0;
    }
}
