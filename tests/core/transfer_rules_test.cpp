#include "core/transfer/speed_meter.h"
#include "core/transfer/transfer_service.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using std::chrono::milliseconds;

namespace {

TEST(SpeedMeter, IgnoresSamplesCloserThanAFifthOfASecondAndSmoothsTheRest)
{
    const Timestamp start = currentTimestamp();
    SpeedMeter meter(start);
    EXPECT_EQ(meter.update(1000, start + milliseconds(100)), 0.0);
    EXPECT_EQ(meter.update(2000, start + milliseconds(199)), 0.0);
    // First accepted sample: everything so far over the time since the meter was made.
    EXPECT_DOUBLE_EQ(meter.update(4000, start + milliseconds(400)), 10000.0);
    EXPECT_DOUBLE_EQ(meter.update(5000, start + milliseconds(500)), 10000.0); // too close, kept
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(800)), 0.7 * 10000 + 0.3 * 10000);
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(1100)), 10000.0); // nothing new
    EXPECT_DOUBLE_EQ(meter.update(11000, start + milliseconds(1300)), 0.7 * 10000 + 0.3 * 15000);
}

TEST(Snapshot, HoldsTheNewestFiftyAndOlderActiveItemsNewestFirst)
{
    const Timestamp start = currentTimestamp();
    QList<TransferItem> items;
    for (int i = 0; i < 60; ++i) {
        TransferItem item;
        item.id = QString::number(i);
        item.startedAt = start + std::chrono::seconds(i);
        item.status = i < 3 ? TransferStatus::inProgress : TransferStatus::completed;
        items.append(item);
    }
    QList<const TransferItem *> pointers;
    for (const TransferItem &item : std::as_const(items))
        pointers.append(&item);
    const QList<TransferItem> snapshot = snapshotOf(pointers);
    ASSERT_EQ(snapshot.size(), 53);
    EXPECT_EQ(snapshot.first().id, u"59"_s);
    EXPECT_EQ(snapshot.at(49).id, u"10"_s);
    EXPECT_EQ(snapshot.at(50).id, u"2"_s);
    EXPECT_EQ(snapshot.last().id, u"0"_s);
    EXPECT_EQ(snapshotOf(pointers.mid(0, 10)).size(), 10);
}

} // namespace
