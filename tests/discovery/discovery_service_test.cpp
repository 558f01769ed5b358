// The service in this process, on a private network of its own, with a hand-driven peer.

#include "discovery/lab_fixture.h"

#include "core/discovery/discovery_service.h"
#include "support/logged.h"
#include "support/scoped_env.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QNetworkDatagram>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;

namespace {

// Both sides use this port: the tests send beacons to it, and a peer that wants direct answers
// must be bound to it, since the service answers there.
constexpr quint16 discoveryPort = 53318;

// Everything the service publishes, in order.
struct Published
{
    // The connections are queued, so a signal lands in the lists only when the event loop runs; a
    // test has to wait or spin before it reads them. All three share the service as context, which
    // keeps their relative order. The lambdas hold this, so the object must stay where it is, and
    // the event loop must not run once it is gone while the service lives.
    explicit Published(DiscoveryService &service)
    {
        QObject::connect(&service, &DiscoveryService::devicesChanged, &service,
                         [this](const QList<RemoteDevice> &devices) { snapshots.append(devices); }, Qt::QueuedConnection);
        QObject::connect(&service, &DiscoveryService::errorReported, &service,
                         [this](const QString &text) { errors.append(text); }, Qt::QueuedConnection);
        QObject::connect(&service, &DiscoveryService::onlineChanged, &service,
                         [this](bool online) { this->online.append(online); }, Qt::QueuedConnection);
    }

    // False while nothing has been published, so waiting for its negation proves a removal only
    // after a wait that saw the device listed.
    bool lastLists(const QString &id) const
    {
        return !snapshots.isEmpty()
               && std::any_of(snapshots.last().cbegin(), snapshots.last().cend(),
                              [&id](const RemoteDevice &d) { return d.id == id; });
    }
    bool everListed(const QString &id) const
    {
        return std::any_of(snapshots.cbegin(), snapshots.cend(), [&id](const QList<RemoteDevice> &snapshot) {
            return std::any_of(snapshot.cbegin(), snapshot.cend(), [&id](const RemoteDevice &d) { return d.id == id; });
        });
    }

