// Separate copies as separate hosts on a private network: what two users on one LAN see.

#include "discovery/lab_fixture.h"
#include "netlab/beacon_flood.h"

#include "core/discovery/beacon.h"
#include "core/discovery/reply_throttle.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcessEnvironment>
#include <QUdpSocket>

#include <map>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;

namespace {

const QString peerProgram = QStringLiteral(DISCOVERY_PEER_PATH);

struct HostOptions
{
    bool forceUnicast = false;
    bool discovery = true;
};

bool lists(const Json &event, const std::string &id)
{
    if (event["event"] != "devices")
        return false;
    for (const Json &device : event["devices"]) {
        if (device["id"] == id)
            return true;
    }
    return false;
}

bool isDevices(const Json &event)
{
    return event["event"] == "devices";
}

bool logged(const LabHost &host, const QString &text, qsizetype from = 0)
{
    const std::string wanted = text.toStdString();
    return host.find([&wanted](const Json &e) { return e["event"] == "log" && e["message"] == wanted; }, from)
        .has_value();
}

std::string idOf(int number)
{
    return "host-" + std::to_string(number);
}

// Whether the newest snapshot of host lists the host with the given number.
bool lastListing(const LabHost &host, int number)
{
    for (qsizetype i = host.events().size() - 1; i >= 0; --i) {
        if (isDevices(host.events()[i]))
            return lists(host.events()[i], idOf(number));
    }
    return false;
}

class DiscoveryHosts : public quorvel::test::LabTest
{
protected:
    LabHost &startHost(int number, const QString &name, HostOptions options = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_DEVICE_NAME"_s, name);
        environment.insert(u"QUORVEL_DEVICE_ID"_s, QString::fromStdString(idOf(number)));
        environment.remove(u"QUORVEL_HTTP_PORT"_s);
        environment.remove(u"QUORVEL_DISCOVERY_PORT"_s);
        if (options.forceUnicast)
            environment.insert(u"QUORVEL_FORCE_UNICAST"_s, u"1"_s);
        else
            environment.remove(u"QUORVEL_FORCE_UNICAST"_s);
        const QStringList arguments = options.discovery ? QStringList() : QStringList{u"--no-discovery"_s};
        LabHost &host = lab().startHost(number, peerProgram, arguments, environment);
        host.send("start");
        EXPECT_TRUE(quorvel::test::waitUntil([&host] { return host.find([](const Json &e) { return e["event"] == "started"; }).has_value(); }, 5000))
            << "host " << number << " did not start";
        return host;
    }

    static qint64 startedAt(const LabHost &host)
    {
        return host.find([](const Json &e) { return e["event"] == "started"; }).value()["at"];
    }

    // When host first listed the host with the given number.
    static std::optional<qint64> firstListed(const LabHost &host, int number)
    {
        const std::string id = idOf(number);
        const std::optional<Json> event = host.find([&id](const Json &e) { return lists(e, id); });
        return event ? std::optional<qint64>((*event)["at"]) : std::nullopt;
    }
};

TEST_F(DiscoveryHosts, TwoHostsListEachOtherWithinASecondAndAByeRemovesAHostAtOnce)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    LabHost &beta = startHost(2, u"Beta"_s);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2) && firstListed(beta, 1); }, 3000));
    EXPECT_LT(std::max(*firstListed(alpha, 2), *firstListed(beta, 1)) - startedAt(beta), 1000);
    const Json listed = alpha.find([](const Json &e) { return lists(e, idOf(2)); }).value();
    EXPECT_EQ(listed["devices"][0]["address"], "10.232.0.2");
    EXPECT_EQ(listed["devices"][0]["name"], "Beta");
    EXPECT_EQ(listed["devices"][0]["port"], 53317);

    const qsizetype before = alpha.events().size();
    beta.send("stop");
    ASSERT_TRUE(quorvel::test::waitUntil(
        [&] { return beta.find([](const Json &e) { return e["event"] == "stopped"; }).has_value(); }, 3000));
    const qint64 stoppedAt = beta.find([](const Json &e) { return e["event"] == "stopped"; }).value()["at"];
    ASSERT_TRUE(quorvel::test::waitUntil(
        [&] { return alpha.find([](const Json &e) { return isDevices(e) && e["devices"].empty(); }, before).has_value(); },
        2000));
    const qint64 goneAt = alpha.find([](const Json &e) { return isDevices(e) && e["devices"].empty(); }, before).value()["at"];
    EXPECT_LT(goneAt - stoppedAt, 500) << "removed by the bye, not by silence";
}

