/*
 * Presents the store's messages as a table, highest store index in row 0, optionally narrowed to
 * those that match a search. The rows are a list of store indexes kept in strictly descending
 * order, which the binary searches rely on. The store reports its changes through an observer, and
 * the handlers renumber the rows so that they keep matching the store. Cell texts are made when a
 * view asks for them and kept by store index, so they are dropped whenever indexes shift.
 * Searching works on the raw stored bytes, decoding and folding characters as it goes.
 */
#include "msg_List.h"

#include "msg_Text.h"

#include <QDateTime>
#include <algorithm>
#include <functional>

namespace {

// How many rows' texts stay at hand: a few screens' worth.
constexpr qsizetype KeptTexts = 1024;

// Unicode's simple case folding of a character, at once for ASCII.
char32_t Folded(char32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    return QChar::toCaseFolded(c);
}

// The character of UTF-8 text at at, which moves past it. A byte that starts no valid sequence
// is U+FFFD, as the list shows it.
char32_t NextCharacter(std::string_view text, size_t &at)
{
    // The caller makes sure that at is inside the text. The lead byte is consumed before any
    // check, so even a malformed sequence moves on by one byte and a loop over the text ends.
    const auto lead = uint8_t(text[at++]);
    if (lead < 0x80)
        return lead;
    size_t extra = 0;
    char32_t c = 0;
    // The smallest character that needs a sequence of this length. It rejects overlong forms: the
    // bytes C0 AF would decode to 0x2F, which is below 0x80, and so give U+FFFD.
    char32_t least = 0;
    if ((lead & 0xe0) == 0xc0) {
        // For example C3 A4: the lead leaves 3, the next byte adds 0x24, and 3 * 64 + 0x24 is
        // 0xE4.
        extra = 1, c = lead & 0x1f, least = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        extra = 2, c = lead & 0x0f, least = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        // A continuation byte without a lead (80 to BF) ends here, as does F8 and above.
        return 0xfffd;
    }
    if (at + extra > text.size())
        return 0xfffd;
    for (size_t i = 0; i < extra; ++i) {
        const auto byte = uint8_t(text[at + i]);
        if ((byte & 0xc0) != 0x80)
            return 0xfffd;
        c = (c << 6) | (byte & 0x3f);
    }
    if (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return 0xfffd;
    // Reached for a valid sequence alone. After a bad one the bytes behind the lead are looked at
    // again, so a good character that follows a cut-off sequence is not swallowed.
    at += extra;
    return c;
}

// Whether the folded word occurs in the UTF-8 text, letter case aside.
bool Contains(std::string_view text, const std::u32string &word)
{
    // The word must not be empty; the constructor of TMessageSearch drops empty ones.
    const char32_t first = word.front();
    for (size_t at = 0; at < text.size();) {
        if (Folded(NextCharacter(text, at)) != first)
            continue;
        // The comparison runs on its own position, so a failed try resumes right after the first
        // character. Looking for "aab" in "aaab" fails from the first letter and succeeds from the
        // second.
        size_t next = at;
        size_t matched = 1;
        while (matched < word.size() && next < text.size() &&
               Folded(NextCharacter(text, next)) == word[matched])
            ++matched;
        if (matched == word.size())
            return true;
    }
    return false;
}

// The value of a header field of a message as the store holds it.
std::string_view Field(std::string_view header, std::string_view name)
{
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find('\n', at);
        if (end == std::string_view::npos)
            end = header.size();
        const std::string_view line = header.substr(at, end - at);
        // The line must have room for the name and ": ", and the name must match in letter case
        // too. A field with an empty value and a missing field both give an empty view.
        if (line.size() > name.size() + 1 && line.substr(0, name.size()) == name &&
            line.substr(name.size(), 2) == ": ")
            return line.substr(name.size() + 2);
        at = end + 1;
    }
    return {};
}

} // namespace

TMessageSearch::TMessageSearch(const QString &text)
{
    for (const QString &word : text.simplified().split(u' ', Qt::SkipEmptyParts)) {
        std::u32string folded;
        for (const char32_t c : word.toUcs4())
            folded += Folded(c);
        if (!folded.empty())
            m_words.push_back(std::move(folded));
    }
}

// True when each word of other is part of some word here, so whatever this search finds, other
// finds too: "anna bob" narrows "ann", but "ann" does not narrow "anna". An other without words is
// narrowed by anything.
bool TMessageSearch::Narrows(const TMessageSearch &other) const
{
    return std::all_of(other.m_words.cbegin(), other.m_words.cend(), [this](const auto &word) {
        return std::any_of(m_words.cbegin(), m_words.cend(), [&word](const auto &mine) {
            return mine.find(word) != std::u32string::npos;
        });
    });
}