    QList<QList<RemoteDevice>> snapshots;
    QStringList errors;
    // Changes only: a start that works at once adds nothing, so an outage leaves {false} and a
    // recovery {false, true}.
    QList<bool> online;
};

// The identifier is the same for every caller, so peers that share it differ only by the address
// they send from. The name carries outer blanks and an inner newline, and port 5000 differs from
// the service's 53317, so a listed device shows whether its port came from the beacon.
Beacon peerBeacon(BeaconType type, bool unicast = false)
{
    Beacon beacon;
    beacon.type = type;
    beacon.id = u"peer-1"_s;
    beacon.name = u"  Peer\nINFO forged line "_s;
    beacon.port = 5000;
    beacon.os = u"linux"_s;
    beacon.unicast = unicast;
    return beacon;
}

// Empties the socket, leaving out datagrams that do not decode. Some callers ignore the result and
// only want old traffic gone before the next step.
QList<Beacon> drain(QUdpSocket &socket)
{
    QList<Beacon> beacons;
    while (socket.hasPendingDatagrams()) {
        if (const std::optional<Beacon> beacon = Beacon::decode(socket.receiveDatagram().data()))
            beacons.append(*beacon);
    }
    return beacons;
}

// Starts the service again as soon as the stop has completed, with nothing else awaited in
// between. The coroutine keeps only a reference, so the service must outlive the returned task.
QCoro::Task<> stopAndStart(DiscoveryService &service)
{
    QCoro::Task<> stopping = service.stop();
    co_await stopping;
    service.start();
}

using DiscoveryServiceInLab = test::LabTest;

TEST_F(DiscoveryServiceInLab, ListsPeersHeardAnswersThemAndForgetsThemWhenTheyLeaveOrFallSilent)
{
    lab().joinSelf(1);
    // The second address makes the peer socket look like another host, although it lives in this
    // process. It also gives the service a second interface address, which counts in the number of
    // byes below.
    lab::run({u"ip"_s, u"addr"_s, u"add"_s, u"10.232.0.2/24"_s, u"dev"_s, u"eth0"_s});
    // The peer: unicast to 10.232.0.2 reaches it; the group and broadcasts do not.
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(u"10.232.0.2"_s), discoveryPort, QAbstractSocket::ShareAddress));
    // An observer of the group and the broadcasts, as every other host would be.
    QUdpSocket observer;
    ASSERT_TRUE(observer.bind(QHostAddress::AnyIPv4, discoveryPort,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    ASSERT_TRUE(observer.joinMulticastGroup(QHostAddress(QString::fromLatin1(Beacon::multicastGroup))));

    // The clock reads this through a reference on each call, so raising it makes time pass at once
    // for the service. It is declared before the service and so outlives it.
    std::chrono::milliseconds skew = 0ms;
    DiscoveryTimings timings;
    timings.housekeepingInterval = 50ms;
    timings.steadyClock = [&skew] { return steadyNow() + skew; };
    DiscoveryService service(u"self"_s, u"Me"_s, 53317, timings);
    Published published(service);
    service.start();

    const auto broadcast = [&peer](const Beacon &beacon) {
        peer.writeDatagram(beacon.encode(), QHostAddress::Broadcast, discoveryPort);
    };
    broadcast(peerBeacon(BeaconType::announce));
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));
    const RemoteDevice heard = published.snapshots.last().first();
    EXPECT_EQ(heard.address, u"10.232.0.2"_s) << "the datagram's source, not anything it claims";
    EXPECT_EQ(heard.port, 5000);
    // The outer blanks go and the inner newline stays in the device. Only the log writes it as \n,
    // so a name cannot start a line of its own there that looks like another record.
    EXPECT_EQ(heard.name, u"Peer\nINFO forged line"_s);
    EXPECT_TRUE(test::loggedMessages(u"discovery"_s)
                    .contains(u"Найдено устройство «Peer\\nINFO forged line» (10.232.0.2:5000, id=peer-1, linux)"_s));
    EXPECT_FALSE(published.everListed(u"self"_s)) << "its own beacons come back and are dropped";

    // A beacon that asks for a direct answer gets one on the discovery port; past the spacing
    // of such answers, since one may have gone to the peer when it was new.
    test::spin(300);
    drain(peer);
    skew += ReplyThrottle::spacing;
    broadcast(peerBeacon(BeaconType::announce, true));
    ASSERT_TRUE(test::waitUntil([&] { return peer.hasPendingDatagrams(); }, 3000));
    const QList<Beacon> answers = drain(peer);
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_EQ(answers.first().id, u"self"_s);
    EXPECT_EQ(answers.first().type, BeaconType::announce);

    // More than ten seconds of silence.
    skew += 10500ms;
    // The beacon that asked for an answer refreshed the peer on the already moved clock, so the
    // silence counts from there: 10500 ms exceeds the ten-second limit, and a housekeeping pass,
    // due every 50 ms, drops the peer.
    ASSERT_TRUE(test::waitUntil([&] { return !published.lastLists(u"peer-1"_s); }, 3000));
    EXPECT_TRUE(test::loggedMessages(u"discovery"_s)
                    .contains(u"Устройство «Peer\\nINFO forged line» (10.232.0.2:5000) молчит дольше 10 с — убрано"_s));

    // A bye removes the peer at once; a second one changes nothing.
    broadcast(peerBeacon(BeaconType::announce));
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));
    broadcast(peerBeacon(BeaconType::bye));
    ASSERT_TRUE(test::waitUntil([&] { return !published.lastLists(u"peer-1"_s); }, 3000));
    const qsizetype afterBye = published.snapshots.size();
    broadcast(peerBeacon(BeaconType::bye));
    test::spin(200);
    EXPECT_EQ(published.snapshots.size(), afterBye);

    // Stopping says bye once per interface address and once to the broadcast address; a start
    // right after it is not disturbed by the old socket's end.
    test::spin(1000);
    drain(observer);
    const qsizetype beforeStop = test::loggedMessages(u"discovery"_s).size();
    QCoro::Task<> restarting = stopAndStart(service);
    QCoro::waitFor(restarting);
    test::spin(300);
    int byes = 0;
    for (const Beacon &beacon : drain(observer))
        byes += beacon.id == u"self"_s && beacon.type == BeaconType::bye ? 1 : 0;
    EXPECT_EQ(byes, 3);
    EXPECT_TRUE(published.snapshots.contains(QList<RemoteDevice>()));
    const QStringList sinceStop = test::loggedMessages(u"discovery"_s).mid(beforeStop);
    EXPECT_TRUE(sinceStop.contains(u"Обнаружение остановлено"_s));
    for (const QString &message : sinceStop)
        EXPECT_FALSE(message.startsWith(u"Сбой обнаружения"_s)) << message.toStdString();
    broadcast(peerBeacon(BeaconType::announce));
    EXPECT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));
    EXPECT_TRUE(published.errors.isEmpty()) << published.errors.join(u'\n').toStdString();
}

