/*
 * Compares a new snapshot with the shown list by item id, cleans the texts that need it and then
 * swaps the lists.
 */
#include "state/transfer_changes.h"

#include "core/util/visible_text.h"
#include "state/shown_names.h"

#include <QHash>

namespace quorvel {

bool showSameValues(const TransferItem &a, const TransferItem &b)
{
    return a.status == b.status && a.bytesTransferred == b.bytesTransferred && a.bytesPerSecond == b.bytesPerSecond
           && a.error == b.error && a.savedPath == b.savedPath && a.finishedAt == b.finishedAt;
}

TransferChanges replaceShownTransfers(QList<TransferItem> &shown, QList<TransferItem> snapshot)
{
    // The pointers lead into shown, which therefore must stay unmodified until the final
    // assignment.
    QHash<QString, const TransferItem *> before;
    before.reserve(shown.size());
    for (const TransferItem &item : std::as_const(shown))
        before.insert(item.id, &item);

    TransferChanges changes;
    for (TransferItem &item : snapshot) {
        // take() also strikes the id off, so whatever remains in before afterwards has been
        // removed.
        const TransferItem *known = before.take(item.id);
        if (!known) {
            item = shownItem(std::move(item));
            changes.added.append(item);
            continue;
        }
        item.peerName = known->peerName;
        item.meta = known->meta;
        // known->error is already cleaned, so the new text must be cleaned before the comparison
        // below; otherwise an unchanged error with invisible characters would count as an update
        // on each snapshot.
        if (item.error) // may quote the peer's own answer
            item.error = item.error == known->error ? known->error : withoutInvisibleFormatting(*item.error);
        if (!showSameValues(item, *known))
            changes.updated.append(item);
    }
    // What is left of the old list was not in the new one.
    for (const TransferItem &item : std::as_const(shown)) {
        if (before.contains(item.id))
            changes.removed.append(item.id);
    }
    shown = std::move(snapshot);
    return changes;
}

} // namespace quorvel
