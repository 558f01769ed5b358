// The command line as users run it, as separate processes on this host: reaching each other
// on loopback, hearing of each other through the tests' own discovery.

#include "cli/cli_loopback.h"
#include "cli/console.h"
#include "cli/peer_target.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"
#include "support/random_files.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::test::CliProcess;

namespace {

TEST(PeerTarget, AddressesWithAndWithoutPortsNeedNoDiscovery)
{
    struct Case
    {
        QString text;
        std::optional<QString> address;
        int port;
    };
    // Without a port the result is 53317. Spaces around the text are ignored, and brackets part an
    // IPv6 address from its port, so in a bare fe80::1 the last group isn't read as one. Ports 0,
    // 70000 and x give no device, and neither does a host name, even with a valid port behind it.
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
        // Stops the test on a mismatch, so the address below is read only where one is expected.
        ASSERT_EQ(device.has_value(), c.address.has_value());
        if (device) {
            EXPECT_EQ(device->address, *c.address);
            EXPECT_EQ(device->port, c.port);
        }
    }

}

TEST(PeerTarget, ANameOrIdHeardFromTwoPlacesNamesBoth)
{
    using quorvel::RemoteDevice;
    // Each pair sets a trap: a name equal to another device's id but for case, one id at two
    // addresses, two names differing in case on one host with different ports, and two ids at the
    // same address and port.
    const QList<RemoteDevice> heard = {
        {u"id-1"_s, u"Office-PC"_s, u"10.0.0.5"_s, 53317, u"windows"_s, {}},
        {u"office-pc"_s, u"Kitchen"_s, u"10.0.0.6"_s, 53317, u"windows"_s, {}},
        {u"id-2"_s, u"Twin"_s, u"10.0.0.7"_s, 53317, u"windows"_s, {}},
        {u"id-2"_s, u"Twin"_s, u"10.0.0.8"_s, 53317, u"windows"_s, {}},
        {u"id-3"_s, u"Desk"_s, u"10.0.0.9"_s, 53317, u"windows"_s, {}},
        {u"id-4"_s, u"desk"_s, u"10.0.0.9"_s, 53320, u"windows"_s, {}},
        {u"id-5"_s, u"Again"_s, u"10.0.0.10"_s, 53317, u"windows"_s, {}},
        {u"id-6"_s, u"Again"_s, u"10.0.0.10"_s, 53317, u"windows"_s, {}},
    };
    struct Case
    {
        QString peer;
        QStringList places; // address:port of each device named
    };
    const Case cases[] = {
        {u"office-pc"_s, {u"10.0.0.6:53317"_s}}, // an id wins over a name
        {u" OFFICE-pc "_s, {u"10.0.0.5:53317"_s}},
        {u"id-2"_s, {u"10.0.0.7:53317"_s, u"10.0.0.8:53317"_s}},
        {u"twin"_s, {u"10.0.0.7:53317"_s, u"10.0.0.8:53317"_s}},
        {u"Desk"_s, {u"10.0.0.9:53317"_s, u"10.0.0.9:53320"_s}}, // two receivers on one host
        {u"Again"_s, {u"10.0.0.10:53317"_s}},                   // one receiver under two ids
        {u"Garage"_s, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer.toStdString());
        QStringList places;
        // The places are compared as a list, so the devices must also come in the order they were
        // heard.
        for (const RemoteDevice &device : quorvel::cli::devicesNamed(heard, c.peer))
            places.append(device.address + u':' + QString::number(device.port));
        EXPECT_EQ(places, c.places);
    }
}

TEST(Console, TextsFromPeersReachTheTerminalWithNoControlCharacterLeft)
{
    using quorvel::cli::Console;
    const QString hostile[] = {
        u"\x1b]0;a new title\x07"_s, // sets the window's title
        u"\x1b[31mred\r"_s,          // colours, then overwrites the line
        u"a\u009b31mb"_s,             // the same, with a C1 introducer
        u"\u009d0;title\u009c"_s,
        u"rubout\x7f"_s,
        u"holiday\u202Egpj.exe"_s, // reads "holidayexe.jpg"
        u"line\u2028break"_s,
        u"hidden\U000E0041tag"_s,
    };
    // Controls, and the characters that change how the rest of a line looks without showing.
    const auto hasControl = [](const QString &text) {
        // Whole code points, not UTF-16 units: U+E0041 takes two units, and neither half would
        // show up as a format character.
        const QList<uint> codePoints = text.toUcs4();
        // Covers the controls below 0x20, DEL with the C1 range up to 0x9F, the line and paragraph
        // separators and all format characters. A newline counts as well.
        return std::any_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
            return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029
                   || QChar::category(char32_t(c)) == QChar::Other_Format;
        });
    };
    for (const QString &text : hostile) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(hasControl(Console::shown(text)));
        const QByteArray line = Console::eventLine("file", quorvel::Json{{"name", text.toStdString()}});
        ASSERT_TRUE(line.endsWith('\n'));
        // The newline that ends the event is itself a control by this measure, so it is cut off
        // before the check.
        EXPECT_FALSE(hasControl(QString::fromUtf8(line.chopped(1))));
        EXPECT_EQ(Json::parse(line.toStdString())["name"], text.toStdString()) << "the JSON still reads the same";
    }
}

