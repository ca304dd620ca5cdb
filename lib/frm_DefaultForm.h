// The base of Velumo's windows: their common look (Tahoma 8 pt, centred on the screen at first
// show), key preview, and the create, show and hide events turned into overridable handlers.
#pragma once

#include <QFont>
#include <QWidget>

class TfrmDefaultForm : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmDefaultForm(QWidget *parent = nullptr);

    // Raises the create event. CreateForm calls it once the form is fully constructed, so that
    // FormCreate reaches the handler of the derived form.
    void Create();

protected:
    // Event handlers. A derived form that takes one over calls the base handler first.
    virtual void FormCreate(QObject *Sender);
    virtual void FormShow(QObject *Sender);
    virtual void FormHide(QObject *Sender);
    // With key preview, the form sees every key pressed in it before the control does. Setting Key
    // to 0 swallows the key.
    virtual void FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift);
    // Asked before the window closes; setting CanClose to false keeps it open.
    virtual void FormCloseQuery(QObject *Sender, bool &CanClose);
    // The key-down event of the control that has the focus; Sender is that control.
    virtual void ControlKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift);

    // Hooks for derived forms, empty here.
    virtual void FormCreated() {}
    virtual void FormInitialized() {}
    virtual void FormHidden() {}
    virtual void FormShown() {}

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // While it lives, the application's font is the form's. A derived form makes its controls
    // under one: Qt's text editors lay out a document of their own in the application's font
    // before they take the form's, and every font looked up costs a match against the installed
    // fonts (a search through all of them when its family is missing, as Tahoma mostly is).
    // Under it, the form's font is the only one looked up.
    class ControlsInFormFont
    {
    public:
        explicit ControlsInFormFont(const TfrmDefaultForm *form);
        ~ControlsInFormFont();
        ControlsInFormFont(const ControlsInFormFont &) = delete;
        ControlsInFormFont &operator=(const ControlsInFormFont &) = delete;

    private:
        QFont m_applicationFont;
    };

private:
    bool m_shownBefore = false;
};

// Creates a form and raises its create event; the first form created becomes the application
// window.
template <typename TForm> TForm *CreateForm()
{
    auto *form = new TForm();
    form->Create();
    return form;
}
