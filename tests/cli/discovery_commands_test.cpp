// The commands that need discovery, as users run them: separate processes on separate hosts
// of a private network, where beacons travel as on a real one.

#include "cli/cli_lab.h"
#include "core/discovery/beacon.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUdpSocket>

#include <set>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;
using quorvel::test::hasEvent;
using quorvel::test::waitUntil;
using quorvel::test::writeRandom;

namespace {

class DiscoveryCommands : public quorvel::test::CliLabTest
{
};

TEST_F(DiscoveryCommands, DevicesListsThePeersHeard)
{
    LabHost &alpha = receiver();
    // The receiver names the address of its network for others to reach it by.
    const Json ready = alpha.find([](const Json &e) { return e["event"] == "ready"; }).value_or(Json());
    EXPECT_EQ(ready["address"], "10.232.0.1");
    LabHost &lister = run(2, u"Beta"_s, {u"devices"_s, u"--json"_s, u"--wait"_s, u"1"_s});
    EXPECT_EQ(exitCodeOf(lister), 0);
    const Json device = lister.find([](const Json &e) { return e["event"] == "device"; }).value_or(Json());
    EXPECT_EQ(device["name"], "Alpha");
    EXPECT_EQ(device["address"], "10.232.0.1");
    EXPECT_EQ(device["port"], 53317);
}

// A neighbour announcing the receiver's own identifier from its address, as often as it likes.
class Impostor
{
public:
    Impostor(const QString &id, const QString &name)
    {
        m_beacon.id = id;
        m_beacon.name = name;
        m_beacon.port = 53317;
        m_beacon.os = u"windows"_s;
        QObject::connect(&m_timer, &QTimer::timeout, &m_socket, [this] {
            m_socket.writeDatagram(m_beacon.encode(), QHostAddress::Broadcast, 53318);
        });
        m_timer.start(300);
    }

private:
    quorvel::Beacon m_beacon;
    QUdpSocket m_socket;
    QTimer m_timer;
};

TEST_F(DiscoveryCommands, AHostClaimingTheReceiversIdMakesItsNameAmbiguousButNotItsAddress)
{
    writeRandom(outbox() + u"/a.bin"_s, 1000);
    QProcessEnvironment victimId;
    victimId.insert(u"QUORVEL_DEVICE_ID"_s, u"victim-id"_s);
    LabHost &victim = run(1, u"Victim"_s, {u"receive"_s, u"--json"_s, u"--yes"_s, u"--dir"_s, inbox()}, victimId);
    ASSERT_TRUE(waitUntil([&victim] { return hasEvent(victim, "ready"); }, 8000));
    lab().joinSelf(3);
    const Impostor impostor(u"victim-id"_s, u"Victim"_s);

    // A host each: the link of a host that has just ended goes away only some time later.
    for (const auto &[host, peer] : {std::pair{2, u"Victim"_s}, std::pair{5, u"victim-id"_s}}) {
        SCOPED_TRACE(peer.toStdString());
        LabHost &named = run(host, u"Sender"_s, {u"send"_s, u"--json"_s, u"--to"_s, peer, outbox() + u"/a.bin"_s});
        EXPECT_EQ(exitCodeOf(named), 2);
        const Json ambiguous =
            named.find([](const Json &e) { return e["event"] == "ambiguous"; }).value_or(Json::object());
        std::set<std::string> addresses;
        for (const Json &device : ambiguous.value("devices", Json::array()))
            addresses.insert(device["address"].get<std::string>() + ":" + std::to_string(device["port"].get<int>()));
        EXPECT_EQ(addresses, (std::set<std::string>{"10.232.0.1:53317", "10.232.0.3:53317"})) << ambiguous.dump();
        EXPECT_FALSE(hasEvent(named, "sending"));
    }
    EXPECT_FALSE(hasEvent(victim, "request"));

    LabHost &direct = run(4, u"Sender"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"10.232.0.1"_s, outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(direct), 0);
    EXPECT_TRUE(QFile::exists(inbox() + u"/a.bin"_s));
}

} // namespace