using quorvel::test::hasEvent;
using quorvel::test::writeRandom;

// Gives the tests below their suite name; homes, runs and the receiver come from the base.
class CommandLine : public quorvel::test::CliLoopbackTest
{
};

TEST_F(CommandLine, AFolderAndAFileArriveByteIdenticalWithTheirStructure)
{
    // 3 MiB and 5 bytes, 3145733 in all, so the size isn't a round multiple of a block.
    writeRandom(outbox() + u"/Отчёты/итоги.pdf"_s, 3 * 1024 * 1024 + 5);
    writeRandom(outbox() + u"/Отчёты/q1/data.csv"_s, 70000);
    writeRandom(outbox() + u"/note.txt"_s, 10);
    // Must come before heardAlpha(), which lists the port that receiver() reads from the "ready"
    // event.
    CliProcess &alpha = receiver({u"--yes"_s});
    // The name is given in lower case and still finds Alpha in the list of heard devices.
    CliProcess &beta = run(2, u"Beta"_s,
                           {u"send"_s, u"--json"_s, u"--to"_s, u"alpha"_s, outbox() + u"/Отчёты"_s, outbox() + u"/note.txt"_s},
                           {heardAlpha()});
    EXPECT_EQ(exitCodeOf(beta), 0);
    const Json done = beta.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json());
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["completed"], 3);

    // The sender can be gone before the receiver has reported the end of its session, so that
    // event is waited for before the folders are compared.
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "session"); }, 5000));
    EXPECT_EQ(quorvel::test::digestsBelow(inbox()), quorvel::test::digestsBelow(outbox()));
    EXPECT_TRUE(QFile::exists(inbox() + u"/Отчёты/q1/data.csv"_s));

    alpha.process().terminate(); // Ctrl+C's quieter sibling: a clean shutdown
    EXPECT_EQ(exitCodeOf(alpha), 0);
    EXPECT_TRUE(hasEvent(alpha, "stopped"));
}

// Sent by address, the receiver is asked what it is first: both sides print the same code, and
// the receiver's key is pinned. Another copy claiming its id later gets nothing until the key is
// forgotten.
TEST_F(CommandLine, AnEncryptedSendPrintsOneCodeOnBothSidesAndAnotherKeyUnderTheIdGetsNothingUntilForgotten)
{
    writeRandom(outbox() + u"/a.bin"_s, 5000);
    CliProcess &alpha = receiver({u"--yes"_s});
    // No device is listed as heard, so the address alone has to be enough.
    CliProcess &first = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, receiverAddress(), outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(first), 0);
    const QList<Json> encrypted = eventsNamed(first, "encrypted");
    ASSERT_EQ(encrypted.size(), 1);
    const QList<Json> requests = eventsNamed(alpha, "request");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["secure"], true);
    EXPECT_EQ(requests[0]["key"], "first_contact");
    // The code is compared between the two programs' own outputs, as two people would compare it
    // on their screens.
    EXPECT_EQ(requests[0]["code"], encrypted[0]["code"]);
    EXPECT_EQ(eventsNamed(first, "sending").value(0)["secure"], true);

    // A copy of its own under Alpha's id, with a key of its own.
    QProcessEnvironment alphaId;
    alphaId.insert(u"QUORVEL_DEVICE_ID"_s, u"alpha-id"_s);
    // Home 3 gives this copy a key of its own, and a separate inbox keeps its files apart from
    // Alpha's, where a.bin has already arrived.
    CliProcess &posing = run(3, u"Alpha"_s, {u"receive"_s, u"--json"_s, u"--yes"_s, u"--dir"_s, inbox() + u"2"_s}, {}, alphaId);
    ASSERT_TRUE(quorvel::test::waitUntil([&posing] { return hasEvent(posing, "ready"); }, 8000));
    const QString posingAt =
        u"127.0.0.1:"_s + QString::number(posing.find([](const Json &e) { return e["event"] == "ready"; })->value("port", 0));
    // Run number 2 again, hence the same home, where the key of the first send is remembered for
    // this id.
    CliProcess &refused = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, posingAt, outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(refused), 1);
    EXPECT_NE(eventsNamed(refused, "file").value(0).value("error", std::string()).find("ничего не отправлено"),
              std::string::npos);
    // The posing receiver was not even asked, so it learned nothing of the files on offer.
    EXPECT_FALSE(hasEvent(posing, "request"));

    // Forgetting goes by id. The send after it is the refused one word for word, so the pinned key
    // alone made the difference.
    CliProcess &forget = run(2, u"Beta"_s, {u"forget-key"_s, u"alpha-id"_s});
    EXPECT_EQ(exitCodeOf(forget), 0);
    CliProcess &again = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, posingAt, outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(again), 0);
    EXPECT_TRUE(QFile::exists(inbox() + u"2/a.bin"_s));
}

