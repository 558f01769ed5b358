#include "state/transfer_summary.h"

#include <algorithm>

namespace quorvel {

std::optional<int> TransferSummarizer::summarize(const QList<TransferItem> &items, const TransferItem &item)
{
    const bool running = std::any_of(items.cbegin(), items.cend(), [&item](const TransferItem &other) {
        return other.sessionId == item.sessionId && isActive(other.status);
    });
    if (running)
        return std::nullopt;

    const QString key = directionName(item.direction) + u':' + item.sessionId;
    if (!m_summarised.insert(key).second)
        return std::nullopt;
    m_order.push_back(key);
    if (m_order.size() > remembered) {
        m_summarised.erase(m_order.front());
        m_order.pop_front();
    }
    return static_cast<int>(std::count_if(items.cbegin(), items.cend(), [&item](const TransferItem &other) {
        return other.sessionId == item.sessionId && other.direction == item.direction
               && other.status == TransferStatus::completed;
    }));
}

} // namespace quorvel
