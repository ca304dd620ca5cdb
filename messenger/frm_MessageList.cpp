/*
 * Shows the stored messages as a table with a search field, and lets the user open, acknowledge
 * and delete them. The store holds the messages and the model turns them into rows, so a row
 * number, a store index and an id are three different things; MessageAt and RowOf convert between
 * the first two, and ids are what outlives a reset or a deletion. User actions go to the store or
 * through the On... callbacks. Changes come back as model signals, which restore the current row
 * and the selection and end in UpdateControls, the one place that sets labels and buttons.
 */
#include "frm_MessageList.h"

#include "frm_Messages.h"
#include "lib_Dialogs.h"
#include "lib_Windows.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The most rows whose names the columns are made wide enough for: the first screens' worth.
constexpr int MeasuredRows = 50;

} // namespace

// Order matters here: setModel comes before anything is connected to the selection model, which it
// creates, and the connections come before the closing MakeCurrent, whose signals run
// UpdateControls and so need every label and button made.
TfrmMessageList::TfrmMessageList(TMessageStore &store) : m_store(store)
{
    setWindowTitle(tr("Velumo Messages"));
    resize(760, 440);
    setMinimumSize(480, 260);

    lblSearch = new QLabel(tr("&Search:"), this);
    lblSearch->setObjectName(QStringLiteral("lblSearch"));
    edtSearch = new QLineEdit(this);
    edtSearch->setObjectName(QStringLiteral("edtSearch"));
    edtSearch->setClearButtonEnabled(true);
    edtSearch->setPlaceholderText(tr("Sender, computer or text"));
    lblSearch->setBuddy(edtSearch);

    m_model = new TMessageListModel(store, this);
    lvMessages = new QTableView(this);
    lvMessages->setObjectName(QStringLiteral("lvMessages"));
    lvMessages->setAccessibleName(tr("Messages"));
    lvMessages->setModel(m_model);
    lvMessages->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMessages->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvMessages->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the table for the next control in the tab order instead of walking from cell to
    // cell.
    lvMessages->setTabKeyNavigation(false);
    lvMessages->setWordWrap(false);
    lvMessages->setShowGrid(false);
    lvMessages->setAlternatingRowColors(true);
    lvMessages->setTextElideMode(Qt::ElideRight);
    lvMessages->setCornerButtonEnabled(false);
    QHeaderView *rows = lvMessages->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows, taken from the font: text 17 pixels high gives rows of 23.
    rows->setDefaultSectionSize(lvMessages->fontMetrics().height() + 6);
    QHeaderView *columns = lvMessages->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    // A click on a heading neither sorts nor selects a column, so the rows keep the model's order.
    columns->setSectionsClickable(false);
    // The last column takes the width that is left, which is why SizeColumns sets only the time,
    // sender and computer columns.
    columns->setStretchLastSection(true);
    QFont bold = lvMessages->font();
    bold.setBold(true);
    // SizeColumns reads this font back through NewFont, so the widths are measured in the same
    // bold that the model was given.
    m_model->SetNewFont(bold);

    // Over the list, where the rows would be; the mouse goes through it to the list.
    lblEmpty = new QLabel(this);
    lblEmpty->setObjectName(QStringLiteral("lblEmpty"));
    lblEmpty->setAlignment(Qt::AlignCenter);
    lblEmpty->setWordWrap(true);
    lblEmpty->setTextFormat(Qt::PlainText);
    lblEmpty->setForegroundRole(QPalette::PlaceholderText);
    lblEmpty->setAttribute(Qt::WA_TransparentForMouseEvents);
    lblEmpty->hide();

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setTextFormat(Qt::PlainText);
    btnOpen = new QPushButton(tr("&Open"), this);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    btnDelete = new QPushButton(tr("&Delete"), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnAcknowledgeAll = new QPushButton(tr("Acknowledge &All"), this);
    btnAcknowledgeAll->setObjectName(QStringLiteral("btnAcknowledgeAll"));
    btnDeleteAcknowledged = new QPushButton(tr("Delete A&cknowledged Messages..."), this);
    btnDeleteAcknowledged->setObjectName(QStringLiteral("btnDeleteAcknowledged"));
    btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton *button :
         {btnOpen, btnDelete, btnAcknowledgeAll, btnDeleteAcknowledged, btnClose})
        button->setAutoDefault(false);
    actDelete = new QAction(tr("&Delete"), lvMessages);
    actDelete->setObjectName(QStringLiteral("actDelete"));
    // In the list only: in the search field the key deletes letters.
    actDelete->setShortcut(QKeySequence::Delete);
    actDelete->setShortcutContext(Qt::WidgetShortcut);
    lvMessages->addAction(actDelete);

    auto *search = new QHBoxLayout;
    search->addWidget(lblSearch);
    search->addWidget(edtSearch, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(lblStatus, 1);
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnDelete);
    buttons->addSpacing(12);
    buttons->addWidget(btnAcknowledgeAll);
    buttons->addWidget(btnDeleteAcknowledged);
    buttons->addSpacing(12);
    buttons->addWidget(btnClose);
    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->addLayout(search);
    form->addWidget(lvMessages, 1);
    form->addLayout(buttons);
    setTabOrder(edtSearch, lvMessages);
    setTabOrder(lvMessages, btnOpen);
    setTabOrder(btnOpen, btnDelete);
    setTabOrder(btnDelete, btnAcknowledgeAll);
    setTabOrder(btnAcknowledgeAll, btnDeleteAcknowledged);
    setTabOrder(btnDeleteAcknowledged, btnClose);

    // Also fires when the code clears the field, as Open and Escape do, so the filter cannot
    // differ from the text in the field.
    connect(edtSearch, &QLineEdit::textChanged, this, &TfrmMessageList::edtSearchChange);
    connect(lvMessages, &QAbstractItemView::doubleClicked, this,
            &TfrmMessageList::lvMessagesDblClick);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmMessageList::btnOpenClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmMessageList::btnDeleteClick);
    // The key and the button share one handler, and UpdateControls enables and disables the two
    // together.
    connect(actDelete, &QAction::triggered, this, &TfrmMessageList::btnDeleteClick);
    connect(btnAcknowledgeAll, &QPushButton::clicked, this,
            &TfrmMessageList::btnAcknowledgeAllClick);
    connect(btnDeleteAcknowledged, &QPushButton::clicked, this,
            &TfrmMessageList::btnDeleteAcknowledgedClick);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    // Rows made anew (a search, many deleted at once) keep what was current and selected.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Read while the old rows still stand. Ids are kept because row numbers and store indices
        // may mean other messages after the reset.
        const int current = m_model->MessageAt(lvMessages->currentIndex().row());
        m_currentId = current >= 0 ? m_store.Id(current) : std::string();
        m_selectedIds.clear();
        for (const int index : Selected())
            m_selectedIds.push_back(m_store.Id(index));
    });
    // Qt calls slots in the order they were connected. The view connected its own at setModel, so
    // it has already dropped the old selection and current row when this runs.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        std::vector<int> kept; // the rows of the messages selected before
        for (const std::string &id : m_selectedIds) {
            // A selected message that is deleted or filtered out has no row now and simply drops
            // out of the selection.
            if (const int row = m_model->RowOf(m_store.IndexOf(id)); row >= 0)
                kept.push_back(row);
        }
        // Sorted so that neighbouring rows stand together for the loop below.
        std::sort(kept.begin(), kept.end());
        QItemSelection selection;
        // Joins adjacent rows into one range each, which keeps the selection small when many are
        // selected. Rows 2, 3, 4 and 7 give two ranges: last runs from 2 to 4, that range is
        // added, then first moves on to 7, which stands alone.
        for (size_t first = 0, last = 0; first < kept.size(); first = ++last) {
            while (last + 1 < kept.size() && kept[last + 1] == kept[last] + 1)
                ++last;
            selection.select(m_model->index(kept[first], 0),
                             m_model->index(kept[last], TMessageListModel::ColumnCount - 1));
        }
        // When the current message has no row any more, the first row becomes current and is
        // selected alone; the other rows gathered above are not selected then.
        const int current = m_currentId.empty() ? -1 : m_model->RowOf(m_store.IndexOf(m_currentId));
        if (current < 0) {
            MakeCurrent(0);
            return;
        }
        QItemSelectionModel *selected = lvMessages->selectionModel();
        selected->select(selection, QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current row without touching the selection just set, so a current row
        // that was not selected stays unselected.
        selected->setCurrentIndex(m_model->index(current, 0), QItemSelectionModel::NoUpdate);
    });
    const auto rowsChanged = [this] {
        // The first message to come into an empty list becomes current, as does the first row when
        // the old current one is gone.
        if (!lvMessages->currentIndex().isValid())
            MakeCurrent(0);
        UpdateControls();
    };
    // Connected after the restoring handler and so run after it. It is needed even if nothing was
    // restored: the selection model clears itself on a reset without a signal, and the buttons
    // would keep their old state.
    connect(m_model, &QAbstractItemModel::modelReset, this, rowsChanged);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
    // An acknowledgement changes no row count, only a row's data, yet it alters the number of new
    // messages and what the buttons can do.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &TfrmMessageList::UpdateControls);
    // Tied to the selection model that setModel made; another call of setModel would replace it
    // and leave these two connections on the old one.
    connect(lvMessages->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMessageList::UpdateControls);
    connect(lvMessages->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TfrmMessageList::UpdateControls);
    MakeCurrent(0);
}