TEST_F(CommandLine, ARequestAnsweredNoEndsTheSendWithExitCodeTwo)
{
    writeRandom(outbox() + u"/a.bin"_s, 1000);
    CliProcess &alpha = receiver();
    CliProcess &beta =
        run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"Alpha"_s, outbox() + u"/a.bin"_s}, {heardAlpha()});
    // Started without --yes, the receiver asks and reads the answer from its input, so the answer
    // is sent once the question has been printed.
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "ask"); }, 8000));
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
    // 2147483648 bytes, one more than a 32-bit int can hold, which is why the product starts with
    // a long long.
    ASSERT_TRUE(large.resize(2LL * 1024 * 1024 * 1024)); // sparse: quick to make, long to send
    large.close();
    CliProcess &alpha = receiver({u"--yes"_s});
    CliProcess &beta = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, receiverAddress(), outbox() + u"/large.bin"_s});
    // Once the answer is out the transfer has been accepted, and a file of this size is still on
    // its way when the receiver is killed.
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "answer"); }, 8000));
    alpha.kill();
    EXPECT_EQ(exitCodeOf(beta, 30000), 1);
    const Json file = beta.find([](const Json &e) { return e["event"] == "file"; }).value_or(Json());
    EXPECT_EQ(file["status"], "failed");
}

TEST_F(CommandLine, UnknownPeersMissingPathsAndInterruptionsHaveTheirExitCodes)
{
    writeRandom(outbox() + u"/a.bin"_s, 10);
    // Nothing is listed as heard, and --wait 1 keeps the search for the name short.
    CliProcess &lost = run(2, u"Beta"_s, {u"send"_s, u"--to"_s, u"Nobody"_s, u"--wait"_s, u"1"_s, outbox() + u"/a.bin"_s});
    EXPECT_EQ(exitCodeOf(lost), 2);
    // The address needs no discovery, so what fails here is the path.
    CliProcess &missing = run(3, u"Beta"_s, {u"send"_s, u"--to"_s, u"127.0.0.1"_s, outbox() + u"/none.bin"_s});
    EXPECT_EQ(exitCodeOf(missing), 2);
    CliProcess &wrong = run(4, u"Beta"_s, {u"devices"_s, u"--wait"_s, u"soon"_s});
    EXPECT_EQ(exitCodeOf(wrong), 2);

    // A sender waiting for an answer that never comes, stopped like Ctrl+C.
    CliProcess &alpha = receiver();
    CliProcess &waiting =
        run(5, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"Alpha"_s, outbox() + u"/a.bin"_s}, {heardAlpha()});
    // Interrupted only after the request has reached the receiver, so there is a pending transfer
    // to cancel.
    ASSERT_TRUE(quorvel::test::waitUntil([&alpha] { return hasEvent(alpha, "request"); }, 8000));
    waiting.process().terminate();
    // The value shells give a program stopped by Ctrl+C: 128 plus signal number 2.
    EXPECT_EQ(exitCodeOf(waiting), 130);
    EXPECT_EQ(waiting.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json())["status"], "cancelled");
}

