/*
 * Checks two rules of the transfer list that need no network: how a running byte total becomes a
 * smoothed speed, and which items are listed in which order. Time is passed in as an argument, so
 * the tests add offsets to one start instead of sleeping. Each test changes one object step by
 * step, so later expectations rest on the calls before them.
 */
#include "core/transfer/item_order.h"
#include "core/transfer/speed_meter.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using std::chrono::milliseconds;

namespace {

TEST(SpeedMeter, IgnoresSamplesCloserThanAFifthOfASecondAndSmoothsTheRest)
{
    const Timestamp start = currentTimestamp();
    SpeedMeter meter(start);
    // update takes the total so far, not the bytes since the last call. Until a sample is accepted
    // the speed stays 0.
    EXPECT_EQ(meter.update(1000, start + milliseconds(100)), 0.0);
    EXPECT_EQ(meter.update(2000, start + milliseconds(199)), 0.0);
    // First accepted sample: everything so far over the time since the meter was made.
    EXPECT_DOUBLE_EQ(meter.update(4000, start + milliseconds(400)), 10000.0);
    EXPECT_DOUBLE_EQ(meter.update(5000, start + milliseconds(500)), 10000.0); // too close, kept
    // The ignored sample did not move the reference point: (8000 - 4000) bytes over the 0.4 s
    // since the accepted one.
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(800)), 0.7 * 10000 + 0.3 * 10000);
    // An idle sample holds the speed, where smoothing with 0 would give 7000, but its time still
    // counts for the next one.
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(1100)), 10000.0); // nothing new
    // 3000 bytes in the 200 ms since the idle sample are 15000 a second, smoothed to 11500.
    // Exactly 200 ms is enough to be accepted.
    EXPECT_DOUBLE_EQ(meter.update(11000, start + milliseconds(1300)), 0.7 * 10000 + 0.3 * 15000);
}

TEST(ItemOrder, HoldsTheNewestAndOlderActiveItemsNewestFirst)
{
    const Timestamp start = currentTimestamp();
    ItemOrder order;
    for (int i = 0; i < 60; ++i) {
        order.insert(QString::number(i), u"g"_s + QString::number(i), start + std::chrono::seconds(i),
                     i < 3 ? ItemOrder::Stage::running : ItemOrder::Stage::finished);
    }
    const QStringList ids = order.newestAndActive(50);
    // The newest 50 are 59 down to 10; the three running items are older and come on top of the
    // limit.
    ASSERT_EQ(ids.size(), 53);
    EXPECT_EQ(ids.first(), u"59"_s);
    EXPECT_EQ(ids.at(49), u"10"_s);
    EXPECT_EQ(ids.mid(50), (QStringList{u"2"_s, u"1"_s, u"0"_s}));
    EXPECT_EQ(order.newestAndActive(100).size(), 60);

    order.setStage(u"1"_s, ItemOrder::Stage::finished);
    order.setStage(u"20"_s, ItemOrder::Stage::running);
    order.remove(u"0"_s);
    // 1 has ended and 0 is gone, which leaves 2. Item 20 is active as well but already among the
    // newest 50, so it is not repeated.
    EXPECT_EQ(order.newestAndActive(50).mid(50), QStringList{u"2"_s});
    EXPECT_EQ(order.activeOf(u"g20"_s), QStringList{u"20"_s});
    EXPECT_EQ(order.activeOf(u"g1"_s), QStringList());
    // 2 is passed over because it still runs.
    EXPECT_EQ(order.oldestInactive(2), (QStringList{u"1"_s, u"3"_s}));
}

TEST(ItemOrder, KeepsTheOrderOfStartsWhateverTheOrderOfInsertionAndReplacesAnId)
{
    const Timestamp start = currentTimestamp();
    ItemOrder order;
    order.insert(u"late"_s, u"g"_s, start + std::chrono::seconds(2), ItemOrder::Stage::finished);
    order.insert(u"early"_s, u"g"_s, start, ItemOrder::Stage::finished);
    order.insert(u"same-a"_s, u"g"_s, start + std::chrono::seconds(1), ItemOrder::Stage::finished);
    order.insert(u"same-b"_s, u"g"_s, start + std::chrono::seconds(1), ItemOrder::Stage::finished);
    // Equal starts fall back on the order of insertion, the later one counting as newer.
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"late"_s, u"same-b"_s, u"same-a"_s, u"early"_s}));

    order.insert(u"early"_s, u"g"_s, start + std::chrono::seconds(3), ItemOrder::Stage::running); // moves, once
    EXPECT_EQ(order.size(), 4);
    EXPECT_EQ(order.newestAndActive(1), (QStringList{u"early"_s}));
    EXPECT_EQ(order.activeOf(u"g"_s), QStringList{u"early"_s});
}

// Of a group's queued items one is listed, the first; whatever happens to it, the next one
// takes its place, while all of them remain the group's.
TEST(ItemOrder, ListsTheFirstQueuedItemOfEachGroup)
{
    const Timestamp start = currentTimestamp();
    ItemOrder order;
    for (int i = 0; i < 5; ++i)
        order.insert(u"a"_s + QString::number(i), u"a"_s, start, ItemOrder::Stage::queued);
    order.insert(u"b0"_s, u"b"_s, start + std::chrono::seconds(1), ItemOrder::Stage::queued);
    order.insert(u"b1"_s, u"b"_s, start + std::chrono::seconds(1), ItemOrder::Stage::queued);
    order.insert(u"done"_s, u"c"_s, start + std::chrono::seconds(2), ItemOrder::Stage::finished);
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"done"_s, u"b0"_s, u"a0"_s}));
    EXPECT_EQ(order.newestAndActive(1), (QStringList{u"done"_s, u"b0"_s, u"a0"_s})) << "waiting is active";
    EXPECT_EQ(order.activeOf(u"a"_s), (QStringList{u"a0"_s, u"a1"_s, u"a2"_s, u"a3"_s, u"a4"_s}));

    order.setStage(u"a0"_s, ItemOrder::Stage::running); // begun: shown as itself
    // a0 and a1 share a start; a1 was inserted later and so comes first.
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"done"_s, u"b0"_s, u"a1"_s, u"a0"_s}));
    order.remove(u"a1"_s);
    order.setStage(u"a3"_s, ItemOrder::Stage::finished);
    // The finished a3 is shown for itself, and a2 is now the first still queued.
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"done"_s, u"b0"_s, u"a3"_s, u"a2"_s, u"a0"_s}));
    order.insert(u"a-early"_s, u"a"_s, start - std::chrono::seconds(1), ItemOrder::Stage::queued);
    // An earlier start takes the place even when inserted last, and a2 drops out of the list
    // again.
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"done"_s, u"b0"_s, u"a3"_s, u"a0"_s, u"a-early"_s}));
    EXPECT_EQ(order.activeOf(u"a"_s), (QStringList{u"a-early"_s, u"a0"_s, u"a2"_s, u"a4"_s}));
    EXPECT_EQ(order.oldestInactive(5), (QStringList{u"a3"_s, u"done"_s}));

    for (const QString &id : {u"a-early"_s, u"a0"_s, u"a2"_s, u"a4"_s})
        order.setStage(id, ItemOrder::Stage::finished);
    EXPECT_EQ(order.activeOf(u"a"_s), QStringList());
    EXPECT_EQ(order.newestAndActive(1), (QStringList{u"done"_s, u"b0"_s}));
    // Nine inserts less the removed a1; b1 counts although it is not listed.
    EXPECT_EQ(order.size(), 8);
}

} // namespace