TEST_F(DiscoveryServiceInLab, AnIdentifierHeardFromASecondAddressIsListedApartAndTheOwnerStays)
{
    lab().joinSelf(1);
    for (const QString &address : {u"10.232.0.2/24"_s, u"10.232.0.3/24"_s})
        lab::run({u"ip"_s, u"addr"_s, u"add"_s, address, u"dev"_s, u"eth0"_s});
    QUdpSocket owner;
    ASSERT_TRUE(owner.bind(QHostAddress(u"10.232.0.2"_s), discoveryPort, QAbstractSocket::ShareAddress));
    QUdpSocket claimant;
    ASSERT_TRUE(claimant.bind(QHostAddress(u"10.232.0.3"_s), discoveryPort, QAbstractSocket::ShareAddress));
    const auto say = [](QUdpSocket &from, BeaconType type) {
        from.writeDatagram(peerBeacon(type).encode(), QHostAddress::Broadcast, discoveryPort);
    };
    // value() gives an empty list for index -1, so this works before the first snapshot. Sorting
    // makes the comparison independent of the order in which the service lists devices.
    const auto lastAddresses = [](const Published &published) {
        QStringList addresses;
        for (const RemoteDevice &device : published.snapshots.value(published.snapshots.size() - 1))
            addresses.append(device.address);
        addresses.sort();
        return addresses;
    };

    AppLog::instance().clear();
    DiscoveryService service(u"self"_s, u"Me"_s, 53317);
    Published published(service);
    service.start();
    say(owner, BeaconType::announce);
    // The owner must be listed before the claimant speaks, because the expected warning names the
    // claimant as the newcomer and the owner as the device already known.
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));

    // Repeated claims from one address must yield one extra entry and one warning, not one for
    // each announce.
    for (int i = 0; i < 3; ++i)
        say(claimant, BeaconType::announce);
    ASSERT_TRUE(test::waitUntil(
        [&] { return lastAddresses(published) == QStringList{u"10.232.0.2"_s, u"10.232.0.3"_s}; }, 3000));

    // A bye speaks for its own address only; once it is handled, so are the announces before it.
    say(claimant, BeaconType::bye);
    ASSERT_TRUE(test::waitUntil([&] { return lastAddresses(published) == QStringList{u"10.232.0.2"_s}; }, 3000));
    const QString warning = u"Устройство «Peer\\nINFO forged line» (10.232.0.3:5000) объявилось с тем же id=peer-1, "
                            "что и «Peer\\nINFO forged line» (10.232.0.2:5000) — показаны оба, адрес не заменён"_s;
    int warnings = 0;
    for (const LogRecord &record : AppLog::instance().records())
        warnings += record.tag == u"discovery"_s && record.level == LogLevel::warning && record.message == warning ? 1 : 0;
    EXPECT_EQ(warnings, 1) << test::loggedMessages(u"discovery"_s).join(u'\n').toStdString();

    say(owner, BeaconType::bye);
    ASSERT_TRUE(test::waitUntil([&] { return published.snapshots.last().isEmpty(); }, 3000));
}