TEST_F(CommandLine, AFailedStartIsReportedLikeTheWindowReportsIt)
{
    QProcessEnvironment noPorts;
    noPorts.insert(u"QUORVEL_HTTP_PORT"_s, u"70000"_s); // every port it would try is out of range
    // This port replaces the 0 that run() sets, because the extra variables are applied after it.
    CliProcess &failed = run(2, u"Beta"_s, {u"receive"_s, u"--json"_s, u"--dir"_s, inbox()}, {}, noPorts);
    EXPECT_EQ(exitCodeOf(failed), 1);

    // The folder is the home that run() gives to number 2.
    QDirIterator it(m_dir.filePath(u"home2"_s), {u"error-reports.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext()) << "no report was queued";
    QFile queue(it.next());
    ASSERT_TRUE(queue.open(QIODevice::ReadOnly));
    const QList<QByteArray> reports = queue.readAll().trimmed().split('\n');
    ASSERT_EQ(reports.size(), 1);
    const Json event = Json::parse(reports.first().toStdString())["event"];
    EXPECT_EQ(event["error_type"], "app: Не удалось запустить приложение");
    EXPECT_EQ(event["severity"], "error");
}

} // namespace

namespace {

using quorvel::test::eventsNamed;
using quorvel::test::waitUntil;

// A receiver of its own kind: reads each request whole and answers it with one fixed status,
// counting the transfer requests (a sender sending by address asks for the information first).
class FixedStatusReceiver
{
public:
    explicit FixedStatusReceiver(int status)
        : m_status(status)
    {
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost)) << m_server.errorString().toStdString();
    }

    QString address() const { return u"127.0.0.1:"_s + QString::number(m_server.serverPort()); }
    int requests() const { return m_requests; }

private:
    // Called for each piece that arrives; it returns early until the head and the announced body
    // are complete. Answering and closing with part of the body unread could reset the connection,
    // and the sender might lose the answer.
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Stays 0 when no length is given, so such a request is complete at its blank line.
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n')) {
            // The header name with its colon is 15 characters long, so the number starts at index
            // 15.
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n": with the head ending at 100 and a body of 20
        // bytes, 124 bytes are needed.
        if (buffer.size() < headEnd + 4 + length)
            return;
        if (buffer.startsWith("POST "))
            ++m_requests;
        // The reference taken above ends with this entry, so nothing after this line may use the
        // buffer.
        m_buffers.remove(socket);
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) + " Refused\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }

    int m_status;
    int m_requests = 0;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Names run from f0.bin upwards and sizes from 1000 bytes, each one byte longer than the last, so
// no two files are alike in size.
void writeSet(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i)
        writeRandom(folder + u"/f"_s + QString::number(i) + u".bin"_s, 1000 + i);
}

// An empty object stands in when no such event came, so a lookup in it gives null and the
// comparison fails instead of the test breaking off.
Json doneEvent(const CliProcess &host)
{
    return host.find([](const Json &e) { return e["event"] == "done"; }).value_or(Json::object());
}

TEST_F(CommandLine, ASessionThatFailsAsAWholeIsReportedOnceWithTheFilesItCovers)
{
    writeSet(outbox() + u"/set"_s, 3);
    // It answers from the test's own process, while exitCodeOf() waits for the sender.
    const FixedStatusReceiver tooMany(413);
    // The system picks a free port, and the listener closes again when the lambda returns, which
    // leaves an address where a connection is refused.
    const QString nobody = [] {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        return u"127.0.0.1:"_s + QString::number(closed.serverPort());
    }();
    struct Case
    {
        int host;
        QString to;
        std::optional<std::string> error; // the text expected, when it is known
    };
    const Case cases[] = {
        {2, nobody, std::nullopt}, // nothing listens there
        {4, tooMany.address(), "Получатель не принимает столько файлов за одну передачу (ответ 413)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to.toStdString());
        CliProcess &beta = run(c.host, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, c.to, outbox() + u"/set"_s});
        EXPECT_EQ(exitCodeOf(beta, 60000), 1);
        // The failure belongs to the session, so it is reported once with its 3 files and not file
        // by file.
        EXPECT_TRUE(eventsNamed(beta, "file").isEmpty());
        const QList<Json> failures = eventsNamed(beta, "session_failed");
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0]["files"], 3);
        if (c.error)
            EXPECT_EQ(failures[0]["error"], *c.error);
        else
            EXPECT_FALSE(failures[0].value("error", std::string()).empty());
        EXPECT_EQ(doneEvent(beta)["failed"], 3);
    }
    // A single transfer request in all: the refusal wasn't followed by another try.
    EXPECT_EQ(tooMany.requests(), 1);
}

