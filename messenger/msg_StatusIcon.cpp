/*
 * Draws the messenger's state as an icon with badges and puts it in the tray once a host is known
 * to be there. Start subscribes to two bus signals and asks a first question; these all lead to
 * LookForHost, and a yes leads to MakeTrayIcon. Show may come before or after that: it keeps the
 * state in m_state and sets the menu's ticks, so an icon made later starts with the latest state.
 * The bus question is asynchronous, so its answer needs a running event loop.
 */
#include "msg_StatusIcon.h"

#include "VelumoIcon.h"
#include "msg_Notify.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <algorithm>

namespace {

// Also the name of the watcher's D-Bus interface: it stands in both places in the signal
// subscription and the property query below.
const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");

// The sizes panels draw status icons at; a host picks the nearest.
constexpr int PictureSizes[] = {16, 22, 24, 32, 48, 64};

// The count of new messages on a red badge in the lower right corner, in white: a white rim
// keeps it apart from the icon below and from a dark panel, and the red from a light one.
void DrawCount(QPainter &painter, int size, int count)
{
    const QString text = count > 99 ? QStringLiteral("99+") : QLocale().toString(count);
    const qreal height = std::max(10.0, size * 0.6);
    QFont font = QApplication::font();
    font.setBold(true);
    // At size 16 the badge is 10 pixels high and the text 8; at size 64 they are 38.4 and 30.
    font.setPixelSize(std::max(8, int(height * 0.78 + 0.5)));
    // Never narrower than high, so that a short count sits in a circle and a longer one in a pill,
    // and never wider than the picture.
    const qreal width = std::min(
        qreal(size), std::max(height, QFontMetricsF(font).horizontalAdvance(text) + height * 0.4));
    const QRectF badge(size - width, size - height, width, height);
    const qreal rim = std::max(1.0, size / 24.0);
    painter.setPen(QPen(Qt::white, rim));
    painter.setBrush(QColor(0xc6, 0x28, 0x28));
    // A pen paints half its width on either side of the outline: moving in by half the rim keeps
    // all of it inside the picture.
    painter.drawRoundedRect(badge.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2), height / 2,
                            height / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(badge, Qt::AlignCenter, text);
}

// Do not disturb: the sign for no entry, a white bar across a dark grey disc with a white rim, in
// the upper left corner.
void DrawDoNotDisturb(QPainter &painter, int size)
{
    const qreal diameter = std::max(8.0, size * 0.5);
    const qreal rim = std::max(1.0, size / 24.0);
    const QRectF sign(0, 0, diameter, diameter);
    painter.setPen(QPen(Qt::white, rim));
    painter.setBrush(QColor(0x37, 0x47, 0x4f));
    painter.drawEllipse(sign.adjusted(rim / 2, rim / 2, -rim / 2, -rim / 2));
    // Without this the bar would get the rim's outline too and come out thicker.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRect(QRectF(diameter * 0.25, diameter * 0.42, diameter * 0.5, diameter * 0.16));
}

} // namespace

TStatusIcon::TStatusIcon(QObject *parent) : QObject(parent), mnuStatus(std::make_unique<QMenu>())
{
    mnuStatus->setObjectName(QStringLiteral("mnuStatus"));
    actOpen = mnuStatus->addAction(tr("&Open Messages"));
    actOpen->setObjectName(QStringLiteral("actOpen"));
    mnuStatus->addSeparator();
    actDoNotDisturb = mnuStatus->addAction(tr("&Do Not Disturb"));
    actDoNotDisturb->setObjectName(QStringLiteral("actDoNotDisturb"));
    actDoNotDisturb->setCheckable(true);
    actReceive = mnuStatus->addAction(tr("&Receive Messages"));
    actReceive->setObjectName(QStringLiteral("actReceive"));
    actReceive->setCheckable(true);
    // Agrees with the default State, so the menu is right before the first Show.
    actReceive->setChecked(true);
    mnuStatus->addSeparator();
    actQuit = mnuStatus->addAction(tr("&Quit"));
    actQuit->setObjectName(QStringLiteral("actQuit"));
}

