#pragma once

#include "core/models/transfer.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>

namespace quorvel::cli {

// What became of the files of the sessions that receive accepted. A file may fail and be sent
// again, so each counts once, by its last outcome; files never sent count as not received. A
// session is summed up when nothing of it is left waiting or under way, and again should a
// file of it be sent once more after that.
class ReceivedSessions
{
public:
    // Sessions summed up are kept this long for a file sent again after their summary.
    static constexpr size_t rememberedEnded = 100;

    struct Summary
    {
        QString sessionId;
        QString peer;
        qsizetype received = 0;
        qsizetype failed = 0;
        qsizetype notReceived = 0;

        friend bool operator==(const Summary &, const Summary &) = default;
    };

    // An accepted request: its files are to come. A session accepted earlier under the same
    // identifier has been replaced by it; its summary, when it had not had one.
    std::optional<Summary> expect(const IncomingTransferSession &request);
    // A file that completed or failed.
    void record(const TransferItem &item);
    // Every open session of which transfers (the controller's list, which holds every item
    // still waiting or under way) has no incoming item waiting or under way.
    QList<Summary> takeEnded(const QList<TransferItem> &transfers);

private:
    struct Session
    {
        QString peer;
        qsizetype files = 0;
        QSet<QString> listed;           // file ids
        QHash<QString, bool> completed; // file id: whether its last attempt completed
        bool ended = false;
    };

    static Summary summaryOf(const QString &sessionId, const Session &session);

    QHash<QString, Session> m_sessions;
    std::deque<QString> m_ended; // oldest first
};

} // namespace quorvel::cli
