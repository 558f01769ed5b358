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

TEST(TransferSummarizer, SummarisesASessionOnceWhenNothingOfItIsActive)
{
    TransferSummarizer summarizer;
    QList<TransferItem> items = {item(u"s"_s, u"1"_s, TransferStatus::completed),
                                 item(u"s"_s, u"2"_s, TransferStatus::inProgress),
                                 item(u"s"_s, u"3"_s, TransferStatus::awaitingApproval),
                                 item(u"other"_s, u"1"_s, TransferStatus::completed)};
    EXPECT_EQ(summarizer.summarize(items, items[0]), std::nullopt);
    items[1].status = TransferStatus::completed;
    EXPECT_EQ(summarizer.summarize(items, items[1]), std::nullopt);
    items[2].status = TransferStatus::completed;
    EXPECT_EQ(summarizer.summarize(items, items[2]), 3);
    EXPECT_EQ(summarizer.summarize(items, items[2]), std::nullopt);
}

TEST(TransferSummarizer, CountsOnlyCompletedFilesOfTheSameDirection)
{
    TransferSummarizer summarizer;
    const QList<TransferItem> items = {
        item(u"s"_s, u"1"_s, TransferStatus::completed), item(u"s"_s, u"2"_s, TransferStatus::failed),
        item(u"s"_s, u"3"_s, TransferStatus::completed, TransferDirection::outgoing)};
    EXPECT_EQ(summarizer.summarize(items, items[0]), 1);
    EXPECT_EQ(summarizer.summarize(items, items[2]), 1); // the other direction is its own summary
}

TEST(TransferSummarizer, ForgetsTheOldestOf201Sessions)
{
    TransferSummarizer summarizer;
    for (int i = 0; i <= 200; ++i) {
        const TransferItem done = item(QString::number(i), u"f"_s, TransferStatus::completed);
        ASSERT_EQ(summarizer.summarize({done}, done), 1);
    }
    const TransferItem first = item(u"0"_s, u"f"_s, TransferStatus::completed);
    const TransferItem last = item(u"200"_s, u"f"_s, TransferStatus::completed);
    EXPECT_EQ(summarizer.summarize({first}, first), 1);
    EXPECT_EQ(summarizer.summarize({last}, last), std::nullopt);
}

} // namespace