// Whether snapshot lists the entry peer-1 heard from address.
bool listsPeerAt(const QList<RemoteDevice> &snapshot, const QString &address)
{
    return std::any_of(snapshot.cbegin(), snapshot.cend(),
                       [&address](const RemoteDevice &d) { return d.id == u"peer-1"_s && d.address == address; });
}

// The snapshots from the first that lists peer-1 on: none may miss it.
bool peerListedThroughout(const Published &published, const QString &address)
{
    // Snapshots before the first listing are skipped, and a history that never lists the peer
    // gives false instead of passing on an empty range. For example, none, peer, peer gives true;
    // none, peer, none, peer gives false.
    const auto first = std::find_if(published.snapshots.cbegin(), published.snapshots.cend(),
                                    [&address](const QList<RemoteDevice> &s) { return listsPeerAt(s, address); });
    return first != published.snapshots.cend()
           && std::all_of(first, published.snapshots.cend(),
                          [&address](const QList<RemoteDevice> &s) { return listsPeerAt(s, address); });
}

TEST_F(DiscoveryServiceInLab, StepsOfTheWallClockNeitherSilenceTheDeviceNorDropPeers)
{
    lab().joinSelf(1);
    lab::run({u"ip"_s, u"addr"_s, u"add"_s, u"10.232.0.2/24"_s, u"dev"_s, u"eth0"_s});
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(u"10.232.0.2"_s), discoveryPort, QAbstractSocket::ShareAddress));
    QUdpSocket observer;
    ASSERT_TRUE(observer.bind(QHostAddress::AnyIPv4, discoveryPort,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    ASSERT_TRUE(observer.joinMulticastGroup(QHostAddress(QString::fromLatin1(Beacon::multicastGroup))));

    // Shifts the wall clock only; the steady clock keeps its default. Neither the announce rhythm
    // nor the age of a peer may depend on this value.
    std::chrono::seconds step = 0s;
    DiscoveryTimings timings;
    timings.housekeepingInterval = 50ms;
    timings.clock = [&step] { return currentTimestamp() + step; };
    DiscoveryService service(u"self"_s, u"Me"_s, 53317, timings);
    Published published(service);
    service.start();
    QTimer announcing;
    QObject::connect(&announcing, &QTimer::timeout, &peer, [&peer] {
        peer.writeDatagram(peerBeacon(BeaconType::announce).encode(), QHostAddress::Broadcast, discoveryPort);
    });
    // The peer refreshes itself every 300 ms, far inside the ten seconds of silence, so a drop
    // would point to the clock step.
    announcing.start(300);
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));

    // Each value is an offset from real time, not added to the one before: the clock goes back one
    // hour, then forward two, from -1 h to +1 h, then back one to the true time.
    for (const std::chrono::seconds wallStep : {-1h, 1h, 0h}) {
        SCOPED_TRACE(wallStep.count());
        step = wallStep;
        drain(observer);
        // The periodic announce goes on: two of them within three rounds.
        int announces = 0;
        // Each call empties the socket, so the count lives outside the lambda and adds up over the
        // calls. A single announce could come from a timer set before the step; a second shows
        // that the rhythm goes on after it.
        EXPECT_TRUE(test::waitUntil([&] {
            for (const Beacon &beacon : drain(observer))
                announces += beacon.id == u"self"_s && beacon.type == BeaconType::announce ? 1 : 0;
            return announces >= 2;
        }, 6000));
    }
    // Looks back over all the steps, so a short drop counts even if the next announce brought the
    // peer back.
    EXPECT_TRUE(peerListedThroughout(published, u"10.232.0.2"_s));
}

