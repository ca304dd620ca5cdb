#include "lib_Controls.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QSignalBlocker>
#include <QStringListModel>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>

namespace {

// A one-line field keeps the first line of what is pasted or dropped into it, as one-line fields
// do: a line break never gets into it. The field held none before, so every line break came
// with the text just put in, which ends at the cursor.
class FirstLineValidator : public QValidator
{
public:
    using QValidator::QValidator;

    State validate(QString &input, int &pos) const override
    {
        const auto isBreak = [](QChar c) { return c == u'\n' || c == u'\r'; };
        const auto first = std::find_if(input.cbegin(), input.cend(), isBreak) - input.cbegin();
        if (first == input.size())
            return Acceptable;
        const qsizetype end = std::max<qsizetype>(pos, first);
        input.remove(first, end - first);
        input.removeIf(isBreak);
        pos = int(first);
        return Acceptable;
    }
};

} // namespace

TPickEdit::TPickEdit(QWidget *parent) : QComboBox(parent), m_items(new QStringListModel(this))
{
    // A plain list model: a history of thousands of names is set in one step.
    setModel(m_items);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    setDuplicatesEnabled(true);
    setMaxVisibleItems(12);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setValidator(new FirstLineValidator(this));
}

QString TPickEdit::Text() const
{
    return lineEdit()->text();
}

void TPickEdit::SetText(const QString &text)
{
    lineEdit()->setText(text);
}

void TPickEdit::SelectAll()
{
    lineEdit()->selectAll();
}

bool TPickEdit::ReadOnly() const
{
    return lineEdit()->isReadOnly();
}

void TPickEdit::SetReadOnly(bool readOnly)
{
    lineEdit()->setReadOnly(readOnly);
    if (readOnly)
        hidePopup();
}

QStringList TPickEdit::Items() const
{
    return m_items->stringList();
}

void TPickEdit::SetItems(const QStringList &items)
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = edit->selectedText().size();
    {
        // The combo box would put its first item into the text; the text belongs to the user.
        const QSignalBlocker blockCombo(this);
        const QSignalBlocker blockEdit(edit);
        m_items->setStringList(items);
        setCurrentIndex(-1);
        edit->setText(text);
        if (selectionStart >= 0)
            edit->setSelection(selectionStart, selectionLength);
        else
            edit->setCursorPosition(cursor);
    }
}

void TPickEdit::showPopup()
{
    if (!ReadOnly())
        QComboBox::showPopup();
}

void TPickEdit::keyPressEvent(QKeyEvent *event)
{
    if (ReadOnly()) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_F4:
            event->accept();
            return;
        default:
            break;
        }
    }
    QComboBox::keyPressEvent(event);
}

void TPickEdit::wheelEvent(QWheelEvent *event)
{
    if (ReadOnly()) {
        event->accept();
        return;
    }
    QComboBox::wheelEvent(event);
}

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
}

QString TMemo::Text() const
{
    // The raw text keeps every character as typed (toPlainText() would turn no-break spaces into
    // blanks); paragraph ends and Shift+Enter line breaks both become CR LF.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    text.replace(QChar::LineSeparator, QStringLiteral("\r\n"));
    return text;
}

void TMemo::SelectAll()
{
    selectAll();
}

TLinkLabel::TLinkLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    QPalette linkPalette = palette();
    linkPalette.setColor(QPalette::WindowText, Qt::blue);
    setPalette(linkPalette);
}

void TLinkLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}

namespace {

// Draws a pick edit as a flat box: a thin dark border and a flat drop-down button.
class FlatPickEditStyle : public QProxyStyle
{
public:
    // No base style of its own: it draws on top of the application's style.
    FlatPickEditStyle() = default;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                            QPainter *painter, const QWidget *widget) const override
    {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        if (control != CC_ComboBox || !combo) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->save();
        const QRect frame = option->rect.adjusted(0, 0, -1, -1);
        painter->fillRect(option->rect, option->palette.base());
        QRect button = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
        button.setTop(frame.top());
        button.setBottom(frame.bottom());
        button.setRight(frame.right());
        painter->fillRect(button, option->palette.button());
        painter->setPen(option->palette.color(QPalette::Dark));
        painter->drawRect(frame);
        painter->drawLine(button.topLeft(), button.bottomLeft());
        QStyleOption arrow(*option);
        arrow.rect = button.adjusted(3, 0, -2, 0);
        arrow.state &= ~State_Sunken;
        drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
        painter->restore();
    }
};

} // namespace

void TEditStyleController::Attach(TPickEdit *edit)
{
    if (!m_pickEditStyle) {
        m_pickEditStyle = new FlatPickEditStyle;
        m_pickEditStyle->setParent(this);
    }
    edit->setStyle(m_pickEditStyle);
}

void TEditStyleController::Attach(TMemo *memo)
{
    memo->setFrameStyle(QFrame::Box | QFrame::Plain);
    memo->setLineWidth(1);
    QPalette framePalette = memo->palette();
    framePalette.setColor(QPalette::WindowText, framePalette.color(QPalette::Dark));
    memo->setPalette(framePalette);
}

void TCheckEditStyleController::Attach(QCheckBox *check)
{
    // The toolkit's check box is flat already: a plain square with a thin border. The controller
    // is kept so that every check box of a form has one place that decides its look.
    Q_UNUSED(check);
}
