/*
 * Admits an answer only if both the source's own spacing and a shared time budget allow it, and
 * changes its state only for admitted answers.
 */
#include "core/discovery/reply_throttle.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr SteadyTime::duration answerCost =
    std::chrono::duration_cast<SteadyTime::duration>(std::chrono::seconds(1)) / ReplyThrottle::perSecond;
// At 31.25 ms an answer this is 968.75 ms: the 32nd answer at one instant just fits, the 33rd
// finds 1000 ms and is refused.
constexpr SteadyTime::duration burstAllowance = answerCost * (ReplyThrottle::burst - 1);

} // namespace

bool ReplyThrottle::admit(const QHostAddress &source, SteadyTime now)
{
    const auto last = m_lastAnswered.constFind(source);
    if (last != m_lastAnswered.cend() && now - *last < spacing)
        return false;
    // A budget that runs ahead of now by no more than the burst allows.
    const SteadyTime budgetFreeAt = std::max(m_budgetFreeAt.value_or(now), now);
    if (budgetFreeAt - now > burstAllowance)
        return false;
    m_budgetFreeAt = budgetFreeAt + answerCost;

    if (m_lastAnswered.size() >= maxRecent)
        m_lastAnswered.removeIf([now](const auto &entry) { return now - entry.value() >= spacing; });
    m_lastAnswered.insert(source, now);
    return true;
}

} // namespace quorvel
