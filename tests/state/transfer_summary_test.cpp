/*
 * Checks when TransferSummarizer reports the number of completed files of a session, and that it
 * does so once per session and direction. The tests pass the tallies in by hand, so no transfer
 * runs.
 */
#include "state/transfer_summary.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TransferItem item(const QString &session, const QString &file, TransferStatus status,
                  TransferDirection direction = TransferDirection::incoming)
{
    TransferItem result;
    result.id = session + u':' + file;
    result.sessionId = session;
    result.direction = direction;
    result.status = status;
    return result;
}

// Active files go 2, 1, 0, and the count 3 comes with the 0. Repeating that same call gives
// nothing.
TEST(TransferSummarizer, SummarisesASessionAndDirectionOnceWhenNothingOfItIsActive)
{
    TransferSummarizer summarizer;
    const TransferItem done = item(u"s"_s, u"3"_s, TransferStatus::completed);
    EXPECT_EQ(summarizer.summarize(done, {.active = 2, .completed = 1}), std::nullopt);
    EXPECT_EQ(summarizer.summarize(done, {.active = 1, .completed = 2}), std::nullopt);
    EXPECT_EQ(summarizer.summarize(done, {.active = 0, .completed = 3}), 3);
    EXPECT_EQ(summarizer.summarize(done, {.active = 0, .completed = 3}), std::nullopt);

    const TransferItem sent = item(u"s"_s, u"4"_s, TransferStatus::completed, TransferDirection::outgoing);
    EXPECT_EQ(summarizer.summarize(sent, {.active = 0, .completed = 1}), 1) << "the other direction is its own summary";
}

TEST(TransferSummarizer, ForgetsTheOldestOf201Sessions)
{
    TransferSummarizer summarizer;
    const SessionTally ended{.active = 0, .completed = 1};
    // Sessions 0 to 200 are 201, one more than are remembered.
    for (int i = 0; i <= 200; ++i)
        ASSERT_EQ(summarizer.summarize(item(QString::number(i), u"f"_s, TransferStatus::completed), ended), 1);
    // Session 0 was dropped and is summarized as if new, while 200, the latest of the loop, is
    // still known.
    EXPECT_EQ(summarizer.summarize(item(u"0"_s, u"f"_s, TransferStatus::completed), ended), 1);
    EXPECT_EQ(summarizer.summarize(item(u"200"_s, u"f"_s, TransferStatus::completed), ended), std::nullopt);
}

} // namespace