// A list already on the screen keeps its search and current row, and so does a minimized one,
// which Qt still counts as visible.
void TfrmMessageList::Open(int index)
{
    if (!isVisible()) {
        edtSearch->clear();
        MakeCurrent(0);
        lvMessages->scrollToTop();
        edtSearch->setFocus();
    }
    // Clearing the field runs the search at once, before clear returns, so the RowOf below already
    // looks through the unfiltered rows.
    if (index >= 0 && m_model->RowOf(index) < 0)
        edtSearch->clear(); // a search that hides the message asked for
    if (const int row = m_model->RowOf(index); row >= 0)
        MakeCurrent(row);
    RestoreAndActivate(this);
    // Laid out now: the current row in sight.
    lvMessages->scrollTo(lvMessages->currentIndex());
}

// Walks the selected ranges row by row and turns each row into a store index. The order, greatest
// index first, is relied on by btnDeleteClick, which takes the last element as the lowest row of
// the list.
std::vector<int> TfrmMessageList::Selected() const
{
    std::vector<int> selected;
    for (const QItemSelectionRange &range : lvMessages->selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (const int index = m_model->MessageAt(row); index >= 0)
                selected.push_back(index);
        }
    }
    std::sort(selected.begin(), selected.end(), std::greater<>());
    // A row whose cells lie in more than one range would be listed twice; unique removes only
    // neighbours, hence the sort before it.
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    return selected;
}

