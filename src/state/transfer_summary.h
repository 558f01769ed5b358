#pragma once

#include "core/models/transfer.h"

#include <QList>
#include <QString>

#include <deque>
#include <optional>
#include <unordered_set>

namespace quorvel {

// Decides, when an item completes, whether its session has just ended, so that each session and
// direction gets one summary instead of one notice per file.
class TransferSummarizer
{
public:
    static constexpr size_t remembered = 200;

    // item: the one that has just completed; tally: its session right after it did. Gives the
    // number of completed files of the session and direction once the session has nothing
    // active left, and only the first time.
    std::optional<int> summarize(const TransferItem &item, const SessionTally &tally);

private:
    std::deque<QString> m_order; // oldest first
    std::unordered_set<QString> m_summarised;
};

} // namespace quorvel
