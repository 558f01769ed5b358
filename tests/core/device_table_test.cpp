#include "core/discovery/device_table.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;
using quorvel::SteadyTime;

namespace {

const Timestamp t0{std::chrono::seconds(1000)};

RemoteDevice device(const QString &id, const QString &name, Timestamp seen, const QString &address = u"10.0.0.1"_s)
{
    return RemoteDevice{id, name, address, 53317, u"windows"_s, seen};
}

// The monotonic instant matching a wall-clock one of these tests.
SteadyTime steady(Timestamp wall)
{
    return SteadyTime(std::chrono::duration_cast<SteadyTime::duration>(wall.time_since_epoch()));
}

// As heard at its lastSeen.
DeviceTable::Placed put(DeviceTable &table, const RemoteDevice &d)
{
    return table.put(d, steady(d.lastSeen));
}

// "id@address" for each entry, in table order.
QStringList entries(const DeviceTable &table)
{
    QStringList list;
    for (const RemoteDevice &d : table.devices())
        list.append(d.id + u'@' + d.address);
    return list;
}

TEST(DeviceTable, KeepsFirstHeardOrderAndPublishesByName)
{
    DeviceTable table;
    EXPECT_EQ(put(table, device(u"a"_s, u"zeta"_s, t0)).kind, DeviceTable::Placed::added);
    EXPECT_EQ(put(table, device(u"b"_s, u"Alpha"_s, t0)).kind, DeviceTable::Placed::added);
    EXPECT_EQ(put(table, device(u"c"_s, u"beta"_s, t0)).kind, DeviceTable::Placed::added);

    QStringList names;
    for (const RemoteDevice &d : table.snapshot())
        names.append(d.name);
    EXPECT_EQ(names, (QStringList{u"Alpha"_s, u"beta"_s, u"zeta"_s}));

    // Stale means silent for more than ten seconds.
    EXPECT_EQ(put(table, device(u"a"_s, u"zeta"_s, t0 + 5s)).kind, DeviceTable::Placed::refreshed);
    EXPECT_TRUE(table.removeStale(steady(t0 + 10s)).isEmpty());
    const QList<RemoteDevice> stale = table.removeStale(steady(t0 + 10001ms));
    EXPECT_EQ(stale.size(), 2);
    EXPECT_EQ(entries(table), QStringList{u"a@10.0.0.1"_s});
}

// An identifier is only a claim: a second address making it while the first is still heard
// gets an entry of its own, and takes the identifier over only once the first falls silent.
TEST(DeviceTable, AnIdentifierMovesToAnotherAddressOnlyWhenTheListedOneIsStale)
{
    struct Case
    {
        const char *what;
        QList<RemoteDevice> before;
        RemoteDevice heard;
        DeviceTable::Placed::Kind kind;
        std::optional<QString> other; // the address already listed under the identifier
        QStringList after;
    };
    const Case cases[] = {
        {"same address: refreshed in place",
         {device(u"a"_s, u"A"_s, t0), device(u"b"_s, u"B"_s, t0)},
         device(u"a"_s, u"A2"_s, t0 + 5s),
         DeviceTable::Placed::refreshed, std::nullopt,
         {u"a@10.0.0.1"_s, u"b@10.0.0.1"_s}},
        {"another address while the first is heard: listed beside it",
         {device(u"a"_s, u"A"_s, t0)},
         device(u"a"_s, u"A"_s, t0 + 10s, u"10.0.0.9"_s),
         DeviceTable::Placed::beside, u"10.0.0.1"_s,
         {u"a@10.0.0.1"_s, u"a@10.0.0.9"_s}},
        {"another address once the first is stale: moved, in its place",
         {device(u"a"_s, u"A"_s, t0), device(u"b"_s, u"B"_s, t0 + 9s)},
         device(u"a"_s, u"A"_s, t0 + 10001ms, u"10.0.0.9"_s),
         DeviceTable::Placed::moved, std::nullopt,
         {u"a@10.0.0.9"_s, u"b@10.0.0.1"_s}},
        {"a third address while one of two is heard: beside the one heard",
         {device(u"a"_s, u"A"_s, t0), device(u"a"_s, u"A"_s, t0 + 5s, u"10.0.0.2"_s)},
         device(u"a"_s, u"A"_s, t0 + 12s, u"10.0.0.3"_s),
         DeviceTable::Placed::beside, u"10.0.0.2"_s,
         {u"a@10.0.0.1"_s, u"a@10.0.0.2"_s, u"a@10.0.0.3"_s}},
        {"a third address once both are stale: one entry left",
         {device(u"a"_s, u"A"_s, t0), device(u"a"_s, u"A"_s, t0 + 1s, u"10.0.0.2"_s)},
         device(u"a"_s, u"A"_s, t0 + 20s, u"10.0.0.3"_s),
         DeviceTable::Placed::moved, std::nullopt,
         {u"a@10.0.0.3"_s}},
        {"a new identifier at a listed address: a device of its own",
         {device(u"a"_s, u"A"_s, t0)},
         device(u"c"_s, u"C"_s, t0),
         DeviceTable::Placed::added, std::nullopt,
         {u"a@10.0.0.1"_s, u"c@10.0.0.1"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table;
        for (const RemoteDevice &d : c.before)
            put(table, d);
        const DeviceTable::Placed placed = put(table, c.heard);
        EXPECT_EQ(placed.kind, c.kind);
        EXPECT_EQ(placed.other ? std::optional<QString>(placed.other->address) : std::nullopt, c.other);
        EXPECT_EQ(entries(table), c.after);
        const QList<RemoteDevice> devices = table.devices();
        const auto stored = std::find_if(devices.cbegin(), devices.cend(), [&c](const RemoteDevice &d) {
            return d.id == c.heard.id && d.address == c.heard.address;
        });
        ASSERT_NE(stored, devices.cend());
        EXPECT_EQ(stored->name, c.heard.name);
        EXPECT_EQ(stored->lastSeen, c.heard.lastSeen);
    }
}

TEST(DeviceTable, AGoodbyeRemovesOnlyTheEntryOfItsAddress)
{
    DeviceTable table;
    put(table, device(u"a"_s, u"A"_s, t0));
    put(table, device(u"a"_s, u"A"_s, t0 + 1s, u"10.0.0.9"_s));
    EXPECT_EQ(table.remove(u"a"_s, u"10.0.0.7"_s), std::nullopt);
    EXPECT_EQ(table.remove(u"a"_s, u"10.0.0.9"_s)->address, u"10.0.0.9"_s);
    EXPECT_EQ(table.remove(u"a"_s, u"10.0.0.9"_s), std::nullopt);
    EXPECT_EQ(entries(table), QStringList{u"a@10.0.0.1"_s});
    EXPECT_EQ(table.remove(u"a"_s, u"10.0.0.1"_s)->address, u"10.0.0.1"_s);
    EXPECT_TRUE(table.isEmpty());
}

// One neighbour making up identifiers must not crowd out the others, nor grow the table
// without end.
TEST(DeviceTable, NewcomersBeyondTheBoundsAreTurnedAwayWhileListedDevicesStay)
{
    DeviceTable table;
    const auto fromHost = [](int host, int n, Timestamp seen) {
        return device(u"made-up-%1-%2"_s.arg(host).arg(n), u"x"_s, seen, u"10.0.1.%1"_s.arg(host));
    };
    for (int n = 0; n < DeviceTable::maxPerAddress; ++n)
        EXPECT_EQ(put(table, fromHost(1, n, t0)).kind, DeviceTable::Placed::added);
    EXPECT_EQ(put(table, fromHost(1, 99, t0)).kind, DeviceTable::Placed::addressFull);
    EXPECT_EQ(put(table, fromHost(1, 0, t0 + 1s)).kind, DeviceTable::Placed::refreshed);
    // A listed identifier cannot be spread over another entry from a full address either.
    put(table, device(u"peer"_s, u"P"_s, t0, u"10.0.9.9"_s));
    EXPECT_EQ(put(table, device(u"peer"_s, u"P"_s, t0, u"10.0.1.1"_s)).kind, DeviceTable::Placed::addressFull);

    // Fill the table from many addresses, the last one (10.0.1.16) one short of its bound. A
    // newcomer from there is not clearly less crowded than the others, so nobody gives way.
    for (int host = 2; table.size() < DeviceTable::maxDevices; ++host) {
        for (int n = 0; n < DeviceTable::maxPerAddress && table.size() < DeviceTable::maxDevices; ++n)
            ASSERT_EQ(put(table, fromHost(host, n, t0 + 5s)).kind, DeviceTable::Placed::added);
    }
    EXPECT_EQ(put(table, device(u"late"_s, u"L"_s, t0 + 5s, u"10.0.1.16"_s)).kind, DeviceTable::Placed::tableFull);
    EXPECT_EQ(put(table, device(u"peer"_s, u"P"_s, t0 + 6s, u"10.0.9.9"_s)).kind, DeviceTable::Placed::refreshed);
    EXPECT_EQ(table.devices().size(), DeviceTable::maxDevices);
    EXPECT_EQ(table.snapshot().size(), DeviceTable::maxDevices);

    // The first sixteen fall silent and make room; the late one is heard again and listed.
    EXPECT_TRUE(table.touch(u"made-up-1-3"_s, u"10.0.1.1"_s, steady(t0 + 9s)));
    EXPECT_FALSE(table.touch(u"made-up-1-3"_s, u"10.0.1.2"_s, steady(t0 + 9s)));
    EXPECT_EQ(table.removeStale(steady(t0 + 10500ms)).size(), DeviceTable::maxPerAddress - 2);
    EXPECT_EQ(put(table, device(u"late"_s, u"L"_s, t0 + 11s, u"10.0.1.16"_s)).kind, DeviceTable::Placed::added);
    EXPECT_EQ(put(table, fromHost(1, 100, t0 + 11s)).kind, DeviceTable::Placed::added);
}

// A table filled from a few addresses must not keep a device from elsewhere out: the newcomer
// takes the place of an entry of the most crowded address, unless its own address is nearly as
// crowded.
TEST(DeviceTable, WhenFullANewcomerFromALessCrowdedAddressDisplacesAnEntryOfTheMostCrowded)
{
    // Sixteen at 10.0.1.1 to .14, fifteen at .15, fourteen at .16, two at .17 and one at .18:
    // 256 in all. At the most crowded addresses, made-up-7-5 was heard longest ago.
    const auto fill = [] {
        DeviceTable table;
        const int counts[] = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 15, 14, 2, 1};
        for (int host = 1; host <= 18; ++host) {
            for (int n = 0; n < counts[host - 1]; ++n) {
                const QString id = u"made-up-%1-%2"_s.arg(host).arg(n);
                const Timestamp seen = id == u"made-up-7-5"_s ? t0 : t0 + 1s;
                put(table, device(id, u"x"_s, seen, u"10.0.1.%1"_s.arg(host)));
            }
        }
        EXPECT_EQ(table.size(), DeviceTable::maxDevices);
        return table;
    };
    struct Case
    {
        const char *what;
        RemoteDevice newcomer;
        DeviceTable::Placed::Kind kind;
        bool listed;
    };
    const Case cases[] = {
        {"an address not listed yet", device(u"new"_s, u"N"_s, t0 + 2s, u"10.0.2.1"_s), DeviceTable::Placed::added, true},
        {"an address with one entry", device(u"new"_s, u"N"_s, t0 + 2s, u"10.0.1.18"_s), DeviceTable::Placed::added, true},
        {"an address two short of the most crowded", device(u"new"_s, u"N"_s, t0 + 2s, u"10.0.1.16"_s),
         DeviceTable::Placed::added, true},
        {"an identifier listed elsewhere and still heard, from a new address",
         device(u"made-up-17-0"_s, u"x"_s, t0 + 2s, u"10.0.2.1"_s), DeviceTable::Placed::beside, true},
        {"an address one short of the most crowded: turned away", device(u"new"_s, u"N"_s, t0 + 2s, u"10.0.1.15"_s),
         DeviceTable::Placed::tableFull, false},
        {"an address at its own bound", device(u"new"_s, u"N"_s, t0 + 2s, u"10.0.1.3"_s),
         DeviceTable::Placed::addressFull, false},
    };
    const RemoteDevice heardLongestAgo = device(u"made-up-7-5"_s, u"x"_s, t0, u"10.0.1.7"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTable table = fill();
        const DeviceTable::Placed placed = put(table, c.newcomer);
        EXPECT_EQ(placed.kind, c.kind);
        EXPECT_EQ(placed.displaced.has_value(), c.listed);
        if (placed.displaced) {
            EXPECT_TRUE(isSameEntry(*placed.displaced, heardLongestAgo)) << placed.displaced->address.toStdString();
        }
        const QStringList after = entries(table);
        EXPECT_EQ(after.contains(c.newcomer.id + u'@' + c.newcomer.address), c.listed);
        EXPECT_EQ(after.contains(u"made-up-7-5@10.0.1.7"_s), !c.listed) << "the entry heard longest ago gives way";
        EXPECT_EQ(table.size(), DeviceTable::maxDevices);
        EXPECT_EQ(table.snapshot().size(), DeviceTable::maxDevices);
    }
}

// A forged source cannot answer over TCP: a device whose receive server answered for its
// identifier keeps its place, and takes one from a device that never did.
TEST(DeviceTable, EntriesConfirmedByTheirReceiveServerKeepTheirPlaceAndMakeRoomForThemselves)
{
    // One entry at each of 256 addresses: no address is more crowded than another. The first
    // two were heard longest ago; the first of them answered for itself.
    DeviceTable table;
    const auto at = [](int n) { return u"10.0.%1.%2"_s.arg(n / 200).arg(n % 200 + 1); };
    for (int n = 0; n < DeviceTable::maxDevices; ++n) {
        const RemoteDevice d = device(u"d-%1"_s.arg(n), u"x"_s, n < 2 ? t0 : t0 + 1s, at(n));
        table.put(d, steady(d.lastSeen), n == 0 ? DeviceTable::Evidence::infoAnswer : DeviceTable::Evidence::beacon);
    }
    // Heard again by beacon, it stays confirmed.
    EXPECT_EQ(put(table, device(u"d-0"_s, u"x"_s, t0, at(0))).kind, DeviceTable::Placed::refreshed);

    const RemoteDevice byBeacon = device(u"beacon"_s, u"B"_s, t0 + 2s, u"10.0.9.1"_s);
    EXPECT_EQ(put(table, byBeacon).kind, DeviceTable::Placed::tableFull);

    const RemoteDevice answered = device(u"answered"_s, u"A"_s, t0 + 2s, u"10.0.9.2"_s);
    const DeviceTable::Placed placed = table.put(answered, steady(answered.lastSeen), DeviceTable::Evidence::infoAnswer);
    EXPECT_EQ(placed.kind, DeviceTable::Placed::added);
    ASSERT_TRUE(placed.displaced.has_value());
    EXPECT_EQ(placed.displaced->id, u"d-1"_s) << "heard as long ago as d-0, but never confirmed";

    // Confirmed entries alone: nobody gives way, even to a confirmed newcomer.
    DeviceTable confirmedOnly;
    for (int n = 0; n < DeviceTable::maxDevices; ++n) {
        const RemoteDevice d = device(u"c-%1"_s.arg(n), u"x"_s, t0, u"10.0.1.%1"_s.arg(n / 16 + 1));
        confirmedOnly.put(d, steady(d.lastSeen), DeviceTable::Evidence::infoAnswer);
    }
    EXPECT_EQ(put(confirmedOnly, byBeacon).kind, DeviceTable::Placed::tableFull);
    EXPECT_EQ(confirmedOnly.put(answered, steady(t0 + 2s), DeviceTable::Evidence::infoAnswer).kind,
              DeviceTable::Placed::tableFull);
    EXPECT_EQ(confirmedOnly.size(), DeviceTable::maxDevices);
}

} // namespace
