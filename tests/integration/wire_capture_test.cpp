// What a neighbour on the LAN sees of a send: tcpdump on the receiver's interface while a file
// goes from host 2 to host 1. Between two copies of the program it must see neither the file's
// bytes, nor its name, nor a request line; from a peer that speaks the plain protocol, the same
// capture shows all three, so the search finds what is there.

#include "cli/cli_lab.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"

#include <QProcess>
#include <QUuid>

using namespace Qt::StringLiterals;
using quorvel::lab::LabHost;
using quorvel::test::Json;
using quorvel::test::eventsNamed;
using quorvel::test::fileEvent;
using quorvel::test::waitUntil;

namespace {

// tcpdump on a host's eth0, writing every frame to a file as it comes.
class Capture
{
public:
    Capture(const LabHost &host, QString file)
        : m_host(host)
        , m_file(std::move(file))
    {
        // -Z root: tcpdump would otherwise write the file as its own user, into a folder of root's.
        m_tcpdump.start(u"nsenter"_s, {u"--net=/proc/"_s + QString::number(host.pid()) + u"/ns/net"_s, u"--"_s,
                                       u"tcpdump"_s, u"-i"_s, u"eth0"_s, u"-n"_s, u"-U"_s, u"-s"_s, u"0"_s, u"-Z"_s,
                                       u"root"_s, u"-w"_s, m_file});
        m_listening = waitUntil([this] {
            m_errors += m_tcpdump.readAllStandardError();
            return m_errors.contains("listening on") || m_tcpdump.state() == QProcess::NotRunning;
        }, 10000) && m_tcpdump.state() == QProcess::Running;
    }

    ~Capture()
    {
        m_tcpdump.kill();
        m_tcpdump.waitForFinished(5000);
    }

    bool isListening() const { return m_listening; }
    QByteArray errors() const { return m_errors; }

    // Everything captured up to now. tcpdump is stopped only once a frame sent after the
    // transfer is in the file: every frame before it is then there too.
    QByteArray takeAll()
    {
        const QByteArray end = "capture-end-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        const QString script = u"import socket, sys\n"
                               u"s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               u"s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
                               u"s.sendto(sys.argv[1].encode(), ('10.232.0.255', 9))\n"_s;
        QByteArray captured;
        const bool ended = waitUntil([&] {
            m_host.runInside({u"python3"_s, u"-c"_s, script, QString::fromLatin1(end)});
            QFile file(m_file);
            captured = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return captured.contains(end);
        }, 10000);
        EXPECT_TRUE(ended) << "the frame sent after the transfer never reached the capture";
        m_tcpdump.terminate();
        m_tcpdump.waitForFinished(5000);
        return captured;
    }

private:
    const LabHost &m_host;
    QString m_file;
    QProcess m_tcpdump;
    QByteArray m_errors;
    bool m_listening = false;
};

class WireCapture : public quorvel::test::CliLabTest
{
protected:
    // A file whose name and content are this run's alone: a marker of its own every 4 KiB
    // between random bytes, so that whole copies of it travel in every segment.
    void SetUp() override
    {
        CliLabTest::SetUp();
        const QByteArray unique = QUuid::createUuid().toByteArray(QUuid::Id128);
        m_name = u"salary-review-"_s + QString::fromLatin1(unique.left(12)) + u".txt"_s;
        m_marker = "confidential-marker-" + unique;
        quorvel::test::writeRandom(path(), 512 * 1024);
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (qint64 at = 0; at + m_marker.size() < file.size(); at += 4096) {
            file.seek(at);
            file.write(m_marker);
        }
    }

    QString path() const { return outbox() + u'/' + m_name; }

    // The receiver's capture during one send that sender starts; the file must arrive whole.
    QByteArray captureSend(LabHost &receiving, const std::function<LabHost &(const QString &to)> &sender)
    {
        Capture capture(receiving, m_dir.filePath(u"wire.pcap"_s));
        EXPECT_TRUE(capture.isListening()) << capture.errors().toStdString();
        const int port = receiving.find([](const Json &e) { return e["event"] == "ready"; }).value()["port"];
        LabHost &sending = sender(u"10.232.0.1:"_s + QString::number(port));
        EXPECT_EQ(exitCodeOf(sending, 30000), 0);
        const QByteArray name = m_name.toUtf8();
        EXPECT_TRUE(waitUntil([&] { return fileEvent(receiving, name.constData())["status"] == "completed"; }, 10000));
        EXPECT_EQ(quorvel::test::digestOf(inbox() + u'/' + m_name), quorvel::test::digestOf(path()));
        return capture.takeAll();
    }

    QString m_name;
    QByteArray m_marker;
};

TEST_F(WireCapture, BetweenTwoCopiesTheWireHoldsNeitherTheFileNorItsNameNorARequestLine)
{
    LabHost &alpha = receiver({u"--yes"_s});
    LabHost *beta = nullptr;
    const QByteArray wire = captureSend(alpha, [&](const QString &to) -> LabHost & {
        beta = &run(2, u"Beta"_s, {u"send"_s, u"--json"_s, u"--to"_s, to, path()});
        return *beta;
    });

    EXPECT_FALSE(eventsNamed(*beta, "encrypted").isEmpty()) << "the send was not encrypted";
    const QList<Json> requests = eventsNamed(alpha, "request");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first()["secure"], true);
    // The file crossed this wire, encrypted.
    EXPECT_GT(wire.size(), 512 * 1024);
    EXPECT_FALSE(wire.contains(m_marker)) << "the file's bytes are on the wire";
    EXPECT_FALSE(wire.contains(m_name.toUtf8())) << "the file's name is on the wire";
    EXPECT_FALSE(wire.contains("POST /api/")) << "a request line is on the wire";
}

TEST_F(WireCapture, APeerSpeakingThePlainProtocolShowsAllOfItOnTheSameWire)
{
    LabHost &alpha = receiver({u"--yes"_s});
    const QByteArray wire = captureSend(alpha, [&](const QString &to) -> LabHost & {
        return run(2, u"Plain"_s, {u"send"_s, to, path()}, {}, QStringLiteral(TRANSFER_PEER_PATH));
    });

    const QList<Json> requests = eventsNamed(alpha, "request");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first()["secure"], false);
    EXPECT_TRUE(wire.contains(m_marker));
    EXPECT_TRUE(wire.contains(m_name.toUtf8()));
    EXPECT_TRUE(wire.contains("POST /api/"));
}

} // namespace