// All words must occur, in any order and in different fields if need be, but a word cannot span
// two fields. The header ends at the first empty line; bytes without one are not found.
bool TMessageSearch::Finds(std::string_view message) const
{
    const size_t headerEnd = message.find("\n\n");
    if (headerEnd == std::string_view::npos)
        return false;
    const std::string_view header = message.substr(0, headerEnd);
    const std::string_view sender = Field(header, "Sender");
    const std::string_view computer = Field(header, "Computer");
    const std::string_view text = message.substr(headerEnd + 2);
    return std::all_of(m_words.cbegin(), m_words.cend(), [&](const std::u32string &word) {
        return Contains(sender, word) || Contains(computer, word) || Contains(text, word);
    });
}

TMessageListModel::TMessageListModel(TMessageStore &store, QObject *parent)
    : QAbstractTableModel(parent), m_store(store)
{
    m_rows.resize(size_t(store.Count()));
    for (size_t row = 0; row < m_rows.size(); ++row)
        m_rows[row] = store.Count() - 1 - int(row);
    m_store.SetObserver([this](const TMessageStore::Change &change) { StoreChanged(change); });
}

TMessageListModel::~TMessageListModel()
{
    // The observer holds a pointer to this model, so it has to go first. The store must therefore
    // outlive the model.
    m_store.SetObserver({});
}

int TMessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TMessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int TMessageListModel::MessageAt(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)] : -1;
}

int TMessageListModel::RowOf(int index) const
{
    // The order is descending, hence std::greater. With rows 9, 5, 2, index 5 gives row 1, while 4
    // lands on the 2 and gives -1.
    const auto place = std::lower_bound(m_rows.cbegin(), m_rows.cend(), index, std::greater<>());
    return place != m_rows.cend() && *place == index ? int(place - m_rows.cbegin()) : -1;
}

QString TMessageListModel::TimeText(std::chrono::system_clock::time_point time,
                                    const QLocale &locale)
{
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds.count());
    return locale.toString(local.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(local.time(), TimeFormatWithSeconds(locale));
}

// The reference holds until the next call, which may clear or grow the kept texts; data() copies
// what it needs at once. The text for an unreadable message is kept as well.
const TMessageListModel::Texts &TMessageListModel::TextsOf(int index) const
{
    if (const auto kept = m_texts.constFind(index); kept != m_texts.cend())
        return *kept;
    if (m_texts.size() >= KeptTexts)
        m_texts.clear();
    Texts texts;
    InboxMessage message;
    if (m_store.Read(index, message)) {
        const QString sender = QString::fromStdString(message.sender);
        const QString computer = QString::fromStdString(message.computer);
        const QString address = QString::fromStdString(message.address);
        texts.cells[ColumnTime] = TimeText(message.time);
        // Anyone here can send through Samba under any name: such a name is only a claim.
        texts.cells[ColumnSender] =
            message.unverified ? tr("%1? (unverified)", "the name the sender claims")
                                     .arg(OneLine(sender.isEmpty() ? QStringLiteral("?") : sender))
                               : OneLine(sender);
        // From the network: the address it came from, which the sender cannot choose.
        texts.cells[ColumnComputer] =
            address.isEmpty() || address.compare(computer, Qt::CaseInsensitive) == 0
                ? OneLine(computer)
            : computer.isEmpty() ? OneLine(address)
                                 : tr("%1 (%2)", "the computer, then the address it came from")
                                       .arg(OneLine(computer), OneLine(address));
        texts.cells[ColumnText] = FirstLine(QString::fromStdString(message.text));
        texts.header = MessageHeader(message);
    } else {
        texts.cells[ColumnText] = tr("This message cannot be read.");
    }
    return *m_texts.insert(index, texts);
}

QVariant TMessageListModel::data(const QModelIndex &index, int role) const
{
    const int message = index.isValid() ? MessageAt(index.row()) : -1;
    // The index is -1 for rows that Removed() has marked as gone but not yet taken out, so a view
    // asking in between gets nothing.
    if (message < 0 || message >= m_store.Count() || index.column() >= ColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return TextsOf(message).cells[index.column()];
    case Qt::ToolTipRole:
        return TextsOf(message).header;
    case Qt::FontRole:
        return m_store.IsAcknowledged(message) ? QVariant() : QVariant(m_newFont);
    case Qt::AccessibleDescriptionRole:
        // What the bold letters say, for those who hear the list.
        return m_store.IsAcknowledged(message) ? QVariant() : QVariant(tr("new"));
    default:
        return QVariant();
    }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case ColumnTime:
        return tr("Received");
    case ColumnSender:
        return tr("From");
    case ColumnComputer:
        return tr("Computer");
    case ColumnText:
        return tr("Message");
    default:
        return QVariant();
    }
}

