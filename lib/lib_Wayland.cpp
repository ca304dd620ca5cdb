#include "lib_Wayland.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include "xdg-activation-v1-client-protocol.h"
#include <wayland-client.h>

namespace {

constexpr qsizetype LongestToken = 1024;

// The xdg-activation global and the token asked for, on a queue of their own.
struct TokenRequest
{
    xdg_activation_v1 *activation = nullptr;
    QByteArray token;
    bool done = false;
};

void onGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t)
{
    auto *request = static_cast<TokenRequest *>(data);
    if (!request->activation && qstrcmp(interface, xdg_activation_v1_interface.name) == 0)
        request->activation = static_cast<xdg_activation_v1 *>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
}

void onGlobalRemoved(void *, wl_registry *, uint32_t) {}

const wl_registry_listener RegistryListener = {&onGlobal, &onGlobalRemoved};

void onTokenDone(void *data, xdg_activation_token_v1 *, const char *token)
{
    auto *request = static_cast<TokenRequest *>(data);
    request->token = token;
    request->done = true;
}

const xdg_activation_token_v1_listener TokenListener = {&onTokenDone};

} // namespace

bool IsWaylandSession()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool CanShowWithoutActivating()
{
    return !IsWaylandSession();
}

bool CanStayOnTop()
{
    return !IsWaylandSession();
}

QByteArray ActivationToken(const QByteArray &token)
{
    if (token.isEmpty() || token.size() > LongestToken)
        return {};
    for (const char c : token) {
        if (c <= ' ' || c > '~')
            return {};
    }
    return token;
}

bool ActivateWithToken(QWidget *window, const QByteArray &token)
{
    const QByteArray valid = ActivationToken(token);
    if (!IsWaylandSession() || valid.isEmpty() || !window)
        return false;
    QWindow *handle = window->window()->windowHandle();
    if (!handle || !window->window()->isVisible())
        return false;
    // Qt's Wayland platform (6.4) activates with the token it finds in the environment, as a
    // launcher leaves it there, and takes it away again; it has no other way to be given one.
    qputenv("XDG_ACTIVATION_TOKEN", valid);
    handle->requestActivate();
    qunsetenv("XDG_ACTIVATION_TOKEN");
    return true;
}

bool BringForward(QWidget *window, const QByteArray &token)
{
    if (!IsWaylandSession() || !window)
        return false;
    window = window->window();
    if (!window->isVisible() || window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
    }
    window->raise();
    if (!ActivateWithToken(window, token) && QGuiApplication::focusWindow())
        window->activateWindow(); // Qt asks for a token on behalf of its window that has the keys
    return true;
}

QByteArray RequestActivationToken(QWidget *window, const QString &appId)
{
    if (!IsWaylandSession())
        return {};
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    auto *display =
        native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display"))
               : nullptr;
    if (!display)
        return {};
    // The seat and the serial of the last input Qt's connection got: the compositor gives a
    // token that lets another window come forward only for the user's own recent input.
    auto *seat = static_cast<wl_seat *>(native->nativeResourceForIntegration("wl_seat"));
    const auto serial = uint32_t(quintptr(native->nativeResourceForIntegration("serial")));
    QWindow *handle = window ? window->window()->windowHandle() : nullptr;
    auto *surface =
        handle ? static_cast<wl_surface *>(native->nativeResourceForWindow("surface", handle))
               : nullptr;

    // A queue of its own on Qt's connection, so that Qt's own events are left to Qt.
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_registry *registry = wl_display_get_registry(wrapper);
    TokenRequest request;
    wl_registry_add_listener(registry, &RegistryListener, &request);
    if (wl_display_roundtrip_queue(display, queue) >= 0 && request.activation) {
        xdg_activation_token_v1 *token = xdg_activation_v1_get_activation_token(request.activation);
        xdg_activation_token_v1_add_listener(token, &TokenListener, &request);
        if (seat && serial != 0)
            xdg_activation_token_v1_set_serial(token, serial, seat);
        if (surface)
            xdg_activation_token_v1_set_surface(token, surface);
        if (!appId.isEmpty())
            xdg_activation_token_v1_set_app_id(token, appId.toUtf8().constData());
        xdg_activation_token_v1_commit(token);
        // The compositor answers a commit at once, before the round trip's own answer.
        (void)wl_display_roundtrip_queue(display, queue);
        xdg_activation_token_v1_destroy(token);
        xdg_activation_v1_destroy(request.activation);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return request.done ? ActivationToken(request.token) : QByteArray();
}
