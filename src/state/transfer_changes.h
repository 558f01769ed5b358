#pragma once

#include "core/models/transfer.h"

#include <QList>
#include <QStringList>

namespace quorvel {

// What one new list of transfers changed in the one shown before, item by item, so that a
// progress tick repaints only the rows whose values moved.
struct TransferChanges
{
    QList<TransferItem> added;   // in list order
    QList<TransferItem> updated; // status, progress, speed or outcome moved
    QStringList removed;         // ids no longer listed

    bool isEmpty() const { return added.isEmpty() && updated.isEmpty() && removed.isEmpty(); }
};

// Whether two versions of one item show the same: status, progress, speed and outcome.
bool showSameValues(const TransferItem &a, const TransferItem &b);

// Replaces the shown list by a new snapshot of the transfer service and says what changed.
// Items new to the list are made fit to show (shownItem); known ones keep the names already
// cleaned, for an item's file and peer never change.
TransferChanges replaceShownTransfers(QList<TransferItem> &shown, QList<TransferItem> snapshot);

} // namespace quorvel
