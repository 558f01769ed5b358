/*
 * Keeps one entry per accepted session, from its request to its summary. expect opens the entry,
 * record stores the latest outcome of each listed file, and takeEnded sums up open entries that
 * have no active incoming item. A summed-up entry stays in m_sessions so that record can reopen
 * it, and its id waits in m_ended, from which takeEnded drops the oldest beyond the limit.
 */
#include "cli/received_sessions.h"

#include <algorithm>

namespace quorvel::cli {

std::optional<ReceivedSessions::Summary> ReceivedSessions::expect(const IncomingTransferSession &request)
{
    std::optional<Summary> replaced;
    if (const auto it = m_sessions.constFind(request.sessionId); it != m_sessions.cend() && !it->ended)
        replaced = summaryOf(request.sessionId, *it);
    Session session{request.peerName, request.files.size(), {}, {}, false};
    for (const FileMeta &file : request.files)
        session.listed.insert(file.id);
    m_sessions.insert(request.sessionId, std::move(session));
    // The replacing session is open, so its id must leave the queue, or the trimming in takeEnded
    // could remove it while its files are still coming.
    std::erase(m_ended, request.sessionId);
    return replaced;
}

void ReceivedSessions::record(const TransferItem &item)
{
    const auto it = m_sessions.find(item.sessionId);
    if (it == m_sessions.end() || !it->listed.contains(item.meta.id))
        return;
    it->completed.insert(item.meta.id, item.status == TransferStatus::completed);
    if (std::exchange(it->ended, false)) // sent again after its summary: summed up anew
        std::erase(m_ended, item.sessionId);
}

QList<ReceivedSessions::Summary> ReceivedSessions::takeEnded(const QList<TransferItem> &transfers)
{
    QSet<QString> busy;
    for (const TransferItem &item : transfers) {
        if (item.direction == TransferDirection::incoming && isActive(item.status))
            busy.insert(item.sessionId);
    }
    QList<Summary> ended;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->ended || busy.contains(it.key()))
            continue;
        it->ended = true;
        ended.append(summaryOf(it.key(), *it));
        m_ended.push_back(it.key());
    }
    // Trimmed only after the loop, because removing entries from the hash would disturb the
    // iteration over it.
    while (m_ended.size() > rememberedEnded) {
        m_sessions.remove(m_ended.front());
        m_ended.pop_front();
    }
    return ended;
}

ReceivedSessions::Summary ReceivedSessions::summaryOf(const QString &sessionId, const Session &session)
{
    const auto received = static_cast<qsizetype>(
        std::count(session.completed.cbegin(), session.completed.cend(), true));
    const qsizetype failed = session.completed.size() - received;
    // With 5 files and 3 outcomes, 2 of them true, this gives 2 received, 1 failed and 2 not
    // received.
    return {sessionId, session.peer, received, failed, session.files - session.completed.size()};
}

} // namespace quorvel::cli
