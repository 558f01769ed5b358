#pragma once

#include "core/models/transfer.h"
#include "state/transfer_changes.h"

#include <QAbstractListModel>

#include <optional>

namespace quorvel {

class AppController;

// One list of the window's transfers, in the controller's order: those under way (the cards)
// or those finished (history and recent), optionally of one direction and only the first few.
// It follows the controller item by item: a progress tick changes the data of the rows whose
// values moved, and rows are inserted and removed only where items come and go.
class TransferListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class Shows { active, finished };

    explicit TransferListModel(Shows shows, QObject *parent = nullptr);
    // Shows the controller's transfers and follows their changes.
    void follow(const AppController &controller);

    // Brings the rows up to date: `current` is the whole new list, `changes` how it differs
    // from the one before.
    void apply(const QList<TransferItem> &current, const TransferChanges &changes);

    // Only transfers of that direction, or all.
    void setDirection(std::optional<TransferDirection> direction);
    // At most this many rows.
    void setLimit(qsizetype limit);
    // While held (the pointer or the keyboard is in the list) no row moves: a finished item
    // keeps its row, showing how it ended, and new ones go to the end, until the hold ends.
    void setHeld(bool held);
    // How many items match, the limit aside.
    qsizetype matchingCount() const { return m_matching; }
    // How many rows wait for the receiver's answer.
    qsizetype waitingCount() const { return m_waiting; }

    const TransferItem &itemAt(int row) const { return m_rows.at(row); }
    // Whether the item's peer, as the followed controller hears it, announces encryption: an
    // outgoing transfer to it that has no code yet is still connecting, not plain.
    bool peerAnnouncesEncryption(const TransferItem &item) const;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

signals:
    void matchingCountChanged();
    void waitingCountChanged();

private:
    bool matches(const TransferItem &item) const;
    bool needsSync(const TransferChanges &changes) const;
    // Inserts and removes the rows that make the list match `current`.
    void sync(const QList<TransferItem> &current);
    void syncInPlace(const QList<TransferItem> &current, const QList<const TransferItem *> &wanted);
    void syncInOrder(const QList<const TransferItem *> &wanted);
    void resetTo(const QList<const TransferItem *> &wanted);
    void indexRows();

    const AppController *m_controller = nullptr;
    Shows m_shows;
    std::optional<TransferDirection> m_direction;
    qsizetype m_limit = -1;
    bool m_held = false;
    QList<TransferItem> m_current; // shares the controller's list
    QList<TransferItem> m_rows;
    QHash<QString, int> m_rowOf;
    qsizetype m_matching = 0;
    qsizetype m_waiting = 0;
};

} // namespace quorvel
