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
    EXPECT_EQ(meter.update(1000, start + milliseconds(100)), 0.0);
    EXPECT_EQ(meter.update(2000, start + milliseconds(199)), 0.0);
    // First accepted sample: everything so far over the time since the meter was made.
    EXPECT_DOUBLE_EQ(meter.update(4000, start + milliseconds(400)), 10000.0);
    EXPECT_DOUBLE_EQ(meter.update(5000, start + milliseconds(500)), 10000.0); // too close, kept
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(800)), 0.7 * 10000 + 0.3 * 10000);
    EXPECT_DOUBLE_EQ(meter.update(8000, start + milliseconds(1100)), 10000.0); // nothing new
    EXPECT_DOUBLE_EQ(meter.update(11000, start + milliseconds(1300)), 0.7 * 10000 + 0.3 * 15000);
}

TEST(ItemOrder, HoldsTheNewestAndOlderActiveItemsNewestFirst)
{
    const Timestamp start = currentTimestamp();
    ItemOrder order;
    for (int i = 0; i < 60; ++i)
        order.insert(QString::number(i), start + std::chrono::seconds(i), i < 3);
    const QStringList ids = order.newestAndActive(50);
    ASSERT_EQ(ids.size(), 53);
    EXPECT_EQ(ids.first(), u"59"_s);
    EXPECT_EQ(ids.at(49), u"10"_s);
    EXPECT_EQ(ids.mid(50), (QStringList{u"2"_s, u"1"_s, u"0"_s}));
    EXPECT_EQ(order.newestAndActive(100).size(), 60);

    order.setActive(u"1"_s, false);
    order.setActive(u"20"_s, true);
    order.remove(u"0"_s);
    EXPECT_EQ(order.newestAndActive(50).mid(50), QStringList{u"2"_s});
    EXPECT_EQ(order.active(), (QStringList{u"2"_s, u"20"_s}));
    EXPECT_EQ(order.oldestInactive(2), (QStringList{u"1"_s, u"3"_s}));
}

TEST(ItemOrder, KeepsTheOrderOfStartsWhateverTheOrderOfInsertionAndReplacesAnId)
{
    const Timestamp start = currentTimestamp();
    ItemOrder order;
    order.insert(u"late"_s, start + std::chrono::seconds(2), false);
    order.insert(u"early"_s, start, false);
    order.insert(u"same-a"_s, start + std::chrono::seconds(1), false);
    order.insert(u"same-b"_s, start + std::chrono::seconds(1), false);
    EXPECT_EQ(order.newestAndActive(10), (QStringList{u"late"_s, u"same-b"_s, u"same-a"_s, u"early"_s}));

    order.insert(u"early"_s, start + std::chrono::seconds(3), true); // the same id again moves, once
    EXPECT_EQ(order.size(), 4);
    EXPECT_EQ(order.newestAndActive(1), (QStringList{u"early"_s}));
    EXPECT_EQ(order.active(), QStringList{u"early"_s});
}

} // namespace
