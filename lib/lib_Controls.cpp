#include "lib_Controls.h"

#include <QAbstractListModel>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>
#include <QTextDocument>
#include <QValidator>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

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

// The drop-down list's names for the combo box, each made into a string only when a view asks
// for it.
class TNameListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(std::min<qsizetype>(m_names.size(), INT_MAX));
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_names.size() ||
            (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return m_names.at(index.row());
    }

    const TNameList &Names() const { return m_names; }

    void SetNames(const TNameList &names)
    {
        beginResetModel();
        m_names = names;
        endResetModel();
    }

private:
    TNameList m_names;
};

TPickEdit::TPickEdit(QWidget *parent) : QComboBox(parent), m_items(new TNameListModel(this))
{
    // A model of the names as they are held: a history of thousands of names is set in one step.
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
    return m_items->Names().ToStringList();
}

void TPickEdit::SetItems(const QStringList &items)
{
    SetNames(TNameList::FromStringList(items));
}

const TNameList &TPickEdit::Names() const
{
    return m_items->Names();
}

void TPickEdit::SetNames(const TNameList &names)
{
    QLineEdit *edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = int(edit->selectedText().size());
    {
        // The combo box would put its first item into the text; the text belongs to the user.
        const QSignalBlocker blockCombo(this);
        const QSignalBlocker blockEdit(edit);
        m_items->SetNames(names);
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

namespace {

// The relative luminance of a colour, and the contrast ratio of two, as the Web Content
// Accessibility Guidelines define them.
double Luminance(const QColor &colour)
{
    // The linear light of each 8-bit channel value, worked out by the compiler: the screen
    // shows no finer steps, and the start of the program needs no call into the maths library.
    static constexpr std::array<double, 256> linear = [] {
        std::array<double, 256> table{};
        for (size_t i = 0; i < table.size(); ++i) {
            const double c = double(i) / 255.0;
            table[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return table;
    }();
    const QRgb rgb = colour.rgb();
    return 0.2126 * linear[size_t(qRed(rgb))] + 0.7152 * linear[size_t(qGreen(rgb))] +
           0.0722 * linear[size_t(qBlue(rgb))];
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Text this small needs a contrast of 4.5 to 1 with its background; what tells a control and its
// state (a check box's frame, its check mark) needs 3 to 1 with what is next to it.
constexpr double ReadableContrast = 4.5;
constexpr double ControlContrast = 3;

// The colour, or when it is too faint on the background the shade of it nearest to it that has
// the contrast asked for: mixed with white on a dark background, with black on a light one.
QColor ContrastingOn(const QColor &colour, const QColor &background, double contrast)
{
    if (Contrast(colour, background) >= contrast)
        return colour;
    const QColor towards =
        Contrast(Qt::white, background) >= Contrast(Qt::black, background) ? Qt::white : Qt::black;
    const auto mix = [&](double t) {
        const QColor from = colour.toRgb();
        return QColor::fromRgbF(float(from.redF() + (towards.redF() - from.redF()) * t),
                                float(from.greenF() + (towards.greenF() - from.greenF()) * t),
                                float(from.blueF() + (towards.blueF() - from.blueF()) * t),
                                float(from.alphaF()));
    };
    // The contrast grows with the share of white (or black): halve until the least share that is
    // enough is found, to well under one step of a colour channel.
    double enough = 1;
    double tooLittle = 0;
    for (int step = 0; step < 16; ++step) {
        const double t = (enough + tooLittle) / 2;
        if (Contrast(mix(t), background) >= contrast)
            enough = t;
        else
            tooLittle = t;
    }
    QColor readable = mix(enough);
    // Rounded to 8 bits a channel, the colour must still have it.
    readable = QColor(readable.rgba());
    while (Contrast(readable, background) < contrast && readable != towards && enough < 1) {
        enough = std::min(1.0, enough + 1.0 / 255);
        readable = QColor(mix(enough).rgba());
    }
    return readable;
}

// What screen readers see of a link label: a link with its caption as its name, and a press
// action that clicks it.
class LinkLabelAccessible : public QAccessibleWidget
{
public:
    explicit LinkLabelAccessible(TLinkLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = static_cast<const QLabel *>(widget())->text();
        return text;
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && widget()->isEnabled())
            static_cast<TLinkLabel *>(widget())->Press();
    }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }
};

QAccessibleInterface *LinkLabelAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TLinkLabel") && object && object->isWidgetType())
        return new LinkLabelAccessible(static_cast<TLinkLabel *>(object));
    return nullptr;
}

} // namespace

TLinkLabel::TLinkLabel(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(LinkLabelAccessibleFactory);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);

    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    setFont(linkFont);
    setForegroundRole(QPalette::Link);
    FollowPalette();
}

void TLinkLabel::Press()
{
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT clicked(); }, Qt::QueuedConnection);
}

void TLinkLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        FollowPalette();
}

// The label draws in the link colour of the palette it inherits, unless that is unreadable on
// the window behind it; it is worked out again whenever the palette changes.
void TLinkLabel::FollowPalette()
{
    if (m_following)
        return;
    const QScopedValueRollback<bool> following(m_following, true);
    const QPalette inherited =
        parentWidget() ? parentWidget()->palette() : QApplication::palette(this);
    QPalette own;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor link = inherited.color(group, QPalette::Link);
        const QColor readable =
            ContrastingOn(link, inherited.color(group, QPalette::Window), ReadableContrast);
        if (readable != link)
            own.setColor(group, QPalette::Link, readable);
    }
    if (own.resolveMask() == 0 && !testAttribute(Qt::WA_SetPalette))
        return;
    if (own.resolveMask() != 0 && palette().resolveMask() == own.resolveMask() &&
        palette().color(QPalette::Active, QPalette::Link) ==
            own.color(QPalette::Active, QPalette::Link) &&
        palette().color(QPalette::Inactive, QPalette::Link) ==
            own.color(QPalette::Inactive, QPalette::Link) &&
        palette().color(QPalette::Disabled, QPalette::Link) ==
            own.color(QPalette::Disabled, QPalette::Link))
        return;
    setPalette(own);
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

namespace {

// Draws a check box as a flat square: the field's colour inside a thin frame, which stands out
// from the window behind it by at least 3 to 1 (the palette's dark shade, or the nearest shade of
// it that does), and a check mark in the text colour, which stands out as much from the square.
// A toolkit's own frame is often fainter: Fusion's is 2:1 on its light window and 1.24:1 on a dark
// one, and none at all on black.
class FlatCheckEditStyle : public QProxyStyle
{
public:
    // No base style of its own: it draws on top of the application's style.
    FlatCheckEditStyle() = default;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const QPalette &palette = option->palette;
        const QColor window = palette.color(QPalette::Window);
        const QColor inside = palette.color(QPalette::Base);
        const QColor frame = ContrastingOn(palette.color(QPalette::Dark), window, ControlContrast);
        const QColor mark = ContrastingOn(palette.color(QPalette::Text), inside, ControlContrast);
        const QRectF box = QRectF(option->rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->fillRect(option->rect, frame);
        painter->fillRect(box.adjusted(1, 1, -1, -1), inside);
        if (option->state & (State_On | State_NoChange)) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            const qreal w = box.width();
            const qreal h = box.height();
            QPen pen(mark, std::max(1.5, w / 7));
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->setPen(pen);
            if (option->state & State_On) {
                const QPointF tick[] = {box.topLeft() + QPointF(0.25 * w, 0.52 * h),
                                        box.topLeft() + QPointF(0.43 * w, 0.70 * h),
                                        box.topLeft() + QPointF(0.76 * w, 0.30 * h)};
                painter->drawPolyline(tick, 3);
            } else {
                painter->drawLine(box.topLeft() + QPointF(0.28 * w, 0.5 * h),
                                  box.topLeft() + QPointF(0.72 * w, 0.5 * h));
            }
        }
        painter->restore();
    }
};

} // namespace

void TCheckEditStyleController::Attach(QCheckBox *check)
{
    if (!m_checkStyle) {
        m_checkStyle = new FlatCheckEditStyle;
        m_checkStyle->setParent(this);
    }
    check->setStyle(m_checkStyle);
}