// One host announcing ever-new identifiers beside a real peer.
TEST_F(DiscoveryServiceInLab, AFloodOfNewIdentifiersFromOneAddressIsBoundedAndThePeerStays)
{
    lab().joinSelf(1);
    for (const QString &address : {u"10.232.0.2/24"_s, u"10.232.0.3/24"_s})
        lab::run({u"ip"_s, u"addr"_s, u"add"_s, address, u"dev"_s, u"eth0"_s});
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(u"10.232.0.2"_s), discoveryPort, QAbstractSocket::ShareAddress));
    QUdpSocket flooder;
    ASSERT_TRUE(flooder.bind(QHostAddress(u"10.232.0.3"_s), 0));

    AppLog::instance().clear();
    DiscoveryService service(u"self"_s, u"Me"_s, 53317);
    Published published(service);
    service.start();
    QTimer announcing;
    QObject::connect(&announcing, &QTimer::timeout, &peer, [&peer] {
        peer.writeDatagram(peerBeacon(BeaconType::announce).encode(), QHostAddress(u"10.232.0.1"_s), discoveryPort);
    });
    announcing.start(300);
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));

    // 1000 a second, in slices of 10 ms.
    const qsizetype before = published.snapshots.size();
    int sent = 0;
    QTimer flooding;
    QObject::connect(&flooding, &QTimer::timeout, &flooder, [&] {
        // The count, not the time, ends the flood: 100 ticks of 10 beacons make 1000, named
        // flood-0 to flood-999, and late ticks on a busy machine only stretch it.
        for (int i = 0; i < 10 && sent < 1000; ++i, ++sent) {
            Beacon beacon = peerBeacon(BeaconType::announce);
            beacon.id = u"flood-%1"_s.arg(sent);
            flooder.writeDatagram(beacon.encode(), QHostAddress(u"10.232.0.1"_s), discoveryPort);
        }
    });
    flooding.start(10);
    ASSERT_TRUE(test::waitUntil([&] { return sent >= 1000; }, 20000));
    flooding.stop();
    // The flood has been read once a beacon sent after it is.
    peer.writeDatagram(peerBeacon(BeaconType::bye).encode(), QHostAddress(u"10.232.0.1"_s), discoveryPort);
    // Stopped before the event loop runs again, so no announce can follow the bye and put the peer
    // back.
    announcing.stop();
    ASSERT_TRUE(test::waitUntil([&] { return !published.lastLists(u"peer-1"_s); }, 5000));

    qsizetype mostFromFlooder = 0;
    for (const QList<RemoteDevice> &snapshot : published.snapshots) {
        mostFromFlooder = std::max<qsizetype>(mostFromFlooder, std::count_if(snapshot.cbegin(), snapshot.cend(), [](const RemoteDevice &d) {
            return d.address == u"10.232.0.3"_s;
        }));
    }
    // Equality checks both sides: the limit for one address is reached, and no snapshot in the
    // whole history goes past it, though 1000 identifiers were sent.
    EXPECT_EQ(mostFromFlooder, 16);
    // Leaves out the last snapshot, where the bye has removed the peer. With before = 3 and 20
    // snapshots in all, mid(3, 16) takes indexes 3 to 18.
    const QList<QList<RemoteDevice>> duringFlood = published.snapshots.mid(before, published.snapshots.size() - before - 1);
    EXPECT_TRUE(std::all_of(duringFlood.cbegin(), duringFlood.cend(),
                            [](const QList<RemoteDevice> &s) { return listsPeerAt(s, u"10.232.0.2"_s); }));
    // Sixteen newcomers, each listed at once; everything else only refreshes what is listed.
    EXPECT_LE(duringFlood.size(), 16 + 40) << duringFlood.size();
    // Refusals must be logged once for the flood, not once for each beacon, or the flood would
    // fill the log as well.
    int ignoredLines = 0;
    for (const QString &message : test::loggedMessages(u"discovery"_s))
        ignoredLines += message.contains(u"новые не принимаются"_s) ? 1 : 0;
    EXPECT_EQ(ignoredLines, 1);
}