TEST_F(DiscoveryHosts, AKilledHostIsDroppedAfterMoreThanTenAndAtMostElevenSeconds)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    LabHost &beta = startHost(2, u"Beta"_s);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2).has_value(); }, 3000));
    quorvel::test::spin(2500);
    beta.kill();
    const qsizetype killedAt = alpha.events().size();
    const auto gone = [&] { return alpha.find([](const Json &e) { return isDevices(e) && !lists(e, idOf(2)); }, killedAt); };
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return gone().has_value(); }, 14000));

    // When alpha last heard beta, by alpha's own record of it.
    qint64 lastHeard = 0;
    for (const Json &event : alpha.events()) {
        for (const Json &device : event.value("devices", Json::array())) {
            if (device["id"] == idOf(2))
                lastHeard = device["last_seen"];
        }
    }
    const qint64 silence = gone().value()["at"].get<qint64>() - lastHeard;
    EXPECT_GE(silence, 10000) << "more than ten seconds, give or take the millisecond both times are cut to";
    EXPECT_LE(silence, 11100) << "housekeeping runs every second; 100 ms for the event loop and the pipe";
    EXPECT_TRUE(logged(alpha, u"Устройство «Beta» (10.232.0.2:53317) молчит дольше 10 с — убрано"_s));
}

TEST_F(DiscoveryHosts, WithoutMulticastTheSubnetSweepFindsThePeers)
{
    LabHost &alpha = startHost(1, u"Alpha"_s, {.forceUnicast = true});
    LabHost &beta = startHost(2, u"Beta"_s, {.forceUnicast = true});
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2) && firstListed(beta, 1); }, 3000));
    EXPECT_LT(std::max(*firstListed(alpha, 2), *firstListed(beta, 1)) - startedAt(beta), 1000);
    EXPECT_TRUE(logged(beta, u"Обнаружение работает в обход multicast (прямые датаграммы)"_s));
    EXPECT_FALSE(alpha.find([](const Json &e) {
        return e["event"] == "log" && e["message"].get<std::string>().starts_with("Подписались");
    })) << "no group is joined";

    // Past the ten seconds of silence: announces to the known peers alone keep them listed.
    quorvel::test::spin(12000);
    EXPECT_TRUE(lastListing(alpha, 2));
    EXPECT_TRUE(lastListing(beta, 1));
}

TEST_F(DiscoveryHosts, AHostWhoseDiscoveryIsSilentIsFoundByItsInformationAnswer)
{
    // Beta first: a sweep that probes a whole /24 of silent addresses takes a dozen seconds.
    startHost(2, u"Beta"_s, {.discovery = false});
    LabHost &alpha = startHost(1, u"Alpha"_s, {.forceUnicast = true});
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2).has_value(); }, 3000));
    const Json listed = alpha.find([](const Json &e) { return lists(e, idOf(2)); }).value();
    EXPECT_EQ(listed["devices"][0]["port"], 53317);
    EXPECT_TRUE(logged(alpha, u"Опрос подсети нашёл «Beta» (10.232.0.2:53317)"_s));
}

TEST_F(DiscoveryHosts, InterfacesThatComeAndGoAreNoticedAtTheNextRefresh)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(alpha, u"Интерфейсы для рассылки анонса: 10.232.0.1"_s); }, 3000));

    // The interfaces are listed again every 10 s; the slack is for a loaded machine (a sanitizer
    // build beside other tests), while the refresh after the next one would come only at 20 s.
    constexpr int refreshWithin = 15000;
    const qsizetype before = alpha.events().size();
    alpha.runInside({u"ip"_s, u"link"_s, u"add"_s, u"lan2"_s, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"lan2p"_s});
    alpha.runInside({u"ip"_s, u"addr"_s, u"add"_s, u"10.77.0.1/24"_s, u"dev"_s, u"lan2"_s});
    alpha.runInside({u"ip"_s, u"link"_s, u"set"_s, u"lan2p"_s, u"up"_s});
    alpha.runInside({u"ip"_s, u"link"_s, u"set"_s, u"lan2"_s, u"up"_s});
    ASSERT_TRUE(quorvel::test::waitUntil(
        [&] { return logged(alpha, u"Интерфейсы для рассылки анонса: 10.232.0.1, 10.77.0.1"_s, before); },
        refreshWithin));
    EXPECT_TRUE(logged(alpha, u"Подписались на 239.255.60.60 через «lan2» (10.77.0.1)"_s, before));

    const qsizetype added = alpha.events().size();
    alpha.runInside({u"ip"_s, u"link"_s, u"del"_s, u"lan2"_s});
    ASSERT_TRUE(quorvel::test::waitUntil(
        [&] { return logged(alpha, u"Интерфейсы для рассылки анонса: 10.232.0.1"_s, added); }, refreshWithin));
    EXPECT_TRUE(alpha.find([](const Json &e) {
        return e["event"] == "log" && e["message"].get<std::string>().starts_with("Интерфейсы пропали: lan2#");
    }, added));
}

} // namespace