// A row out of range is ignored, so callers may ask for row 0 without checking whether the list is
// empty.
void TfrmMessageList::MakeCurrent(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row, 0);
    lvMessages->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
    lvMessages->scrollTo(index);
}

// The columns are sized at the first show only: exchange returns the old false once and true ever
// after. Widths the user has dragged therefore survive closing and reopening the list.
void TfrmMessageList::FormShow(QObject *Sender)
{
    TfrmDefaultForm::FormShow(Sender);
    if (!std::exchange(m_sized, true))
        SizeColumns();
    UpdateControls();
}

void TfrmMessageList::SizeColumns()
{
    QHeaderView *header = lvMessages->horizontalHeader();
    const QFontMetrics bold(m_model->NewFont());
    const QFontMetrics plain(lvMessages->font());
    // The text of a cell stands between margins (as Qt's styles draw an item), and a little air.
    const int margins =
        2 * (lvMessages->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvMessages) +
             1) +
        bold.averageCharWidth();
    // The widest time the locale writes: every month, hours before and after noon, wide digits.
    int time = 0;
    // The 28th exists in every month. On a twelve-hour clock the hours 0, 10 and 22 read 12, 10
    // and 10, so they have two digits there too and cover both halves of the day.
    for (int month = 1; month <= 12; ++month) {
        for (const int hour : {0, 10, 22}) {
            const QDateTime sample(QDate(2026, month, 28), QTime(hour, 58, 58));
            time = std::max(time, bold.horizontalAdvance(TMessageListModel::TimeText(
                                      std::chrono::system_clock::time_point(
                                          std::chrono::milliseconds(sample.toMSecsSinceEpoch())))));
        }
    }
    // The heading's own width is the lower limit, so that a long translation of it is not cut.
    header->resizeSection(TMessageListModel::ColumnTime,
                          std::max(time + margins, header->sectionSizeHint(0)));
    // The names as wide as those of the first rows, within reason (longer ones are cut short),
    // and wide enough for ordinary names when none has come yet.
    const int narrowest = bold.averageCharWidth() * 16;
    // With an average character of 8 pixels the limits are 128 and 240: a name 300 pixels wide
    // gets 240, and an empty list, with nothing but the margins to go by, gets 128.
    const int widest = bold.averageCharWidth() * 30;
    for (const int column : {TMessageListModel::ColumnSender, TMessageListModel::ColumnComputer}) {
        int width = 0;
        for (int row = 0; row < std::min(m_model->rowCount(), MeasuredRows); ++row) {
            const QModelIndex index = m_model->index(row, column);
            // A row that brings no font of its own is drawn in the list's plain one; the others
            // are measured in bold, which is usually wider.
            const QFontMetrics &metrics = index.data(Qt::FontRole).isNull() ? plain : bold;
            width = std::max(width, metrics.horizontalAdvance(index.data().toString()));
        }
        // The heading is applied after the limits, so it can push a column beyond the widest.
        header->resizeSection(column, std::max(std::clamp(width + margins, narrowest, widest),
                                               header->sectionSizeHint(column)));
    }
}