// The network goes away under a running service: every send fails and the socket is closed.
TEST_F(DiscoveryServiceInLab, ALostNetworkIsOneFailureWithOneTextOneReportAndOneOffline)
{
    lab().joinSelf(1);
    DiscoveryService service(u"self"_s, u"Me"_s, 53317);
    Published published(service);
    service.start();
    ASSERT_TRUE(test::waitUntil([&] {
        return test::loggedMessages(u"discovery"_s).contains(u"Интерфейсы для рассылки анонса: 10.232.0.1"_s);
    }, 3000));
    AppLog::instance().clear();
    lab::run({u"ip"_s, u"link"_s, u"set"_s, u"eth0"_s, u"down"_s});

    // Reads the log afresh on every call. The prefix is shared by failures that are only waited
    // out and by the one that is reported, so both kinds are found.
    const auto failures = [] {
        QList<LogRecord> found;
        for (const LogRecord &record : AppLog::instance().records()) {
            if (record.tag == u"discovery"_s && record.message.startsWith(u"Сбой обнаружения"_s))
                found.append(record);
        }
        return found;
    };
    // Two failures after the first five seconds, each past the point where the user is told.
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<LogRecord> found = failures();
        // The size check comes first because first() and last() need a list that is not empty.
        return found.size() >= 2 && found.last().time - found.first().time > std::chrono::seconds(5)
               && std::count_if(found.cbegin(), found.cend(), [&found](const LogRecord &r) {
                      return r.time - found.first().time > std::chrono::seconds(5);
                  }) >= 2;
    }, 40000));
    test::spin(100);
    QStringList reasons;
    int errors = 0;
    for (const LogRecord &record : failures()) {
        // Keeps what follows the first colon and space. The part before it differs between a
        // failure that is waited out and one that is reported, while the reason after it must be
        // the same for all.
        reasons.append(record.message.section(u": "_s, 1));
        errors += record.level == LogLevel::error ? 1 : 0;
    }
    reasons.removeDuplicates();
    EXPECT_EQ(reasons.size(), 1) << reasons.join(u" | "_s).toStdString();
    EXPECT_EQ(errors, 1) << "one error record, so one report, for the outage";
    EXPECT_EQ(published.errors.size(), 1) << published.errors.join(u" | "_s).toStdString();
    EXPECT_EQ(published.online, QList<bool>{false});
}

// A receive server whose UDP does not get through, found by the information probe while the
// sweep goes on probing the rest of the /24.
TEST_F(DiscoveryServiceInLab, ADeviceFoundByTheProbeStaysListedWhileTheSweepRuns)
{
    const test::ScopedEnv unicast("QUORVEL_FORCE_UNICAST", "1");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The helpers look for peer-1, so the separate process has to take that identifier.
    environment.insert(u"QUORVEL_DEVICE_ID"_s, u"peer-1"_s);
    lab::LabHost &host = lab().startHost(2, QStringLiteral(DISCOVERY_PEER_PATH), {u"--no-discovery"_s}, environment);
    host.send("start");
    // The peer must be ready before the first sweep, or the sweep could pass its address without
    // finding it.
    ASSERT_TRUE(test::waitUntil([&host] { return host.find([](const nlohmann::ordered_json &e) {
        return e["event"] == "started"; }).has_value(); }, 5000));
    lab().joinSelf(1);

    std::chrono::milliseconds skew = 0ms;
    DiscoveryTimings timings;
    timings.housekeepingInterval = 50ms;
    timings.probe.connect = 150ms;
    timings.steadyClock = [&skew] { return steadyNow() + skew; };
    DiscoveryService service(u"self"_s, u"Me"_s, 53317, timings);
    Published published(service);
    // Counts the lines that tell of a sweep's announce being sent. The log is not cleared in this
    // test, so the count is compared with a baseline taken before the start.
    const auto sweeps = [] {
        const QStringList messages = test::loggedMessages(u"discovery"_s);
        return std::count_if(messages.cbegin(), messages.cend(),
                             [](const QString &m) { return m.startsWith(u"Опрос подсети: анонс разослан"_s); });
    };
    const qsizetype sweepsBefore = sweeps();
    service.start();
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 5000));
    // Found among the first addresses; the rest of the /24 takes seconds more. Ten of them
    // pass at once.
    skew = 10500ms;
    // The first new line belongs to the sweep that found the peer; the second shows that another
    // is under way. The peer's entry therefore had to outlast the first one on a clock set 10.5 s
    // ahead.
    ASSERT_TRUE(test::waitUntil([&] { return sweeps() >= sweepsBefore + 2; }, 30000));
    // The whole history is checked because a drop followed by a new find in the next sweep would
    // leave the last snapshot looking right.
    EXPECT_TRUE(peerListedThroughout(published, u"10.232.0.2"_s));
    EXPECT_FALSE(test::loggedMessages(u"discovery"_s).join(u'\n').contains(u"молчит дольше"_s));
    // Probes still open finish before the service goes, or their coroutines would be left behind.
    QCoro::waitFor(service.dispose());
    EXPECT_TRUE(test::waitUntil([&service] { return !service.isSweeping(); }, 15000));
}

