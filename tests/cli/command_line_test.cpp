// The command line as users run it: separate processes on separate hosts of a private network.

#include "cli/cli_lab.h"
#include "cli/peer_target.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;

namespace {

TEST(PeerTarget, AddressesWithAndWithoutPortsNeedNoDiscovery)
{
    struct Case
    {
        QString text;
        std::optional<QString> address;
        int port;
    };
    const Case cases[] = {
        {u"10.0.0.5"_s, u"10.0.0.5"_s, 53317},
        {u" 10.0.0.5:53318 "_s, u"10.0.0.5"_s, 53318},
        {u"[fe80::1]:53320"_s, u"fe80::1"_s, 53320},
        {u"fe80::1"_s, u"fe80::1"_s, 53317},
        {u"10.0.0.5:0"_s, std::nullopt, 0},
        {u"10.0.0.5:70000"_s, std::nullopt, 0},
        {u"10.0.0.5:x"_s, std::nullopt, 0},
        {u"Office-PC"_s, std::nullopt, 0},
        {u"Office-PC:53317"_s, std::nullopt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const std::optional<quorvel::RemoteDevice> device = quorvel::cli::deviceAtAddress(c.text);
        ASSERT_EQ(device.has_value(), c.address.has_value());
        if (device) {
            EXPECT_EQ(device->address, *c.address);
            EXPECT_EQ(device->port, c.port);
        }
    }

    const QList<quorvel::RemoteDevice> heard = {{u"id-1"_s, u"Office-PC"_s, u"10.0.0.5"_s, 53317, u"windows"_s, {}},
                                                {u"office-pc"_s, u"Kitchen"_s, u"10.0.0.6"_s, 53317, u"windows"_s, {}}};
    EXPECT_EQ(quorvel::cli::findDevice(heard, u"office-pc"_s)->name, u"Kitchen"_s) << "an id wins over a name";
    EXPECT_EQ(quorvel::cli::findDevice(heard, u"OFFICE-pc"_s)->id, u"id-1"_s);
    EXPECT_FALSE(quorvel::cli::findDevice(heard, u"Garage"_s));
}

using quorvel::test::hasEvent;
using quorvel::test::writeRandom;

class CommandLine : public quorvel::test::CliLabTest
{
};

TEST_F(CommandLine, AFolderAndAFileArriveByteIdenticalWithTheirStructure)
{
    writeRandom(outbox() + u"/Отчёты/итоги.pdf"_s, 3 * 1024 * 1024 + 5);
    writeRandom(outbox() + u"/Отчёты/q1/data.csv"_s, 70000);
    writeRandom(outbox() + u"/note.txt"_s, 10);
    LabHost &alpha = receiver({u"--yes"_s});
    LabHost &beta = run(2, u"Beta"_s,
                        {u"send"_s, u"--json"_s, u"--to"_s, u"alpha"_s, outbox() + u"/Отчёты"_s, outbox() + u"/note.txt"_s});
    EXPECT_EQ(exitCodeOf(beta), 0);
    const Json done = beta.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json());
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["completed"], 3);

    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "session"); }, 5000));
    EXPECT_EQ(quorvel::test::digestsBelow(inbox()), quorvel::test::digestsBelow(outbox()));
    EXPECT_TRUE(QFile::exists(inbox() + u"/Отчёты/q1/data.csv"_s));

    alpha.process().terminate(); // Ctrl+C's quieter sibling: a clean shutdown
    EXPECT_EQ(exitCodeOf(alpha), 0);
    EXPECT_TRUE(hasEvent(alpha, "stopped"));
}

TEST_F(CommandLine, ARequestAnsweredNoEndsTheSendWithExitCodeTwo)
{
    writeRandom(outbox() + u"/a.bin"_s, 1000);
    LabHost &alpha = receiver();
    LabHost &beta = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"Alpha"_s, outbox() + u"/a.bin"_s});
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "request"); }, 8000));
    alpha.send("n");
    EXPECT_EQ(exitCodeOf(beta), 2);
    EXPECT_EQ(beta.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json())["status"], "declined");
    EXPECT_FALSE(QFile::exists(inbox() + u"/a.bin"_s));
}

TEST_F(CommandLine, AReceiverKilledMidTransferEndsTheSendWithExitCodeOne)
{
    QDir().mkpath(outbox());
    QFile large(outbox() + u"/large.bin"_s);
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    ASSERT_TRUE(large.resize(2LL * 1024 * 1024 * 1024)); // sparse: quick to make, long to send
    large.close();
    LabHost &alpha = receiver({u"--yes"_s});
    LabHost &beta = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"10.232.0.1"_s, outbox() + u"/large.bin"_s});
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "answer"); }, 8000));
    alpha.kill();
    EXPECT_EQ(exitCodeOf(beta, 30000), 1);
    const Json file = beta.find([](const Json &e) { return e["event"] == "file"; }).value_or(Json());
    EXPECT_EQ(file["status"], "failed");
}

TEST_F(CommandLine, UnknownPeersMissingPathsAndInterruptionsHaveTheirExitCodes)
{
    writeRandom(outbox() + u"/a.bin"_s, 10);
    LabHost &lost = run(2, u"Beta"_s, {u"send"_s, u"--to"_s, u"Nobody"_s, u"--wait"_s, u"1"_s, outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(lost), 2);
    LabHost &missing = run(3, u"Beta"_s, {u"send"_s, u"--to"_s, u"10.232.0.1"_s, outbox() + u"/none.bin"_s});
    EXPECT_EQ(exitCodeOf(missing), 2);
    LabHost &wrong = run(4, u"Beta"_s, {u"devices"_s, u"--wait"_s, u"soon"_s});
    EXPECT_EQ(exitCodeOf(wrong), 2);

    // A sender waiting for an answer that never comes, stopped like Ctrl+C.
    LabHost &alpha = receiver();
    LabHost &waiting = run(5, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"Alpha"_s, outbox() + u"/a.bin"_s});
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "request"); }, 8000));
    waiting.process().terminate();
    EXPECT_EQ(exitCodeOf(waiting), 130);
    EXPECT_EQ(waiting.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json())["status"], "cancelled");
}

TEST_F(CommandLine, DevicesListsThePeersHeard)
{
    LabHost &alpha = receiver();
    Q_UNUSED(alpha);
    LabHost &lister = run(2, u"Beta"_s, {u"devices"_s, u"--json"_s, u"--wait"_s, u"1"_s});
    EXPECT_EQ(exitCodeOf(lister), 0);
    const Json device = lister.find([](const Json &e) { return e["event"] == "device"; }).value_or(Json());
    EXPECT_EQ(device["name"], "Alpha");
    EXPECT_EQ(device["address"], "10.232.0.1");
    EXPECT_EQ(device["port"], 53317);
}

} // namespace
