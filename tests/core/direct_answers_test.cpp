// Who gets a direct announce in answer to a beacon: only neighbours on the network the beacon
// came in on, each once in a while, and all of them together within a budget.

#include "core/discovery/local_subnets.h"
#include "core/discovery/reply_throttle.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;

namespace {

const SteadyTime t0 = SteadyTime() + 1000s;

QHostAddress numbered(quint32 n)
{
    return QHostAddress(0x0a000000u + n); // 10.x.y.z
}

TEST(ReplyThrottle, AnswersOneAddressOnceInItsSpacingWithoutHoldingOthersBack)
{
    ReplyThrottle throttle;
    const QHostAddress asker(u"10.0.0.2"_s);
    EXPECT_TRUE(throttle.admit(asker, t0));
    EXPECT_FALSE(throttle.admit(asker, t0 + 1ms));
    EXPECT_TRUE(throttle.admit(QHostAddress(u"10.0.0.3"_s), t0 + 1ms));
    EXPECT_FALSE(throttle.admit(asker, t0 + ReplyThrottle::spacing - 1ms));
    EXPECT_TRUE(throttle.admit(asker, t0 + ReplyThrottle::spacing));
    EXPECT_FALSE(throttle.admit(asker, t0 + ReplyThrottle::spacing + 2s)) << "the spacing counts from the last answer";
}

TEST(ReplyThrottle, AnswersAllAddressesTogetherWithinABurstAndARate)
{
    ReplyThrottle throttle;
    int answered = 0;
    for (quint32 n = 0; n < 100; ++n)
        answered += throttle.admit(numbered(n), t0) ? 1 : 0;
    EXPECT_EQ(answered, ReplyThrottle::burst);

    // An address turned away for the budget is answered once the budget allows, not a spacing later.
    const QHostAddress late = numbered(99);
    const SteadyTime oneAnswerLater = t0 + std::chrono::duration_cast<SteadyTime::duration>(1s) / ReplyThrottle::perSecond;
    EXPECT_FALSE(throttle.admit(late, oneAnswerLater - 1ms));
    EXPECT_TRUE(throttle.admit(late, oneAnswerLater));
    EXPECT_FALSE(throttle.admit(numbered(200), oneAnswerLater));
}

// Ten seconds of forged sources, every one new, 10000 a second.
TEST(ReplyThrottle, AFloodOfForgedSourcesGetsNoMoreThanTheRateAndIsNotRememberedForLong)
{
    ReplyThrottle throttle;
    int answered = 0;
    qsizetype mostRemembered = 0;
    for (quint32 n = 0; n < 100000; ++n) {
        answered += throttle.admit(numbered(n), t0 + 100us * n) ? 1 : 0;
        mostRemembered = std::max(mostRemembered, throttle.remembered());
    }
    EXPECT_LE(answered, ReplyThrottle::burst + 10 * ReplyThrottle::perSecond);
    EXPECT_GE(answered, 10 * ReplyThrottle::perSecond) << "the budget is spent, not shut";
    EXPECT_LE(mostRemembered, ReplyThrottle::burst + ReplyThrottle::perSecond * ReplyThrottle::spacing.count());
}

TEST(LocalSubnets, ANeighbourIsOnANetworkOfTheInterfaceTheBeaconCameInOn)
{
    // Loopback (1), a wired /24 (2) and a Wi-Fi /16 (3).
    LocalSubnets subnets;
    subnets.set({{1, QHostAddress(u"127.0.0.1"_s), 8},
                 {2, QHostAddress(u"192.168.1.23"_s), 24},
                 {3, QHostAddress(u"10.20.30.40"_s), 16}});
    struct Case
    {
        const char *source;
        int arrival;
        bool neighbour;
    };
    const Case cases[] = {
        {"192.168.1.40", 2, true},
        {"192.168.1.254", 2, true},
        {"192.168.2.40", 2, false},      // off the link, reached only through a router
        {"8.8.8.8", 2, false},
        {"10.20.7.7", 2, false},         // a network of this host, but not the one it came in on
        {"10.20.7.7", 3, true},
        {"192.168.1.0", 2, false},       // the network's own address
        {"192.168.1.255", 2, false},     // its broadcast address: an answer there reaches everyone
        {"10.20.255.255", 3, false},
        {"192.168.1.23", 1, true},       // this host itself, through loopback
        {"192.168.1.40", 0, true},       // arrival unknown: any network of this host
        {"192.168.2.40", 0, false},
        {"192.168.1.40", 9, true},       // an interface that came after the last listing
        {"127.0.0.5", 1, true},
        {"127.0.0.5", 2, false},
        {"fe80::1", 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + std::to_string(c.arrival));
        EXPECT_EQ(subnets.isNeighbour(QHostAddress(QString::fromLatin1(c.source)), c.arrival), c.neighbour);
    }
}

TEST(LocalSubnets, PointToPointNetworksHoldOnlyTheirTwoEnds)
{
    LocalSubnets subnets;
    subnets.set({{4, QHostAddress(u"100.64.0.1"_s), 31}, {5, QHostAddress(u"100.65.0.1"_s), 32}});
    EXPECT_TRUE(subnets.isNeighbour(QHostAddress(u"100.64.0.0"_s), 4));
    EXPECT_FALSE(subnets.isNeighbour(QHostAddress(u"100.64.0.2"_s), 4));
    EXPECT_FALSE(subnets.isNeighbour(QHostAddress(u"100.65.0.2"_s), 5));
}

} // namespace
