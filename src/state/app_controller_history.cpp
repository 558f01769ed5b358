// The history the screens show: the run's transfers with the kept ones of earlier runs after them.

#include "state/app_controller.h"

#include "core/logging/app_log.h"
#include "core/util/ids.h"
#include "state/history_store.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

} // namespace

qsizetype AppController::keptHistoryItems()
{
    return HistoryStore::capacity;
}

// The list is built anew on each call and handed to replaceShownTransfers, which tells what
// differs from the list shown before; listeners hear nothing when that is empty.
void AppController::showTransfers()
{
    QList<TransferItem> shown;
    shown.reserve(m_runSnapshot.size() + (m_history ? m_history->items().size() : 0));
    QSet<QString> run;
    run.reserve(m_runSnapshot.size() + m_sharedDownloads.size());
    QList<TransferItem> ofThisRun = m_runSnapshot;
    if (!m_sharedDownloads.isEmpty()) {
        // Newest first, as the service's snapshot is.
        ofThisRun += m_sharedDownloads;
        // The sort is stable, so of two items with the same startedAt the one from the snapshot
        // stays ahead of the shared download appended after it.
        std::stable_sort(ofThisRun.begin(), ofThisRun.end(),
                         [](const TransferItem &a, const TransferItem &b) { return a.startedAt > b.startedAt; });
    }
    for (const TransferItem &item : std::as_const(ofThisRun)) {
        // An item cleared with finishedAt 100 stays hidden while it still reads 100. Once it is
        // active again, or has finished at 250, it passes.
        const auto cleared = m_clearedItems.constFind(item.id);
        // A session asked for again under its id starts its items afresh: they show again.
        if (cleared != m_clearedItems.cend() && !isActive(item.status) && *cleared == item.finishedAt)
            continue;
        // Cleared items do not get this far, so the set holds just the run's items on show. It
        // hides their kept copies below and decides what is recorded.
        run.insert(item.id);
        shown.append(item);
    }
    if (m_history) {
        for (const TransferItem &item : m_history->items()) {
            if (!run.contains(item.id))
                shown.append(item);
        }
    }
    const TransferChanges changes = replaceShownTransfers(m_transfers, std::move(shown));
    if (m_history) {
        // The shown versions, with the names already cleaned.
        for (const QList<TransferItem> *changed : {&changes.added, &changes.updated}) {
            // The changes can also hold items that came from the kept history, at the first call
            // for instance; the check on the run's ids avoids recording those again.
            for (const TransferItem &item : *changed) {
                if (run.contains(item.id))
                    m_history->record(item);
            }
        }
    }
    if (!changes.isEmpty())
        emit transfersChanged(changes);
}

void AppController::showTransfersSoon()
{
    // A burst of calls leads to one rebuild: the first sets the flag and starts the timer, the
    // rest return here.
    if (std::exchange(m_showPending, true))
        return;
    QTimer::singleShot(0, this, [this] {
        // The flag drops before the rebuild, so a request made while it runs gets a pass of its
        // own.
        m_showPending = false;
        showTransfers();
    });
}

void AppController::noteSharedDownload(const QString &name, qint64 bytes, bool whole, const QString &peer)
{
    TransferItem item;
    item.id = u"share:"_s + generateId();
    item.sessionId = item.id;
    item.direction = TransferDirection::outgoing;
    item.meta = FileMeta{generateId(6), name, bytes, {}, std::nullopt};
    item.peerId = peer;
    item.peerName = u"Браузер · "_s + peer;
    item.status = whole ? TransferStatus::completed : TransferStatus::failed;
    item.bytesTransferred = bytes;
    if (!whole)
        item.error = u"Скачивание по ссылке прервано"_s;
    item.startedAt = currentTimestamp();
    item.finishedAt = item.startedAt;
    // Put in front to keep the newest first, an order the stable sort preserves between equal
    // start times.
    m_sharedDownloads.prepend(item);
    showTransfers();
}

void AppController::clearHistory()
{
    // The run's lists are left as they are, so each finished item is noted by id and finish time;
    // otherwise the next rebuild would bring it back. Shared downloads need no check for activity,
    // being made as completed or failed.
    for (const TransferItem &item : std::as_const(m_sharedDownloads))
        m_clearedItems.insert(item.id, item.finishedAt);
    for (const TransferItem &item : std::as_const(m_runSnapshot)) {
        if (!isActive(item.status))
            m_clearedItems.insert(item.id, item.finishedAt);
    }
    if (m_history)
        m_history->clear();
    logger.info(u"История передач очищена пользователем"_s);
    showTransfers();
}

} // namespace quorvel