// Left to QObject's destructor, m_tray would outlive mnuStatus, which goes as a member right after
// this body. Deleting it here also takes it off the list of children, so it is not deleted twice.
TStatusIcon::~TStatusIcon()
{
    // The icon goes before its menu.
    delete m_tray;
}

QString TStatusIcon::ToolTip(const State &state)
{
    QStringList lines = {tr("Velumo Messenger")};
    if (state.unacknowledged == 0)
        lines << tr("No new messages");
    else if (state.unacknowledged == 1)
        lines << tr("1 new message");
    else
        lines << tr("%n new messages", nullptr, state.unacknowledged);
    if (!state.receiving)
        lines << tr("Receiving is off: messages sent to you do not arrive.");
    if (state.doNotDisturb)
        lines << tr("Do not disturb is on: new messages wait without popping up.");
    return lines.join(u'\n');
}

QIcon TStatusIcon::Picture(const State &state)
{
    const QIcon base = VelumoIcon();
    QIcon icon;
    for (const int size : PictureSizes) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Greyed while nothing is received.
        painter.drawPixmap(
            QRect(0, 0, size, size),
            base.pixmap(QSize(size, size), state.receiving ? QIcon::Normal : QIcon::Disabled));
        if (state.doNotDisturb)
            DrawDoNotDisturb(painter, size);
        // Drawn last, as the two signs overlap: at size 16 the disc reaches down to 8 and the
        // badge begins at 6.
        if (state.unacknowledged > 0)
            DrawCount(painter, size, state.unacknowledged);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void TStatusIcon::Show(const State &state)
{
    // Compared before m_state is overwritten; the six pictures are drawn again only for a real
    // change.
    const bool changed = !(state == m_state);
    m_state = state;
    // Set even when the state is the same: a click ticks or unticks the action by itself, and this
    // brings it back to the state.
    actDoNotDisturb->setChecked(state.doNotDisturb);
    actReceive->setChecked(state.receiving);
    if (m_tray && changed) {
        m_tray->setIcon(Picture(state));
        m_tray->setToolTip(ToolTip(state));
    }
}

void TStatusIcon::Start()
{
    // The flag is set before the bus is looked at, so a second call does nothing, even when the
    // first found no bus.
    if (std::exchange(m_started, true) || !SessionBusExists())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A watcher that comes, and a host that registers with the watcher there, are looked at.
    auto *watcher = new QDBusServiceWatcher(WatcherService, bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TStatusIcon::LookForHost);
    bus.connect(WatcherService, WatcherPath, WatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(LookForHost()));
    // Asked after subscribing: a host already there sends no signal, and one that registers
    // meanwhile is not missed.
    LookForHost();
}

void TStatusIcon::LookForHost()
{
    if (m_tray)
        return;
    // The answer under way may predate the host just announced, so one more question is noted;
    // several announcements make one.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    QDBusMessage get = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // A watcher that the bus could start on demand is no host yet.
    get.setAutoStartService(false);
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *done) {
        done->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusVariant> reply = *done;
        // An error, as when no watcher runs, counts as no. The note is cleared before asking
        // again, so this cannot go round without a new signal.
        if (!reply.isError() && reply.value().variant().toBool())
            MakeTrayIcon();
        else if (std::exchange(m_askAgain, false))
            LookForHost();
    });
}

void TStatusIcon::MakeTrayIcon()
{
    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName(QStringLiteral("trayStatus"));
    m_tray->setContextMenu(mnuStatus.get());
    m_tray->setIcon(Picture(m_state));
    m_tray->setToolTip(ToolTip(m_state));
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                // Other reasons, such as the click for the context menu, do not open the messages.
                if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick)
                    Q_EMIT Activated();
            });
    m_tray->show();
}
