// The service in this process, on a private network of its own, with a hand-driven peer.

#include "discovery/lab_fixture.h"

#include "core/discovery/discovery_service.h"
#include "support/logged.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;

namespace {

constexpr quint16 discoveryPort = 53318;

// Everything the service publishes, in order.
struct Published
{
    explicit Published(DiscoveryService &service)
    {
        QObject::connect(&service, &DiscoveryService::devicesChanged, &service,
                         [this](const QList<RemoteDevice> &devices) { snapshots.append(devices); }, Qt::QueuedConnection);
        QObject::connect(&service, &DiscoveryService::errorReported, &service,
                         [this](const QString &text) { errors.append(text); }, Qt::QueuedConnection);
        QObject::connect(&service, &DiscoveryService::onlineChanged, &service,
                         [this](bool online) { this->online.append(online); }, Qt::QueuedConnection);
    }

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
    QList<bool> online;
};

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

QList<Beacon> drain(QUdpSocket &socket)
{
    QList<Beacon> beacons;
    while (socket.hasPendingDatagrams()) {
        if (const std::optional<Beacon> beacon = Beacon::decode(socket.receiveDatagram().data()))
            beacons.append(*beacon);
    }
    return beacons;
}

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
    lab::run({u"ip"_s, u"addr"_s, u"add"_s, u"10.232.0.2/24"_s, u"dev"_s, u"eth0"_s});
    // The peer: unicast to 10.232.0.2 reaches it; the group and broadcasts do not.
    QUdpSocket peer;
    ASSERT_TRUE(peer.bind(QHostAddress(u"10.232.0.2"_s), discoveryPort, QAbstractSocket::ShareAddress));
    // An observer of the group and the broadcasts, as every other host would be.
    QUdpSocket observer;
    ASSERT_TRUE(observer.bind(QHostAddress::AnyIPv4, discoveryPort,
                              QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    ASSERT_TRUE(observer.joinMulticastGroup(QHostAddress(QString::fromLatin1(Beacon::multicastGroup))));

    std::chrono::milliseconds skew = 0ms;
    DiscoveryTimings timings;
    timings.housekeepingInterval = 50ms;
    timings.clock = [&skew] { return currentTimestamp() + skew; };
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
    EXPECT_EQ(heard.name, u"Peer\nINFO forged line"_s);
    EXPECT_TRUE(test::loggedMessages(u"discovery"_s)
                    .contains(u"Найдено устройство «Peer\\nINFO forged line» (10.232.0.2:5000, id=peer-1, linux)"_s));
    EXPECT_FALSE(published.everListed(u"self"_s)) << "its own beacons come back and are dropped";

    // A beacon that asks for a direct answer gets one on the discovery port.
    test::spin(300);
    drain(peer);
    broadcast(peerBeacon(BeaconType::announce, true));
    ASSERT_TRUE(test::waitUntil([&] { return peer.hasPendingDatagrams(); }, 3000));
    const QList<Beacon> answers = drain(peer);
    ASSERT_FALSE(answers.isEmpty());
    EXPECT_EQ(answers.first().id, u"self"_s);
    EXPECT_EQ(answers.first().type, BeaconType::announce);

    // More than ten seconds of silence.
    skew = 10500ms;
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
    ASSERT_TRUE(test::waitUntil([&] { return published.lastLists(u"peer-1"_s); }, 3000));

    // Every announce publishes a snapshot: three of them from the claimant have all been handled.
    const qsizetype before = published.snapshots.size();
    for (int i = 0; i < 3; ++i)
        say(claimant, BeaconType::announce);
    ASSERT_TRUE(test::waitUntil([&] { return published.snapshots.size() >= before + 3; }, 3000));
    EXPECT_EQ(lastAddresses(published), (QStringList{u"10.232.0.2"_s, u"10.232.0.3"_s}));
    const QString warning = u"Устройство «Peer\\nINFO forged line» (10.232.0.3:5000) объявилось с тем же id=peer-1, "
                            "что и «Peer\\nINFO forged line» (10.232.0.2:5000) — показаны оба, адрес не заменён"_s;
    int warnings = 0;
    for (const LogRecord &record : AppLog::instance().records())
        warnings += record.tag == u"discovery"_s && record.level == LogLevel::warning && record.message == warning ? 1 : 0;
    EXPECT_EQ(warnings, 1) << test::loggedMessages(u"discovery"_s).join(u'\n').toStdString();

    // A bye speaks for its own address only.
    say(claimant, BeaconType::bye);
    ASSERT_TRUE(test::waitUntil([&] { return lastAddresses(published) == QStringList{u"10.232.0.2"_s}; }, 3000));
    say(owner, BeaconType::bye);
    ASSERT_TRUE(test::waitUntil([&] { return published.snapshots.last().isEmpty(); }, 3000));
}

TEST_F(DiscoveryServiceInLab, AnUnbindablePortIsRetriedAndToldOnceThenDiscoveryRecovers)
{
    lab().joinSelf(1);
    auto blocker = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(blocker->bind(QHostAddress::AnyIPv4, discoveryPort, QAbstractSocket::DontShareAddress));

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
    test::spin(100);
    EXPECT_EQ(test::loggedMessages(u"discovery"_s).last(), u"Сокет закрыт при остановке (UDP-сокет закрыт)"_s);
    EXPECT_EQ(published.snapshots.size(), snapshotsBefore + 1) << "the empty snapshot of the stop, then silence";
}

} // namespace
