// The controls Velumo's forms are built from: an editable pick list, a memo, a link-styled label
// and the style controllers that give the editors their flat look.
#pragma once

#include "lib_NameList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStringList>

class TNameListModel;

// An editable text with a drop-down list of items. Typing never changes the text by itself (no
// completion, nothing inserted on Enter), and while read-only neither the list nor the keys or the
// wheel can change it.
class TPickEdit : public QComboBox
{
    Q_OBJECT
public:
    explicit TPickEdit(QWidget *parent = nullptr);

    QString Text() const;
    void SetText(const QString &text);
    void SelectAll();

    bool ReadOnly() const;
    void SetReadOnly(bool readOnly);

    // The drop-down list. Replacing it leaves the text as it is and raises no change event.
    QStringList Items() const;
    void SetItems(const QStringList &items);
    // The same list as it is held, which a history of many names is kept in.
    const TNameList &Names() const;
    void SetNames(const TNameList &names);

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    TNameListModel *m_items;
};

// A multi-line editor, both scroll bars shown, lines never wrapped. Its text reads with a carriage
// return and a line feed between lines, whichever way the line was broken.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TMemo(QWidget *parent = nullptr);

    QString Text() const;
    void SelectAll();
    bool ReadOnly() const { return isReadOnly(); }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
};

// A label that looks and acts like a link: drawn in the palette's link colour, underlined, a
// pointing hand, and a click when the mouse button is released over it. It takes no keyboard
// focus; screen readers see a link whose press action clicks it. On a background against which
// the palette's link colour would be hard to read, it uses a lighter (or darker) shade of it.
class TLinkLabel : public QLabel
{
    Q_OBJECT
public:
    explicit TLinkLabel(const QString &caption, QWidget *parent = nullptr);

    // Clicks the link once the events at hand have been handled, as a press of its accessible
    // action does: whoever pressed it does not wait for what the click opens.
    void Press();

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void FollowPalette();

    bool m_pressed = false;
    bool m_following = false;
};

// Gives the editors attached to it a flat border and a flat drop-down button.
class TEditStyleController : public QObject
{
    Q_OBJECT
public:
    explicit TEditStyleController(QObject *parent = nullptr) : QObject(parent) {}
    void Attach(TPickEdit *edit);
    void Attach(TMemo *memo);

private:
    QPointer<QStyle> m_pickEditStyle;
};

// Decides the look of the check boxes attached to it: a flat box, whose frame stands out from the
// window by at least 3 to 1 in any palette, as the rule for controls asks.
class TCheckEditStyleController : public QObject
{
    Q_OBJECT
public:
    explicit TCheckEditStyleController(QObject *parent = nullptr) : QObject(parent) {}
    void Attach(QCheckBox *check);

private:
    QPointer<QStyle> m_checkStyle;
};