bool TMessageListModel::Found(int index) const
{
    if (m_search.IsEmpty())
        return true;
    bool found = false;
    // If the store hands over no bytes, the message counts as not found.
    m_store.ReadRaw({index}, [&](int, std::string_view bytes) { found = m_search.Finds(bytes); });
    return found;
}

void TMessageListModel::SetSearch(const QString &text)
{
    TMessageSearch search(text);
    if (search == m_search)
        return;
    std::vector<int> rows;
    if (search.IsEmpty()) {
        rows.resize(size_t(m_store.Count()));
        for (size_t row = 0; row < rows.size(); ++row)
            rows[row] = m_store.Count() - 1 - int(row);
    } else if (!m_search.IsEmpty() && search.Narrows(m_search) && m_rows.empty()) {
        // Nothing found before, and nothing now.
    } else {
        // A narrower search needs to reread just the rows found so far: going from "ann" to "anna"
        // does, going back reads the whole store. An empty list asks ReadRaw for everything, which
        // is why an empty earlier result is handled above.
        const bool narrows = !m_search.IsEmpty() && search.Narrows(m_search);
        m_store.ReadRaw(narrows ? m_rows : std::vector<int>(),
                        [&](int index, std::string_view bytes) {
                            if (search.Finds(bytes))
                                rows.push_back(index);
                        });
        // RowOf() and Added() need the descending order.
        std::sort(rows.begin(), rows.end(), std::greater<>());
    }
    // Rows and search change together within the reset, so messages added later are judged by the
    // search that the rows belong to.
    beginResetModel();
    m_rows = std::move(rows);
    m_search = std::move(search);
    endResetModel();
}

void TMessageListModel::StoreChanged(const TMessageStore::Change &change)
{
    switch (change.kind) {
    case TMessageStore::Change::Added:
        Added(change.index);
        break;
    case TMessageStore::Change::Removed:
        Removed(change.removed);
        break;
    case TMessageStore::Change::Acknowledged:
        Acknowledged(change.index);
        break;
    }
}

void TMessageListModel::Added(int index)
{
    // The messages from index on moved up by one in the store, and so in the rows.
    m_texts.clear();
    for (int &message : m_rows) {
        if (message >= index)
            ++message;
    }
    // The renumbering above is needed even when the new message does not match. With rows 4, 2, 0,
    // a message added at 2 makes them 5, 3, 0, and a match then goes in at row 2: 5, 3, 2, 0.
    if (!Found(index))
        return;
    const auto place = std::lower_bound(m_rows.begin(), m_rows.end(), index, std::greater<>());
    const int row = int(place - m_rows.begin());
    beginInsertRows(QModelIndex(), row, row);
    m_rows.insert(place, index);
    endInsertRows();
}

void TMessageListModel::Removed(const std::vector<int> &removed)
{
    if (removed.empty())
        return;
    m_texts.clear();
    // Each row gets the message's new index, or -1 when it is gone; the runs of rows gone are
    // taken out from the last on. Many runs (the acknowledged among the new) make the rows anew.
    std::vector<std::pair<int, int>> runs; // first and last row
    for (size_t row = 0; row < m_rows.size(); ++row) {
        int &message = m_rows[row];
        // The removed indexes must be ascending and count from before the removal. The place found
        // is the number of removed messages below this one: with 1 and 3 removed, 4 becomes 2 and
        // 2 becomes 1.
        const auto place = std::lower_bound(removed.cbegin(), removed.cend(), message);
        if (place != removed.cend() && *place == message) {
            message = -1;
            if (!runs.empty() && runs.back().second == int(row) - 1)
                runs.back().second = int(row);
            else
                runs.emplace_back(int(row), int(row));
        } else {
            message -= int(place - removed.cbegin());
        }
    }
    constexpr size_t ManyRuns = 16;
    if (runs.size() > ManyRuns) {
        beginResetModel();
        std::erase(m_rows, -1);
        endResetModel();
        return;
    }
    // Going backwards keeps the row numbers of the runs still to come valid, as erasing shifts
    // just the rows behind.
    for (auto run = runs.crbegin(); run != runs.crend(); ++run) {
        beginRemoveRows(QModelIndex(), run->first, run->second);
        m_rows.erase(m_rows.begin() + run->first, m_rows.begin() + run->second + 1);
        endRemoveRows();
    }
}

void TMessageListModel::Acknowledged(int index)
{
    if (m_rows.empty())
        return;
    // A negative index stands for all messages. A message that the search has left out has no row,
    // and nothing is told.
    const int row = index < 0 ? 0 : RowOf(index);
    if (row < 0)
        return;
    const int last = index < 0 ? rowCount() - 1 : row;
    // Acknowledging changes neither texts nor indexes, so the kept texts stay and views refresh
    // these two roles.
    Q_EMIT dataChanged(this->index(row, 0), this->index(last, ColumnCount - 1),
                       {Qt::FontRole, Qt::AccessibleDescriptionRole});
}