TEST_F(DiscoveryServiceInLab, AnUnbindablePortIsRetriedAndToldOnceThenDiscoveryRecovers)
{
    lab().joinSelf(1);
    // DontShareAddress makes the port exclusive, so the service cannot bind it while this socket
    // lives. The pointer lets the test release the port halfway through.
    auto blocker = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(blocker->bind(QHostAddress::AnyIPv4, discoveryPort, QAbstractSocket::DontShareAddress));

    AppLog::instance().clear();
    DiscoveryService service(u"self"_s, u"Me"_s, 53317);
    Published published(service);
    service.start();
    ASSERT_TRUE(test::waitUntil([&] { return !published.online.isEmpty(); }, 8000));
    EXPECT_EQ(published.online, QList<bool>{false});
    ASSERT_EQ(published.errors.size(), 1);
    EXPECT_TRUE(published.errors.first().startsWith(u"Не удалось открыть порт обнаружения 53318: "_s));

    QStringList failures;
    for (const QString &message : test::loggedMessages(u"discovery"_s)) {
        if (message.startsWith(u"Сбой обнаружения"_s))
            failures.append(message.section(u':', 0, 0));
    }
    // Cutting at the first colon leaves the kind of failure. The first two are only waited out;
    // the third is the reported one, and with it come the single error text and the single offline
    // signal checked above.
    EXPECT_EQ(failures, (QStringList{u"Сбой обнаружения, ждём повтора"_s, u"Сбой обнаружения, ждём повтора"_s,
                                     u"Сбой обнаружения"_s}));

    blocker.reset();
    ASSERT_TRUE(test::waitUntil([&] { return published.online.size() == 2; }, 12000));
    EXPECT_EQ(published.online, (QList<bool>{false, true}));
    EXPECT_TRUE(test::loggedMessages(u"discovery"_s).contains(u"Обнаружение работает"_s));
    EXPECT_EQ(published.errors.size(), 1) << "the same text is not repeated";

    const qsizetype snapshotsBefore = published.snapshots.size();
    QCoro::Task<> disposing = service.dispose();
    QCoro::waitFor(disposing);
    // Gives queued signals time to arrive, both the one expected from the stop and any that must
    // not follow it.
    test::spin(100);
    EXPECT_EQ(test::loggedMessages(u"discovery"_s).last(), u"Сокет закрыт при остановке (UDP-сокет закрыт)"_s);
    EXPECT_EQ(published.snapshots.size(), snapshotsBefore + 1) << "the empty snapshot of the stop, then silence";
}

} // namespace