namespace {

TEST_F(DiscoveryHosts, AFloodOfGarbageBeaconsNeitherAddsDevicesNorDropsARealPeer)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    LabHost &beta = startHost(2, u"Beta"_s);
    Q_UNUSED(beta);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2).has_value(); }, 3000));
    const qsizetype before = alpha.events().size();

    lab().joinSelf(3);
    quorvel::lab::BeaconFlood flood(QHostAddress(u"10.232.0.1"_s), 53318, 10000);
    const qint64 sent = flood.run(std::chrono::seconds(4));
    EXPECT_GT(sent, 30000);
    quorvel::test::spin(500);

    EXPECT_EQ(alpha.process().state(), QProcess::Running);
    EXPECT_TRUE(lastListing(alpha, 2));
    for (qsizetype i = before; i < alpha.events().size(); ++i) {
        const Json &event = alpha.events()[i];
        if (isDevices(event)) {
            EXPECT_EQ(event["devices"].size(), 1) << event.dump();
        }
    }
}

// Addresses this process takes on beside its own, each with a socket of its own, to send as
// many neighbours would: made-up ones, or a host on another network whose datagrams come
// through a router. An address outside the lab's network is taken alone (/32).
class Neighbours
{
public:
    explicit Neighbours(const QStringList &addresses)
    {
        for (const QString &address : addresses) {
            const bool onLink = address.startsWith(QString::fromLatin1(quorvel::lab::NetLab::subnet) + u'.');
            quorvel::lab::run({u"ip"_s, u"addr"_s, u"add"_s, address + (onLink ? u"/24"_s : u"/32"_s), u"dev"_s, u"eth0"_s});
            auto socket = std::make_unique<QUdpSocket>();
            EXPECT_TRUE(socket->bind(QHostAddress(address), 0)) << address.toStdString();
            m_sockets.emplace(address, std::move(socket));
        }
    }

    void announce(const QString &from, const QString &id, bool askForAnswer)
    {
        quorvel::Beacon beacon;
        beacon.id = id;
        beacon.name = u"Made-up"_s;
        beacon.port = 53317;
        beacon.os = u"linux"_s;
        beacon.unicast = askForAnswer;
        m_sockets.at(from)->writeDatagram(beacon.encode(), QHostAddress(u"10.232.0.1"_s), 53318);
    }

private:
    std::map<QString, std::unique_ptr<QUdpSocket>> m_sockets;
};

// Announces from host 1 sent to one address of this process alone, by address, with when
// each came.
class DirectAnswers : public QObject
{
public:
    DirectAnswers()
    {
        EXPECT_TRUE(m_socket.bind(QHostAddress::AnyIPv4, 53318, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = m_socket.receiveDatagram();
                const std::optional<quorvel::Beacon> beacon = quorvel::Beacon::decode(datagram.data());
                const QHostAddress to = datagram.destinationAddress();
                if (beacon && beacon->id == QString::fromStdString(idOf(1)) && to != QHostAddress::Broadcast
                    && !to.isMulticast())
                    m_times[to.toString()].append(m_clock.elapsed());
            }
        });
        m_clock.start();
    }

    qsizetype to(const QString &address) const { return m_times.value(address).size(); }
    QList<qint64> timesTo(const QString &address) const { return m_times.value(address); }
    QList<qint64> allTimes() const
    {
        QList<qint64> all;
        for (const QList<qint64> &times : m_times)
            all += times;
        std::sort(all.begin(), all.end());
        return all;
    }

private:
    QUdpSocket m_socket;
    QElapsedTimer m_clock;
    QHash<QString, QList<qint64>> m_times;
};

