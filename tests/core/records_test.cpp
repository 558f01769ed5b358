/*
 * Checks the plain value types that describe transfers and devices, together with the cancellation
 * token and the error classes, without network or disk access. Most tests build a value in place,
 * ask it for something derived and compare the answer with a literal; transfer items are varied
 * through copyWith, which leaves its source unchanged. The tests share no state. Only the token
 * test depends on the Qt event loop, because listeners are called from there.
 */
#include "core/models/device.h"
#include "core/models/transfer.h"

#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TransferItem itemOfSize(qint64 size)
{
    TransferItem item;
    // Only the size varies; status and byte count keep their defaults until a test replaces them
    // through copyWith.
    item.meta = FileMeta{u"f"_s, u"a.bin"_s, size, u"application/octet-stream"_s, std::nullopt};
    return item;
}

TEST(TransferItem, ProgressIsClampedAndEmptyFilesCountOnlyWhenCompleted)
{
    struct Case
    {
        qint64 size;
        qint64 transferred;
        TransferStatus status;
        double progress;
    };
    // With size 0 the ratio would be 0/0, so the status decides: 0.0 while running, 1.0 once
    // completed. Otherwise 50 of 100 gives 0.5, 150 of 100 is held at 1.0 and -5 at 0.0.
    const std::vector<Case> cases = {
        {0, 0, TransferStatus::inProgress, 0.0}, {0, 0, TransferStatus::completed, 1.0},
        {100, 50, TransferStatus::inProgress, 0.5}, {100, 150, TransferStatus::inProgress, 1.0},
        {100, -5, TransferStatus::inProgress, 0.0},
    };
    for (const Case &c : cases) {
        const TransferItem item = itemOfSize(c.size).copyWith({.status = c.status, .bytesTransferred = c.transferred});
        EXPECT_DOUBLE_EQ(item.progress(), c.progress) << c.size << " " << c.transferred;
    }
}

TEST(TransferItem, CopyWithReplacesOnlyWhatIsGiven)
{
    TransferItem item = itemOfSize(10).copyWith({.error = u"Отменено"_s});
    // The error is not named here, so it must survive from item; cancellation is recognised by
    // failed status and this error text together.
    const TransferItem failed = item.copyWith({.status = TransferStatus::failed, .bytesPerSecond = 0.0});
    EXPECT_EQ(failed.error, u"Отменено"_s);
    EXPECT_EQ(failed.meta, item.meta);
    EXPECT_TRUE(failed.isCancelled());
    EXPECT_FALSE(item.isCancelled()); // not failed yet
    EXPECT_FALSE(failed.copyWith({.error = u"Сеть недоступна"_s}).isCancelled());
}

TEST(Enums, RenderWithTheirTypeName)
{
    EXPECT_EQ(toString(TransferStatus::awaitingApproval), u"TransferStatus.awaitingApproval"_s);
    EXPECT_EQ(toString(TransferDirection::incoming), u"TransferDirection.incoming"_s);
    EXPECT_EQ(directionName(TransferDirection::outgoing), u"outgoing"_s);
    EXPECT_TRUE(isActive(TransferStatus::inProgress));
    EXPECT_FALSE(isActive(TransferStatus::declined));
}

TEST(RemoteDevice, IsTheSameDeviceWhereverItIs)
{
    const Timestamp seen = currentTimestamp();
    const RemoteDevice here{u"id1"_s, u"Office"_s, u"10.0.0.2"_s, 53317, u"windows"_s, seen};
    // Everything but the id and the time differs from here, so equality can rest on neither name,
    // address, port nor system.
    const RemoteDevice moved{u"id1"_s, u"Office 2"_s, u"10.0.0.9"_s, 53320, u"linux"_s, seen};
    const RemoteDevice other{u"id2"_s, u"Office"_s, u"10.0.0.2"_s, 53317, u"windows"_s, seen};

    EXPECT_EQ(here, moved);
    EXPECT_EQ(qHash(here), qHash(moved));
    EXPECT_NE(here, other);
    // Equal devices must hash alike for the set to merge them: three go in, here and moved
    // collapse, two remain.
    EXPECT_EQ((QSet<RemoteDevice>{here, moved, other}).size(), 2);
    EXPECT_EQ(here.baseUrl(), u"http://10.0.0.2:53317"_s);
    EXPECT_EQ(here.toString(), u"RemoteDevice(Office, 10.0.0.2:53317)"_s);
}