// The label is a child of the form and in no layout, so it must be placed by hand whenever the
// viewport moves or changes size. The viewport's corner is mapped to the form's coordinates, then
// 10 pixels are taken off each side: 700 by 300 becomes 680 by 280.
void TfrmMessageList::PlaceEmptyLabel()
{
    const QWidget *viewport = lvMessages->viewport();
    lblEmpty->setGeometry(
        QRect(viewport->mapTo(this, QPoint(0, 0)), viewport->size()).adjusted(10, 10, -10, -10));
    lblEmpty->raise();
}

// Works everything out afresh from the store, the model and the selection, so it can be called at
// any time and in any order with other changes.
void TfrmMessageList::UpdateControls()
{
    const int shown = m_model->rowCount();
    const int count = m_store.Count();
    QString empty;
    if (count == 0)
        empty = tr("No messages have come yet.");
    else if (shown == 0)
        empty = tr("No message matches the search.");
    lblEmpty->setText(empty);
    if (!empty.isEmpty())
        PlaceEmptyLabel();
    lblEmpty->setVisible(!empty.isEmpty());

    QString status;
    // A search shows the number of matches alone. Otherwise 12 messages with 3 unacknowledged read
    // "12 messages, 3 new", and an empty store leaves the line blank.
    if (m_model->Searching()) {
        status = tr("%n found", nullptr, shown);
    } else if (count > 0) {
        status = tr("%n messages", nullptr, count);
        if (const int unacknowledged = m_store.UnacknowledgedCount(); unacknowledged > 0)
            status += tr(", %n new", nullptr, unacknowledged);
    }
    lblStatus->setText(status);

    const bool selected = lvMessages->selectionModel()->hasSelection();
    // Open goes by the current row and Delete by the selection. The two can differ: Ctrl with a
    // click can deselect the row that stays current.
    btnOpen->setEnabled(m_model->MessageAt(lvMessages->currentIndex().row()) >= 0);
    btnDelete->setEnabled(selected);
    actDelete->setEnabled(selected);
    // These two go by the whole store, whatever the search hides.
    btnAcknowledgeAll->setEnabled(m_store.UnacknowledgedCount() > 0);
    btnDeleteAcknowledged->setEnabled(m_store.AcknowledgedCount() > 0);
}

// Meant to be called straight after the store call that failed, as the reason is read from the
// store at that moment.
void TfrmMessageList::Failed()
{
    if (OnFailed)
        OnFailed(m_store.ErrorString());
}

void TfrmMessageList::edtSearchChange(const QString &text)
{
    m_model->SetSearch(text);
}

void TfrmMessageList::lvMessagesDblClick(const QModelIndex &index)
{
    if (index.isValid())
        btnOpenClick();
}

