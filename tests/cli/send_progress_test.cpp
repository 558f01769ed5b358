#include "cli/send_progress.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using quorvel::cli::SendProgress;

namespace {

TransferItem itemOf(const QString &session, const QString &name, qint64 size, TransferStatus status, qint64 bytes)
{
    TransferItem item;
    item.id = session + u':' + name;
    item.sessionId = session;
    item.direction = TransferDirection::outgoing;
    item.meta = FileMeta{name, name, size, u"application/octet-stream"_s, std::nullopt};
    item.status = status;
    item.bytesTransferred = bytes;
    return item;
}

// Several files of a session under way at once: the share counts the bytes of all of them, the
// line names the earliest and how many more, and another session's items count for nothing.
TEST(SendProgress, SeveralFilesUnderWayCountTogether)
{
    SendProgress progress;
    progress.files = 6;
    progress.totalBytes = 6000;
    progress.completed = 1;
    const Timestamp start = currentTimestamp();
    // Newest first, as a snapshot lists them.
    const QList<TransferItem> snapshot = {
        itemOf(u"s1"_s, u"f5"_s, 1000, TransferStatus::awaitingApproval, 0),
        itemOf(u"s1"_s, u"f4"_s, 1000, TransferStatus::inProgress, 300),
        itemOf(u"s1"_s, u"f3"_s, 1000, TransferStatus::inProgress, 200),
        itemOf(u"s1"_s, u"f2"_s, 1000, TransferStatus::inProgress, 500),
        itemOf(u"other"_s, u"x"_s, 1000, TransferStatus::inProgress, 900),
        itemOf(u"s1"_s, u"f1"_s, 1000, TransferStatus::completed, 1000),
    };
    const SendProgress::Seen seen = progress.follow(u"s1"_s, snapshot, start);

    EXPECT_TRUE(seen.started);
    EXPECT_FALSE(seen.declined);
    EXPECT_EQ(progress.sentBytes(), 1000 + 300 + 200 + 500);
    EXPECT_EQ(progress.current, 3);
    const QString line = progress.line();
    EXPECT_TRUE(line.contains(u" 33%  1/6"_s)) << line.toStdString();
    EXPECT_TRUE(line.endsWith(u"  f2 +2"_s)) << line.toStdString();

    // The files under way are counted afresh each time; a completed one stays done.
    const QList<TransferItem> later = {
        itemOf(u"s1"_s, u"f4"_s, 1000, TransferStatus::completed, 1000),
        itemOf(u"s1"_s, u"f1"_s, 1000, TransferStatus::completed, 1000),
    };
    progress.follow(u"s1"_s, later, start);
    EXPECT_EQ(progress.sentBytes(), 2000);
    EXPECT_EQ(progress.current, 0);
    EXPECT_FALSE(progress.line().contains(u'+')) << progress.line().toStdString();
}

} // namespace
