#include "lib_Dialogs.h"
#include "lib_Windows.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace {

using Button = QMessageBox::StandardButton;

struct ButtonCode
{
    Button button;
    int code;
};

// The buttons of each set, in the order the box shows them, with the code each returns.
const std::array<std::vector<ButtonCode>, 6> &buttonRows()
{
    static const std::array<std::vector<ButtonCode>, 6> rows = {{
        {{Button::Ok, IDOK}},
        {{Button::Ok, IDOK}, {Button::Cancel, IDCANCEL}},
        {{Button::Abort, IDABORT}, {Button::Retry, IDRETRY}, {Button::Ignore, IDIGNORE}},
        {{Button::Yes, IDYES}, {Button::No, IDNO}, {Button::Cancel, IDCANCEL}},
        {{Button::Yes, IDYES}, {Button::No, IDNO}},
        {{Button::Retry, IDRETRY}, {Button::Cancel, IDCANCEL}},
    }};
    return rows;
}

QMessageBox::Icon iconOf(unsigned flags)
{
    switch (flags & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

// Texts laid out for the platform's message box break their lines with a line feed and a carriage
// return, or the other way round; each such pair, and a lone one, is one line break here.
QString displayForm(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Of each line that has tabs: where the text after them starts, and how far that is from the end
// of the text before them.
struct Column
{
    qreal start;
    qreal gap;
};

QList<Column> columnsOf(QTextDocument &document)
{
    document.markContentsDirty(0, document.characterCount());
    document.idealWidth(); // lays it out
    QList<Column> columns;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0 || block.layout()->lineCount() == 0)
            continue;
        qsizetype after = tab;
        while (after < line.size() && line.at(after) == u'\t')
            ++after;
        const QTextLine first = block.layout()->lineAt(0);
        const qreal start = first.cursorToX(int(after));
        columns.append({start, start - first.cursorToX(int(tab))});
    }
    return columns;
}

// Lays the text out as the texts expect: tab stops eight average characters apart, the average
// taken over the letters A to Z and a to z as the platform's dialogs take it; and lines broken
// only where the text breaks them, up to a width that still fits on the screen.
// The tabs of a text make columns: where a word before them is wider than a tab stop in the
// font at hand (a translation's longer word, a wider font), the stops move apart just as far as
// it takes for every column to start in line again.
void layOutText(QMessageBox &box)
{
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QTextDocument *document = label ? label->findChild<QTextDocument *>() : nullptr;
    if (!document)
        return;
    const QFontMetricsF metrics(label->font());
    const qreal average = metrics.horizontalAdvance(QStringLiteral(
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                          52;
    QTextOption option = document->defaultTextOption();
    option.setTabStopDistance(8 * average);

    // A copy of the text laid out the same way, to measure on.
    QTextDocument probe;
    probe.setDocumentMargin(document->documentMargin());
    probe.setDefaultFont(label->font());
    probe.setDefaultTextOption(option);
    probe.setPlainText(box.text());
    probe.setTextWidth(-1);
    // Whether every column starts in line, at least the given space after the text before it.
    const auto inLine = [&probe](qreal space) {
        const QList<Column> columns = columnsOf(probe);
        return std::all_of(columns.cbegin(), columns.cend(), [&](const Column &column) {
            return qAbs(column.start - columns.first().start) < 0.5 && column.gap >= space;
        });
    };
    if (box.text().contains(u'\t') && !inLine(0)) {
        // Up to twice as far apart, a quarter character at a time, with half a character at
        // least after the widest word; when nothing lines them up, the stops stay where they
        // were.
        bool found = false;
        for (qreal distance = 8.25 * average; !found && distance <= 16 * average;
             distance += average / 4) {
            option.setTabStopDistance(distance);
            probe.setDefaultTextOption(option);
            found = inLine(average / 2);
        }
        if (!found) {
            option.setTabStopDistance(8 * average);
            probe.setDefaultTextOption(option);
        }
    }
    document->setDefaultTextOption(option);
    document->markContentsDirty(0, document->characterCount());

    // The box would wrap anything wider than about 500 pixels; a wider text that fits on the
    // screen keeps its lines. The narrowest width at which no line of the text wraps is searched
    // for, since the layout's ideal width leaves the tabs out.
    const auto wraps = [&probe](qreal width) {
        probe.setTextWidth(width);
        for (QTextBlock block = probe.begin(); block.isValid(); block = block.next()) {
            if (block.layout()->lineCount() > 1)
                return true;
        }
        return false;
    };
    const QScreen *screen = box.screen();
    const qreal available = screen ? screen->availableGeometry().width() * 0.6 : 800;
    qreal natural = probe.idealWidth();
    while (natural < available && wraps(natural))
        natural += average;
    label->setMinimumWidth(int(std::ceil(std::min(natural, available))));
}

QWidget *ownerWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    QWidget *window = ApplicationWindow();
    return window && window->isVisible() ? window : nullptr;
}

int runBox(const QString &text, const QString &caption, unsigned flags, unsigned buttons)
{
    const std::vector<ButtonCode> &row = buttonRows().at(buttons);
    const QPointer<QWidget> owner = ownerWindow();
    QMessageBox box(owner);
    box.setWindowTitle(caption.isEmpty() ? ApplicationTitle() : caption);
    box.setTextFormat(Qt::PlainText); // a name typed by the user is never markup
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setText(displayForm(text));
    layOutText(box);
    box.setIcon(iconOf(flags));
    for (const ButtonCode &entry : row)
        box.addButton(entry.button);
    const size_t defaultIndex = (flags >> 8) & 0xF;
    box.setDefaultButton(row.at(defaultIndex < row.size() ? defaultIndex : 0).button);
    if (flags & MB_TOPMOST)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    box.exec();
    // As the box goes, its owner takes the keyboard back, whether or not the window manager hands
    // it over by itself.
    if (owner && owner->isVisible() && !QApplication::activeWindow())
        owner->activateWindow();

    const QAbstractButton *clicked = box.clickedButton();
    for (const ButtonCode &entry : row) {
        if (clicked == box.button(entry.button))
            return entry.code;
    }
    // Closed without a button (the box only allows that where a button stands for it).
    return row.size() == 1 ? row.front().code : IDCANCEL;
}

int boxWithIcon(const QString &text, const QString &caption, int buttons, bool stayOnTop,
                unsigned icon)
{
    if (buttons < 0 || buttons >= int(ButtonSets.size()))
        return 0;
    return MsgBox(text, caption, ButtonSets[size_t(buttons)] | icon | (stayOnTop ? MB_TOPMOST : 0));
}

} // namespace

int MsgBox(const QString &text, const QString &caption, unsigned flags)
{
    const unsigned buttons = flags & 0xF;
    if (buttons >= buttonRows().size())
        return 0;
    return runBox(text, caption, flags, buttons);
}

int MsgInfo(const QString &text, const QString &caption, int buttons, bool stayOnTop)
{
    return boxWithIcon(text, caption, buttons, stayOnTop, MB_ICONINFORMATION);
}

int MsgError(const QString &text, const QString &caption, int buttons, bool stayOnTop)
{
    return boxWithIcon(text, caption, buttons, stayOnTop, MB_ICONERROR);
}
