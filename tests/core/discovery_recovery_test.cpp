/*
 * Feeds DiscoveryRecovery made-up times and socket errors and checks the decision it returns, with
 * no socket and no real waiting. Failures yield a retry delay and perhaps a report, ticks tell
 * when a quiet spell ends an outage or the multicast group may be tried again, and socket errors
 * choose between retrying the route, leaving the group, reopening quietly and failing. All of this
 * rests on state kept between calls, so each test makes its own object, and the order and times of
 * its calls are part of the case.
 */
#include "core/discovery/discovery_recovery.h"

#include "support/socket_codes.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using quorvel::DiscoveryRecovery;
using quorvel::SocketError;
using quorvel::SteadyTime;
using Action = DiscoveryRecovery::ErrorAction;
namespace test = quorvel::test;

namespace {

// An hour past the clock's zero, so that an event at offset 0 differs from a default-made
// SteadyTime.
const SteadyTime start = SteadyTime(std::chrono::hours(1));

SteadyTime at(std::chrono::milliseconds offset)
{
    return start + offset;
}

// The tests below count this error and the next as routing errors, and the refused one as not.
const SocketError unreachable = SocketError::fromSystemCode(u"Network unreachable"_s, test::socket_codes::networkUnreachable);
const SocketError notAvailable = SocketError::fromSystemCode(u"Address not available"_s, test::socket_codes::addressNotAvailable);
const SocketError refused = SocketError::fromSystemCode(u"Connection refused"_s, test::socket_codes::connectionRefused);

TEST(DiscoveryRecovery, FailuresWithKnownInterfacesBackOffFromThreeToThirtySeconds)
{
    // False starts in multicast mode; true forces direct datagrams, as in the last test.
    DiscoveryRecovery recovery(false);
    std::chrono::milliseconds clock = 0ms;
    std::vector<std::chrono::seconds> delays;
    for (int i = 0; i < 7; ++i) {
        const DiscoveryRecovery::Failure failure = recovery.onFailure(u"send failed"_s, true, at(clock));
        delays.push_back(failure.retryAfter);
        // Each failure comes just when the retry falls due: at 0, 3, 9, 21, 45, 75 and 105 s. The
        // delay doubles up to 24 s, and the next doubling, 48 s, is held at 30.
        clock += failure.retryAfter;
    }
    EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{3s, 6s, 12s, 24s, 30s, 30s, 30s}));
}

TEST(DiscoveryRecovery, AnUnbindablePortIsRetriedEveryThreeSecondsAndToldOnceFromTheThirdFailure)
{
    DiscoveryRecovery recovery(false);
    struct Expected
    {
        std::chrono::milliseconds when;
        bool transient;
        bool reported;
        bool offline; // the outage begins: the listeners hear of it once
    };
    // The third failure, at 6 s, ends the transient stage. The later ones repeat the same text
    // within the same outage, so they are neither reported nor announced again.
    const Expected expected[] = {{0s, true, false, false},
                                 {3s, true, false, false},
                                 {6s, false, true, true},
                                 {9s, false, false, false},
                                 {12s, false, false, false}};
    for (const Expected &step : expected) {
        SCOPED_TRACE(step.when.count());
        // A failed bind never learned the interfaces.
        const DiscoveryRecovery::Failure failure = recovery.onFailure(u"port taken"_s, false, at(step.when));
        EXPECT_EQ(failure.transient, step.transient);
        EXPECT_EQ(failure.newReport.has_value(), step.reported);
        EXPECT_EQ(failure.goOffline, step.offline);
        EXPECT_EQ(failure.retryAfter, 3s);
    }
    // A different text is news again.
    EXPECT_EQ(recovery.onFailure(u"other"_s, false, at(15s)).newReport, u"other"_s);
}

TEST(DiscoveryRecovery, FiveQuietSecondsAfterAToldFailureBringDiscoveryBackOnceAndResetTheDelay)
{
    DiscoveryRecovery recovery(false);
    recovery.onFailure(u"x"_s, true, at(0s));
    recovery.onFailure(u"x"_s, true, at(3s));
    recovery.onFailure(u"x"_s, true, at(9s)); // told to the user
    // A closed socket gives no recovery even 11 s after the last failure, at 9 s.
    EXPECT_FALSE(recovery.onTick(false, at(20s)).recovered) << "the socket is not open";
    EXPECT_FALSE(recovery.onTick(true, at(14s)).recovered) << "exactly five seconds is not more than five";
    EXPECT_TRUE(recovery.onTick(true, at(14001ms)).recovered);
    EXPECT_FALSE(recovery.onTick(true, at(15s)).recovered);
    // A fourth failure in the old streak would have waited 24 s, after 3, 6 and 12.
    EXPECT_EQ(recovery.onFailure(u"x"_s, true, at(30s)).retryAfter, 3s);
    EXPECT_TRUE(recovery.onFailure(u"x"_s, true, at(30s)).transient) << "a new streak began";
    EXPECT_TRUE(recovery.onFailure(u"x"_s, true, at(40s)).goOffline) << "a new outage is told again";
}

