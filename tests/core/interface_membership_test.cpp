/*
 * Feeds InterfaceMembership made-up interface lists and checks which interfaces it asks to join,
 * which events it reports and which addresses it keeps. The join itself is a function handed to
 * refresh, so FakeJoin can record the calls and choose their outcome. A membership carries its
 * state from one refresh to the next: in these tests the first call sets the scene and a later one
 * is judged by the difference.
 */
#include "core/discovery/interface_membership.h"

#include "support/qt_printers.h"
#include "support/socket_codes.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace Qt::StringLiterals;
using quorvel::InterfaceEvent;
using quorvel::InterfaceMembership;
using quorvel::LanInterface;
using quorvel::SocketError;
using Kind = InterfaceEvent::Kind;

namespace {

// The index matters as much as the name: the two together form the key under which a membership
// remembers an interface, such as eth0#2.
LanInterface interface(const QString &name, int index, const QStringList &addresses)
{
    LanInterface result{name, index, {}};
    for (const QString &address : addresses)
        result.addresses.append(QHostAddress(address));
    return result;
}

// One interface of each sort: loopback is joined but gives no address, eth0 has two addresses yet
// needs one join, and the tunnel is skipped. Events and join calls follow this order, which the
// tests rely on.
const QList<LanInterface> office = {interface(u"lo"_s, 1, {u"127.0.0.1"_s}),
                                    interface(u"eth0"_s, 2, {u"192.168.1.23"_s, u"192.168.1.24"_s}),
                                    interface(u"utun2"_s, 9, {u"10.8.0.2"_s})};

// Records the interfaces asked to join and answers with the error given for a name, if any.
struct FakeJoin
{
    // A name without an entry joins successfully.
    QMap<QString, SocketError> errors;
    QStringList asked;

    // The returned function points back to this object, which must outlive it; errors changed
    // between two refreshes therefore take effect at once.
    InterfaceMembership::JoinFunction function()
    {
        return [this](const LanInterface &interface) -> std::optional<SocketError> {
            asked.append(interface.name);
            if (errors.contains(interface.name))
                return errors.value(interface.name);
            return std::nullopt;
        };
    }
};

// Keeps the order but drops names and errors, so that a whole refresh compares as one short list.
QList<Kind> kinds(const QList<InterfaceEvent> &events)
{
    QList<Kind> result;
    for (const InterfaceEvent &event : events)
        result.append(event.kind);
    return result;
}

TEST(InterfaceMembership, JoinsEachLanInterfaceOnceAndTakesItsAddressesWithoutLoopback)
{
    InterfaceMembership membership;
    FakeJoin join;
    const quorvel::InterfaceRefresh first = membership.refresh(office, true, join.function());
    EXPECT_EQ(join.asked, (QStringList{u"lo"_s, u"eth0"_s}));
    EXPECT_EQ(kinds(first.events), (QList<Kind>{Kind::joined, Kind::joined, Kind::skipped}));
    EXPECT_EQ(first.events[2].name, u"utun2"_s);
    EXPECT_EQ(membership.addressTexts(), (QStringList{u"192.168.1.23"_s, u"192.168.1.24"_s}));
    EXPECT_TRUE(first.addressesChanged);

    // Nothing new: no joins, no change; only the tunnel is mentioned again.
    const quorvel::InterfaceRefresh second = membership.refresh(office, true, join.function());
    // The list was not cleared, so a size of 2 means that the second refresh asked for nothing.
    EXPECT_EQ(join.asked.size(), 2);
    EXPECT_EQ(kinds(second.events), (QList<Kind>{Kind::skipped}));
    EXPECT_FALSE(second.addressesChanged);
    EXPECT_TRUE(second.vanished.isEmpty());
}

TEST(InterfaceMembership, AJoinRefusedAsAlreadyMemberCountsWhileOtherFailuresAreRetried)
{
    InterfaceMembership membership;
    FakeJoin join;
    // An address in use is how the system says that the socket is already a member, so it counts
    // as joined; a missing device does not.
    join.errors.insert(u"lo"_s, SocketError::fromSystemCode(u"in use"_s, quorvel::test::socket_codes::addressInUse));
    join.errors.insert(u"eth0"_s, SocketError::fromSystemCode(u"no device"_s, quorvel::test::socket_codes::noDevice));
    EXPECT_EQ(kinds(membership.refresh(office, true, join.function()).events),
              (QList<Kind>{Kind::alreadyMember, Kind::joinFailed, Kind::skipped}));

    join.errors.clear();
    // Cleared so that the list shows the second refresh alone: lo is settled, eth0 is tried again.
    join.asked.clear();
    membership.refresh(office, true, join.function());
    EXPECT_EQ(join.asked, QStringList{u"eth0"_s});
}

TEST(InterfaceMembership, WithoutJoiningTheAddressesAreStillTaken)
{
    InterfaceMembership membership;
    FakeJoin join;
    const quorvel::InterfaceRefresh refresh = membership.refresh(office, false, join.function());
    EXPECT_TRUE(join.asked.isEmpty());
    EXPECT_FALSE(membership.hasJoined());
    EXPECT_EQ(membership.addresses().size(), 2);
    EXPECT_EQ(kinds(refresh.events), QList<Kind>{Kind::skipped});
}

TEST(InterfaceMembership, InterfacesThatGoAreForgottenButTheDefaultJoinStays)
{
    InterfaceMembership membership;
    FakeJoin join;
    membership.refresh(office, true, join.function());
    // Recorded directly, without the join function. The key belongs to no interface in the list,
    // so no refresh may count it as vanished.
    membership.markJoined(InterfaceMembership::defaultKey);

    // eth0 recreated: same name, new index.
    const QList<LanInterface> later = {office[0], interface(u"eth0"_s, 7, {u"192.168.1.23"_s, u"192.168.1.24"_s})};
    const quorvel::InterfaceRefresh refresh = membership.refresh(later, true, join.function());
    // The new index makes a new key: eth0#2 vanishes and eth0#7 has to be joined afresh, while lo
    // stays as it was and causes no event.
    EXPECT_EQ(refresh.vanished, QStringList{u"eth0#2"_s});
    EXPECT_EQ(kinds(refresh.events), QList<Kind>{Kind::joined});
    EXPECT_FALSE(refresh.addressesChanged) << "the same addresses, in a set";

    const quorvel::InterfaceRefresh gone = membership.refresh({office[0]}, true, join.function());
    EXPECT_EQ(gone.vanished, QStringList{u"eth0#7"_s});
    EXPECT_TRUE(gone.addressesChanged);
    // lo is still joined, but its loopback address does not count.
    EXPECT_TRUE(membership.addresses().isEmpty());
    EXPECT_TRUE(membership.hasJoined()) << "lo and the default join remain";
}

} // namespace
