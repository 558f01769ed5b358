/*
 * Records what a TransferService publishes, so that a test can act, run the event loop and then
 * look at the results. The connections are queued, so nothing is recorded until the event loop has
 * run between the action and the check. The newest list of items replaces the one before it, while
 * finished items, summaries and incoming requests pile up over the listener's life.
 */
#pragma once

#include "core/transfer/transfer_service.h"
#include "state/transfer_summary.h"

#include <QObject>

#include <algorithm>

namespace quorvel::test {

// What one service published, received through queued connections like any listener.
struct Listener
{
    explicit Listener(TransferService &service)
    {
        QObject::connect(&service, &TransferService::transfersChanged, &context,
                         [this](const QList<TransferItem> &items) { snapshot = items; }, Qt::QueuedConnection);
        QObject::connect(&service, &TransferService::itemFinished, &context,
                         [this](const TransferItem &item, const SessionTally &tally) {
                             finished.append(item);
                             // summarize() runs for each finished item whatever its status; only
                             // the keeping of the count depends on a completed one.
                             if (const auto count = summarizer.summarize(item, tally); count && item.status == TransferStatus::completed)
                                 summaries.append(*count);
                         },
                         Qt::QueuedConnection);
        QObject::connect(&service, &TransferService::incomingRequest, &context,
                         [this](const IncomingTransferSession &session) { requests.append(session); },
                         Qt::QueuedConnection);
    }

    QList<TransferStatus> statuses() const
    {
        QList<TransferItem> oldestFirst = snapshot;
        std::reverse(oldestFirst.begin(), oldestFirst.end());
        QList<TransferStatus> result;
        for (const TransferItem &item : oldestFirst)
            result.append(item.status);
        return result;
    }

    bool allFinal() const
    {
        // An empty snapshot is not final: a wait on this would otherwise end before the first list
        // has arrived.
        return !snapshot.isEmpty()
               && std::none_of(snapshot.cbegin(), snapshot.cend(), [](const TransferItem &i) { return isActive(i.status); });
    }

    // The receiver of the connections, which end with it. Being a QObject it also keeps the struct
    // from being copied, so the captured this stays right.
    QObject context;
    QList<TransferItem> snapshot;
    QList<TransferItem> finished;
    QList<IncomingTransferSession> requests;
    QList<int> summaries;
    TransferSummarizer summarizer;
};

} // namespace quorvel::test