TEST(DiscoveryRecovery, TransientFailuresAloneKeepTheDoubledDelay)
{
    DiscoveryRecovery recovery(false);
    recovery.onFailure(u"x"_s, true, at(0s));
    // A single failure is transient and was not told, so ten quiet seconds have no outage to end
    // and the streak goes on.
    EXPECT_FALSE(recovery.onTick(true, at(10s)).recovered);
    EXPECT_EQ(recovery.onFailure(u"x"_s, true, at(20s)).retryAfter, 6s);
}

TEST(DiscoveryRecovery, QuietReopensWaitLongerWhenTheyComeInQuickSuccession)
{
    DiscoveryRecovery recovery(false);
    // The later calls come 1 s, 1.999 s and 2.001 s after the one before; only the last gap is
    // long enough for the short wait to return.
    EXPECT_EQ(recovery.nextQuietReopen(at(0s)), 200ms);
    EXPECT_EQ(recovery.nextQuietReopen(at(1s)), 2000ms);
    EXPECT_EQ(recovery.nextQuietReopen(at(2999ms)), 2000ms);
    EXPECT_EQ(recovery.nextQuietReopen(at(5s)), 200ms);
}

TEST(DiscoveryRecovery, ASecondRoutingErrorLeavesTheGroupUntilFiveMinutesHavePassed)
{
    DiscoveryRecovery recovery(false);
    EXPECT_EQ(recovery.onSocketError(unreachable, true, at(0s)), Action::retryRoute);
    EXPECT_TRUE(recovery.multicastEnabled());
    // The route gets one retry for both routing errors together, so a different code does not earn
    // another.
    EXPECT_EQ(recovery.onSocketError(notAvailable, true, at(1s)), Action::leaveGroup);
    EXPECT_FALSE(recovery.multicastEnabled());
    // In direct-datagram mode every error is an undelivered datagram.
    EXPECT_EQ(recovery.onSocketError(refused, true, at(2s)), Action::reopenQuietly);

    // The group was left at 1 s, so 301 s is exactly five minutes and not yet more.
    EXPECT_FALSE(recovery.onTick(true, at(301s)).multicastAgain);
    EXPECT_FALSE(recovery.onTick(false, at(302s)).multicastAgain) << "only while the socket is open";
    EXPECT_TRUE(recovery.onTick(true, at(302500ms)).multicastAgain);
    EXPECT_TRUE(recovery.multicastEnabled());
    EXPECT_FALSE(recovery.onTick(true, at(400s)).multicastAgain);
    // The quiet retry stays spent until the interfaces change.
    EXPECT_EQ(recovery.onSocketError(unreachable, true, at(401s)), Action::leaveGroup);
}

TEST(DiscoveryRecovery, ANewSetOfInterfacesRearmsTheRouteRetryAndBringsBackTheGroup)
{
    DiscoveryRecovery recovery(false);
    recovery.onSocketError(unreachable, true, at(0s));
    recovery.onSocketError(unreachable, true, at(1s));
    EXPECT_FALSE(recovery.onInterfacesChanged(false)) << "no addresses: nowhere to go";
    EXPECT_FALSE(recovery.multicastEnabled());
    EXPECT_TRUE(recovery.onInterfacesChanged(true));
    EXPECT_TRUE(recovery.multicastEnabled());
    // The group was left at 1 s, so a return still pending would fall due by now and be signalled
    // a second time.
    EXPECT_FALSE(recovery.onTick(true, at(400s)).multicastAgain) << "the five-minute return was cancelled";
    EXPECT_EQ(recovery.onSocketError(unreachable, true, at(401s)), Action::retryRoute);
}

TEST(DiscoveryRecovery, OtherErrorsInMulticastModeAreFailures)
{
    DiscoveryRecovery recovery(false);
    // Three ways to miss the route retry: an error of another kind, a routing error with no
    // interfaces known, and one built by hand instead of from a system code.
    EXPECT_EQ(recovery.onSocketError(refused, true, at(0s)), Action::fail);
    EXPECT_EQ(recovery.onSocketError(unreachable, false, at(0s)), Action::fail) << "no interfaces known";
    EXPECT_EQ(recovery.onSocketError(SocketError{u"closed"_s, 0, {}}, true, at(0s)), Action::fail);
}

TEST(DiscoveryRecovery, ForcedDirectDatagramsNeverReturnToTheGroup)
{
    DiscoveryRecovery recovery(true);
    EXPECT_FALSE(recovery.multicastEnabled());
    // The same error asks for a route retry in multicast mode; here there is no group to keep, so
    // the first one already reopens quietly.
    EXPECT_EQ(recovery.onSocketError(unreachable, true, at(0s)), Action::reopenQuietly);
    EXPECT_FALSE(recovery.onInterfacesChanged(true));
    EXPECT_FALSE(recovery.onTick(true, at(1000s)).multicastAgain);
    EXPECT_FALSE(recovery.multicastEnabled());
}

} // namespace