// Anyone on the network can send beacons that ask for a direct answer with a made-up source,
// to make this host send its announce there: to a victim on another network, or in bulk.
TEST_F(DiscoveryHosts, BeaconsAskingForAnAnswerAreAnsweredOnlyOnTheLinkAndEachSourceOnlyOnceInAWhile)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    lab().joinSelf(3);
    // A victim beyond a router that is this process: an answer sent there would arrive here.
    alpha.runInside({u"ip"_s, u"route"_s, u"add"_s, u"192.0.2.0/24"_s, u"via"_s, u"10.232.0.3"_s});
    const QString farAway = u"192.0.2.7"_s;
    QStringList onLink;
    for (int host = 100; host < 140; ++host)
        onLink.append(u"10.232.0.%1"_s.arg(host));
    Neighbours neighbours(onLink + QStringList{farAway, u"10.232.0.99"_s});
    DirectAnswers answers;
    const qsizetype before = alpha.events().size();

    constexpr int rounds = 5;
    for (int round = 0; round < rounds; ++round) {
        for (const QString &source : onLink + QStringList{farAway})
            neighbours.announce(source, u"asker-"_s + source, true);
    }
    // Handled once a beacon sent after them is: they come the same way, in order.
    neighbours.announce(u"10.232.0.99"_s, u"marker"_s, false);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return alpha.find([](const Json &e) { return lists(e, "marker"); }, before).has_value(); }, 5000));
    quorvel::test::spin(300);

    EXPECT_EQ(answers.to(farAway), 0) << "answered an address off the link";
    qsizetype most = 0;
    for (const QString &source : onLink)
        most = std::max(most, answers.to(source));
    EXPECT_EQ(most, 1) << "a source is answered once in a while, however often it asks";
    // All of them at once would be one per source; the budget allows a burst, and more only as
    // time passes (a busy host takes a while over 205 beacons).
    const QList<qint64> times = answers.allTimes();
    ASSERT_FALSE(times.isEmpty());
    const qint64 budget = quorvel::ReplyThrottle::burst + quorvel::ReplyThrottle::perSecond * (times.last() - times.first()) / 1000 + 1;
    EXPECT_LE(times.size(), budget) << "answers in one moment are capped overall";

    // A source that goes on asking is answered again once its spacing has passed: a real peer
    // without multicast keeps hearing of this host well within its ten seconds.
    const QString asker = onLink.first();
    QTimer asking;
    QObject::connect(&asking, &QTimer::timeout, &asking, [&] { neighbours.announce(asker, u"asker-"_s + asker, true); });
    asking.start(200);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return answers.to(asker) >= 2; }, 8000));
    // Less a little for answers read late, when the machine is busy.
    const QList<qint64> toAsker = answers.timesTo(asker);
    EXPECT_GE(toAsker[1] - toAsker[0], std::chrono::duration_cast<std::chrono::milliseconds>(quorvel::ReplyThrottle::spacing).count() - 500);
}

// Sixteen made-up neighbours with sixteen identifiers each fill the list; a real peer that
// starts while they go on announcing must still be listed at its first announce.
TEST_F(DiscoveryHosts, ARealPeerIsListedWithinOneAnnounceRoundWhileMadeUpDevicesFillTheList)
{
    LabHost &alpha = startHost(1, u"Alpha"_s);
    lab().joinSelf(3);
    QStringList addresses;
    for (int host = 100; host < 116; ++host)
        addresses.append(u"10.232.0.%1"_s.arg(host));
    Neighbours neighbours(addresses);
    QTimer flooding;
    QObject::connect(&flooding, &QTimer::timeout, &flooding, [&] {
        for (const QString &address : addresses) {
            for (int n = 0; n < 16; ++n)
                neighbours.announce(address, u"made-up-%1-%2"_s.arg(address).arg(n), false);
        }
    });
    flooding.start(500);
    const auto lastCount = [&alpha] {
        for (qsizetype i = alpha.events().size() - 1; i >= 0; --i) {
            if (isDevices(alpha.events()[i]))
                return alpha.events()[i]["devices"].size();
        }
        return Json::size_type(0);
    };
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return lastCount() == 256; }, 10000)) << lastCount();

    LabHost &beta = startHost(2, u"Beta"_s);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return firstListed(alpha, 2).has_value(); }, 5000));
    EXPECT_LT(*firstListed(alpha, 2) - startedAt(beta), 2000) << "within one announce round";

    // And it stays while the flood goes on, over the next two rounds.
    const qint64 listedAt = *firstListed(alpha, 2);
    ASSERT_TRUE(quorvel::test::waitUntil([&] {
        return alpha.events().last()["at"].get<qint64>() - listedAt > 4000;
    }, 10000));
    for (const Json &event : alpha.events()) {
        if (isDevices(event) && event["at"].get<qint64>() >= listedAt) {
            EXPECT_TRUE(lists(event, idOf(2)));
            EXPECT_LE(event["devices"].size(), 256);
        }
    }
}

} // namespace