TEST_F(CommandLine, ASetLargerThanOneSessionGoesAsPartsEachAskedForInTurn)
{
    writeSet(outbox() + u"/set"_s, 5);
    QProcessEnvironment smallParts;
    // Two files a part split the set of 5 into parts of 2, 2 and 1.
    smallParts.insert(u"QUORVEL_SEND_PART_FILES"_s, u"2"_s);
    // One receiver serves both cases, so its events add up across them.
    CliProcess &alpha = receiver();
    struct Case
    {
        int host;
        QList<QByteArray> answers; // one per part offered
        int exitCode;
        int completed;
    };
    const Case cases[] = {
        {2, {"y", "y", "y"}, 0, 5},
        {3, {"y", "n"}, 2, 2}, // a part declined: the rest is not offered
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        // Questions from the earlier case are still in the list. The second case starts with 3 and
        // waits for a fourth and a fifth.
        const qsizetype asked = eventsNamed(alpha, "ask").size();
        CliProcess &beta = run(c.host, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, receiverAddress(), outbox() + u"/set"_s},
                               {}, smallParts);
        for (qsizetype i = 0; i < c.answers.size(); ++i) {
            // Each answer waits for its own question, so none is sent ahead of the part it is
            // meant for.
            ASSERT_TRUE(waitUntil([&] { return eventsNamed(alpha, "ask").size() > asked + i; }, 15000));
            alpha.send(c.answers[i]);
        }
        EXPECT_EQ(exitCodeOf(beta), c.exitCode);
        // Checked after the sender has ended: no part was offered beyond those answered, in
        // particular none after the "n".
        EXPECT_EQ(eventsNamed(alpha, "ask").size(), asked + c.answers.size());
        const QList<Json> parts = eventsNamed(beta, "sending");
        ASSERT_EQ(parts.size(), c.answers.size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i]["part"], i + 1);
            // The total stays 3 even where the second part is declined and the third is never
            // offered.
            EXPECT_EQ(parts[i]["parts"], 3);
            EXPECT_EQ(parts[i]["files"], i < 2 ? 2 : 1);
        }
        // In the declined case 2 files arrived, 2 were refused and 1 was never offered, yet the
        // summary below still counts all 5.
        EXPECT_EQ(doneEvent(beta)["completed"], c.completed);
        EXPECT_EQ(doneEvent(beta)["files"], 5);
        if (c.exitCode == 0) {
            // Exactly 3 sessions holds only while this case runs first; sessions of an earlier
            // case would raise the count.
            ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "session").size() == 3; }, 5000));
            EXPECT_EQ(quorvel::test::digestsBelow(inbox() + u"/set"_s), quorvel::test::digestsBelow(outbox() + u"/set"_s));
        }
    }
}

} // namespace

namespace {

using quorvel::test::eventsNamed;
using quorvel::test::waitUntil;

TEST_F(CommandLine, AFileGoneBeforeItsPartIsSentFailsAloneAndTheSendStillEnds)
{
    writeSet(outbox() + u"/set"_s, 5);
    QProcessEnvironment smallParts;
    // Three files a part split the set of 5 into parts of 3 and 2.
    smallParts.insert(u"QUORVEL_SEND_PART_FILES"_s, u"3"_s);
    CliProcess &alpha = receiver();
    CliProcess &beta = run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, receiverAddress(), outbox() + u"/set"_s},
                           {}, smallParts);
    // With the first part waiting for its answer, the sender hasn't come to the second, and a file
    // can be taken away in between.
    ASSERT_TRUE(waitUntil([&alpha] { return !eventsNamed(alpha, "request").isEmpty(); }, 15000));
    // The names are read from the request, so the test doesn't depend on the order in which the
    // sender goes through the folder.
    const Json firstRequest = eventsNamed(alpha, "request").first();
    QSet<QString> firstPart;
    for (const Json &file : firstRequest["files"])
        firstPart.insert(QString::fromStdString(file["name"].get<std::string>()));
    QString gone;
    // Picks the lowest name outside the first part: if that holds f0, f1 and f2, the file to go is
    // f3.bin.
    for (int i = 0; i < 5 && gone.isEmpty(); ++i) {
        if (!firstPart.contains(u"f"_s + QString::number(i) + u".bin"_s))
            gone = u"f"_s + QString::number(i) + u".bin"_s;
    }
    // The sender already counted this file when it split the set, but hasn't sent it yet.
    ASSERT_TRUE(QFile::remove(outbox() + u"/set/"_s + gone));
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "ask").size() == 1; }, 15000));
    alpha.send("y");
    // The second part is still offered although one of its two files is gone.
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "ask").size() == 2; }, 15000));
    alpha.send("y");

    EXPECT_EQ(exitCodeOf(beta), 1);
    EXPECT_EQ(quorvel::test::fileEvent(beta, gone.toUtf8().constData())["status"], "failed");
    // Three files from the first part and the one left in the second.
    EXPECT_EQ(doneEvent(beta)["completed"], 4);
    EXPECT_EQ(doneEvent(beta)["failed"], 1);
}

} // namespace
