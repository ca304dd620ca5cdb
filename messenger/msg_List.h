// The messages of the store as the list shows them: a table model over the store, newest first,
// that reads a message only when a view asks for its row, and a search over the senders,
// computers and texts of all messages, which reads the store in large pieces and compares the
// bytes as they are stored, without making a string of every text.
#pragma once

#include "msg_Store.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QLocale>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// What the search field asks for: words that must each occur in a message's sender, computer or
// text, letters compared without their case (as Unicode folds them, one character for one).
class TMessageSearch
{
public:
    explicit TMessageSearch(const QString &text = {});

    bool IsEmpty() const { return m_words.empty(); }
    bool operator==(const TMessageSearch &other) const { return m_words == other.m_words; }
    // Whether every message this search finds is one that the other finds too: each of the
    // other's words is part of one of these.
    bool Narrows(const TMessageSearch &other) const;
    // Whether it finds the message, given as the store holds it (the bytes of an inbox file).
    bool Finds(std::string_view message) const;

private:
    std::vector<std::u32string> m_words; // folded
};

class TMessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { ColumnTime, ColumnSender, ColumnComputer, ColumnText, ColumnCount };

    // The model is the store's observer (TMessageStore::SetObserver) for as long as it lives.
    explicit TMessageListModel(TMessageStore &store, QObject *parent = nullptr);
    ~TMessageListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The store's index of the message in the row, -1 when there is none.
    int MessageAt(int row) const;
    // The row of the message at the store's index, -1 when the list does not show it.
    int RowOf(int index) const;
    // Shows only the messages the search text finds; every message when it holds no word. A
    // search that narrows the one before looks only through what that found.
    void SetSearch(const QString &text);
    bool Searching() const { return !m_search.IsEmpty(); }
    // The font of the messages not yet acknowledged.
    void SetNewFont(const QFont &font) { m_newFont = font; }
    QFont NewFont() const { return m_newFont; }

    // A time as the list shows it: the date and the time with seconds, in the locale.
    static QString TimeText(std::chrono::system_clock::time_point time,
                            const QLocale &locale = QLocale());

private:
    struct Texts
    {
        QString cells[ColumnCount];
        QString header; // the box's header line, as the row's tooltip
    };

    const Texts &TextsOf(int index) const;
    void StoreChanged(const TMessageStore::Change &change);
    void Added(int index);
    void Removed(const std::vector<int> &removed);
    void Acknowledged(int index);
    bool Found(int index) const;

    TMessageStore &m_store;
    std::vector<int> m_rows; // the store's indices of the messages shown, newest first
    TMessageSearch m_search;
    QFont m_newFont;
    // The texts of the rows last shown, by the store's index; emptied when the indices move.
    mutable QHash<int, Texts> m_texts;
};