TEST(RemoteDevice, IsStaleOnlyAfterMoreThanTenSeconds)
{
    const RemoteDevice device{u"id"_s, u"n"_s, u"10.0.0.2"_s, 1, u"os"_s, currentTimestamp()};
    // The current time is passed in, so the limit is tested without waiting: exactly ten seconds
    // is still fresh, one microsecond more is stale.
    EXPECT_FALSE(device.isStale(device.lastSeen + std::chrono::seconds(10)));
    EXPECT_TRUE(device.isStale(device.lastSeen + std::chrono::seconds(10) + std::chrono::microseconds(1)));
}

TEST(OutgoingFile, PathInsideFolder)
{
    // A file sent within a folder loses the leading folder name, so Photos/2024/a.jpg becomes
    // 2024/a.jpg; a relative path without a slash stays whole. Without a folder the bare file name
    // is expected, for backslash and slash paths alike on every platform.
    const std::vector<std::pair<OutgoingFile, QString>> cases = {
        {{u"C:\\Users\\user\\Photos\\2024\\a.jpg"_s, 1, u"C:\\Users\\user\\Photos"_s, u"Photos/2024/a.jpg"_s},
         u"2024/a.jpg"_s},
        {{u"C:\\Users\\user\\a.txt"_s, 1, std::nullopt, std::nullopt}, u"a.txt"_s},
        {{u"/home/user/b.txt"_s, 1, std::nullopt, std::nullopt}, u"b.txt"_s},
        {{u"/x/odd"_s, 1, u"/x"_s, u"odd"_s}, u"odd"_s},
    };
    for (const auto &[file, inside] : cases)
        EXPECT_EQ(file.pathInsideFolder(), inside);
}

TEST(IncomingTransferSession, TotalBytesSaturates)
{
    IncomingTransferSession session;
    session.files = {FileMeta{u"a"_s, u"a"_s, 5, {}, {}}, FileMeta{u"b"_s, u"b"_s, 7, {}, {}}};
    EXPECT_EQ(session.totalBytes(), 12);
    // 12 plus the largest qint64 would overflow, so the sum must stop at that maximum.
    session.files.append(FileMeta{u"c"_s, u"c"_s, std::numeric_limits<qint64>::max(), {}, {}});
    EXPECT_EQ(session.totalBytes(), std::numeric_limits<qint64>::max());
}

TEST(CancellationToken, FiresOnceAndAlsoForLateListeners)
{
    CancellationToken token;
    QObject context;
    int early = 0;
    int late = 0;
    token.whenCancelled(&context, [&early] { ++early; });

    token.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(early, 0); // never from inside cancel()
    token.whenCancelled(&context, [&late] { ++late; });
    // Delivers the pending calls; the second cancel() must not have added another for early.
    QCoreApplication::processEvents();
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 1);
}

TEST(TransferErrors, CarryTheirRussianTexts)
{
    EXPECT_EQ(TransferCancelled::message(), u"Передача отменена"_s);
    EXPECT_STREQ(TransferCancelled().what(), "Передача отменена");
    const TransferFailure failure(u"Устройство не ответило вовремя"_s);
    EXPECT_EQ(failure.message(), u"Устройство не ответило вовремя"_s);
    EXPECT_STREQ(failure.what(), "Устройство не ответило вовремя");
}

} // namespace
