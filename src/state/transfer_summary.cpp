/*
 * Returns a completed count once per direction and session, at the first call that finds nothing
 * active.
 */
#include "state/transfer_summary.h"

namespace quorvel {

std::optional<int> TransferSummarizer::summarize(const TransferItem &item, const SessionTally &tally)
{
    if (tally.active > 0)
        return std::nullopt;

    const QString key = directionName(item.direction) + u':' + item.sessionId;
    if (!m_summarised.insert(key).second)
        return std::nullopt;
    m_order.push_back(key);
    // At the 201st key the oldest leaves both containers, which must hold the same keys.
    if (m_order.size() > remembered) {
        m_summarised.erase(m_order.front());
        m_order.pop_front();
    }
    return static_cast<int>(tally.completed);
}

} // namespace quorvel