// Opens the current message alone, however many are selected. The index is checked here because
// Enter and a double click arrive without going through the button and its enabled state.
void TfrmMessageList::btnOpenClick()
{
    const int index = m_model->MessageAt(lvMessages->currentIndex().row());
    if (index >= 0 && OnOpen)
        OnOpen(index);
}

void TfrmMessageList::btnDeleteClick()
{
    const std::vector<int> selected = Selected();
    if (selected.empty())
        return;
    // A single message is deleted without a question. From two on the user is asked, with No as
    // the default button, so that a stray Enter deletes nothing.
    if (selected.size() > 1 &&
        MsgBox(tr("Delete the %n selected messages? They cannot be brought back.", nullptr,
                  int(selected.size())),
               windowTitle(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // The row after the last one deleted takes the current place.
    int row = m_model->RowOf(selected.back());
    // The row above and these ids are read before the deletion, after which the same indices may
    // belong to other messages.
    std::vector<std::string> ids;
    for (const int index : selected)
        ids.push_back(m_store.Id(index));
    // Only a negative result is a failure; the list then keeps its current row and OnDeleted is
    // not called.
    if (m_store.DeleteIds(ids) < 0) {
        Failed();
        return;
    }
    // The row below the lowest one deleted moves up by the number deleted. With rows 2, 3 and 5
    // deleted, row is 5 and becomes 3, which is where the old row 6 now stands.
    row -= int(selected.size()) - 1;
    MakeCurrent(std::clamp(row, 0, m_model->rowCount() - 1));
    if (OnDeleted)
        OnDeleted();
}

// Nothing is refreshed here: the rows and buttons follow through the model's signals.
void TfrmMessageList::btnAcknowledgeAllClick()
{
    if (!m_store.AcknowledgeAll()) {
        Failed();
        return;
    }
    if (OnAllAcknowledged)
        OnAllAcknowledged();
}

void TfrmMessageList::btnDeleteAcknowledgedClick()
{
    const int acknowledged = m_store.AcknowledgedCount();
    // With nothing acknowledged no question is asked. The number in the question counts the whole
    // store, messages hidden by a search included.
    if (acknowledged == 0 || !TfrmMessages::AskDeleteAcknowledged(acknowledged, windowTitle()))
        return;
    if (m_store.DeleteAcknowledged() < 0) {
        Failed();
        return;
    }
    if (OnDeleted)
        OnDeleted();
}

void TfrmMessageList::FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift)
{
    TfrmDefaultForm::FormKeyDown(Sender, Key, Shift);
    if (Key == VK_ESCAPE) {
        // A search is put away first, then the list.
        Key = 0;
        if (!edtSearch->text().isEmpty())
            edtSearch->clear();
        else
            close();
    } else if (Key == VK_RETURN) {
        // Enter presses the button that has the focus, and opens the current message from
        // anywhere else.
        Key = 0;
        auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
        if (button && button->window() == this) {
            // A disabled button with the focus uses Enter up without effect; it does not fall
            // through to opening a message.
            if (button->isEnabled())
                button->click();
        } else {
            btnOpenClick();
        }
    }
}

// lblEmpty stands for all the controls used here: it is made after edtSearch and lvMessages, and
// the three start as nullptr, so once it is set the others are too.
bool TfrmMessageList::eventFilter(QObject *watched, QEvent *event)
{
    // The form sees the events of the whole program (its key preview), while its controls are
    // made too.
    if (!lblEmpty)
        return TfrmDefaultForm::eventFilter(watched, event);
    if (watched == lvMessages->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        PlaceEmptyLabel();
    } else if (watched == edtSearch && event->type() == QEvent::KeyPress) {
        // The keys that go through the list go there from the search field too.
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            // The event is passed on whole, so Shift with an arrow extends the selection. It comes
            // through this filter again with the list as its target, which the branch for the
            // search field does not match, so it is not sent twice.
            QCoreApplication::sendEvent(lvMessages, event);
            // Keeps the key from the search field, which still has the focus, so the user can go
            // on typing.
            return true;
        default:
            break;
        }
    }
    return TfrmDefaultForm::eventFilter(watched, event);
}
