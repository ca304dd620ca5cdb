// The list of every message received, newest first, as a mail program lists its mail: when it
// came, who sent it, from which computer, and the first line of its text; the new ones (not yet
// acknowledged) in bold. The search field above it filters the list as one types. Enter or a
// double click opens a message in the box; Delete deletes the messages selected; Acknowledge All
// and Delete Acknowledged Messages do what the box's More menu does. The list follows the store
// as messages come, are acknowledged and deleted, wherever that happens.
#pragma once

#include "frm_DefaultForm.h"
#include "msg_List.h"
#include "msg_Store.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <functional>
#include <string>
#include <vector>

class TfrmMessageList : public TfrmDefaultForm
{
    Q_OBJECT
public:
    explicit TfrmMessageList(TMessageStore &store);

    // Components, in the order of the form.
    QLabel *lblSearch = nullptr;
    QLineEdit *edtSearch = nullptr;
    QTableView *lvMessages = nullptr;
    QLabel *lblEmpty = nullptr; // over the list while it shows nothing: why
    QLabel *lblStatus;
    QPushButton *btnOpen;
    QPushButton *btnDelete;
    QPushButton *btnAcknowledgeAll;
    QPushButton *btnDeleteAcknowledged;
    QPushButton *btnClose;
    QAction *actDelete; // the Delete key in the list

    TMessageListModel *Model() const { return m_model; }
    // Shows the list and activates it, with the message at index current (the store's index;
    // -1: as it is). A list that was closed opens afresh: the search field empty and, unless
    // index says another, the newest message current.
    void Open(int index = -1);
    // The store's indices of the messages selected, newest first.
    std::vector<int> Selected() const;

    // A message to show in the box, by its index in the store.
    std::function<void(int index)> OnOpen;
    // Every message was acknowledged from the list.
    std::function<void()> OnAllAcknowledged;
    // Messages were deleted from the list.
    std::function<void()> OnDeleted;
    // The store could not do what the user asked: why, for the messenger's stderr.
    std::function<void(const QString &reason)> OnFailed;

protected:
    void FormShow(QObject *Sender) override;
    void FormKeyDown(QObject *Sender, quint16 &Key, Qt::KeyboardModifiers Shift) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void edtSearchChange(const QString &text);
    void lvMessagesDblClick(const QModelIndex &index);
    void btnOpenClick();
    void btnDeleteClick();
    void btnAcknowledgeAllClick();
    void btnDeleteAcknowledgedClick();

    // The current row, with the selection on it alone.
    void MakeCurrent(int row);
    // The empty list's words, the count and which buttons can be pressed.
    void UpdateControls();
    // Columns as wide as what they show: the times as wide as the locale's widest, in bold.
    void SizeColumns();
    void PlaceEmptyLabel();
    void Failed();

    TMessageStore &m_store;
    TMessageListModel *m_model;
    // What was current and selected before the rows were made anew, by id.
    std::string m_currentId;
    std::vector<std::string> m_selectedIds;
    bool m_sized = false;
};
