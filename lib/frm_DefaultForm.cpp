/*
 * Turns a window's Qt events into calls of virtual handlers, which by default do nothing or pass
 * on to an empty hook. Keys come through a filter on the whole application, narrowed here to this
 * window; the form's handler runs before the control's, and both share one key code by reference.
 * Showing, hiding and closing come through the widget's own event overrides.
 */
#include "frm_DefaultForm.h"

#include "lib_Windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>

TfrmDefaultForm::TfrmDefaultForm(QWidget *parent) : QWidget(parent)
{
    setGeometry(190, 101, 435, 375);
    QFont formFont(QStringLiteral("Tahoma"));
    formFont.setPointSize(8);
    setFont(formFont);
    // Key preview: the form sees every key of its window before the focused control does.
    qApp->installEventFilter(this);
}

TfrmDefaultForm::ControlsInFormFont::ControlsInFormFont(const TfrmDefaultForm *form)
    : m_applicationFont(QApplication::font())
{
    // The initializer has already saved the previous font, so nested guards must end in reverse
    // order.
    QApplication::setFont(form->font());
}

TfrmDefaultForm::ControlsInFormFont::~ControlsInFormFont()
{
    // Boxes and other windows keep the font of the desktop.
    QApplication::setFont(m_applicationFont);
}

void TfrmDefaultForm::Create()
{
    if (!ApplicationWindow())
        SetApplicationWindow(this);
    FormCreate(this);
}

void TfrmDefaultForm::FormCreate(QObject *)
{
    FormCreated();
}

void TfrmDefaultForm::FormShow(QObject *)
{
    FormShown();
}

void TfrmDefaultForm::FormHide(QObject *)
{
    FormHidden();
}

void TfrmDefaultForm::FormKeyDown(QObject *, quint16 &, Qt::KeyboardModifiers) {}

void TfrmDefaultForm::FormCloseQuery(QObject *, bool &) {}

void TfrmDefaultForm::ControlKeyDown(QObject *, quint16 &, Qt::KeyboardModifiers) {}

bool TfrmDefaultForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key the focused control ignores travels on to its parents, and this filter sees it at
    // every step; only its first delivery, to the focused control, counts.
    auto *target = static_cast<QWidget *>(watched);
    QWidget *focus = QApplication::focusWidget();
    if (target != (focus ? focus : this) || target->window() != this)
        return false;
    auto *keyEvent = static_cast<QKeyEvent *>(event);
    quint16 key = VirtualKey(keyEvent);
    if (key == 0)
        return false;
    FormKeyDown(this, key, keyEvent->modifiers());
    // A zero from the form's handler stops here; a different nonzero code reaches ControlKeyDown,
    // but the control itself still gets the original event.
    if (key != 0)
        ControlKeyDown(target, key, keyEvent->modifiers());
    if (key == 0) {
        keyEvent->accept();
        return true;
    }
    return false;
}

void TfrmDefaultForm::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, as when a minimized window is restored; they
    // neither move the form nor call FormShow.
    if (!event->spontaneous()) {
        if (!m_shownBefore) {
            m_shownBefore = true;
            if (const QScreen *screen = this->screen()) {
                QRect centred = geometry();
                // On an available area of 1920 by 1080 at the origin, the centre is (959, 539), so
                // a 435 by 375 form goes to (742, 352).
                centred.moveCenter(screen->availableGeometry().center());
                move(centred.topLeft());
            }
        }
        FormShow(this);
    }
    QWidget::showEvent(event);
}

void TfrmDefaultForm::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous())
        FormHide(this);
    QWidget::hideEvent(event);
}

void TfrmDefaultForm::closeEvent(QCloseEvent *event)
{
    // Starts true because the base handler leaves it untouched.
    bool canClose = true;
    FormCloseQuery(this, canClose);
    if (canClose)
        event->accept();
    else
        event->ignore();
}
