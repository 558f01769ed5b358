// quorvel-send doctor on hosts of a private network, as users run it.

#include "cli/cli_lab.h"
#include "core/discovery/beacon.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;

namespace {

// Drops every multicast and broadcast frame arriving at the host, as client isolation or a
// switch that filters them does, while unicast gets through.
const QString dropBeacons = u"nft 'add table inet quiet; "
                            "add chain inet quiet input { type filter hook input priority 0; }; "
                            "add rule inet quiet input meta pkttype { broadcast, multicast } drop'"_s;

// Adds nothing of its own: the hosts, the run() and exitCodeOf() helpers and the m_dir folder used
// below come from the base fixture.
class DoctorTest : public quorvel::test::CliLabTest
{
};

// A peer on this process's host whose name is made to act on a terminal: it announces itself
// under that name and gives it again when asked for its information.
class HostilePeer
{
public:
    // The same name goes out by both routes doctor reads, the broadcast beacon and the HTTP
    // answer, so one peer checks the list of heard devices and the address check. Both are driven
    // by Qt signals, so the peer works only while this process runs its event loop.
    explicit HostilePeer(const QString &name)
    {
        quorvel::Beacon beacon;
        beacon.id = u"hostile-id"_s;
        beacon.name = name;
        beacon.port = 53317;
        beacon.os = u"windows"_s;
        // The datagram is encoded once, when the lambda is made, and sent unchanged on each tick.
        QObject::connect(&m_timer, &QTimer::timeout, &m_announcer, [this, datagram = beacon.encode()] {
            m_announcer.writeDatagram(datagram, QHostAddress::Broadcast, 53318);
        });
        // At one beacon every 300 ms, a doctor that listens for 3 seconds has about ten chances to
        // hear it.
        m_timer.start(300);

        const Json infoJson = {{"id", "hostile-id"}, {"name", name.toStdString()}, {"version", "1"},
                               {"app", "Quorvel Send"}, {"os", "windows"}};
        const QByteArray info = QByteArray::fromStdString(infoJson.dump());
        // The length is taken from the UTF-8 bytes, not from the characters of the name: the
        // Cyrillic letters in it take two bytes each, and a shorter length would cut the JSON.
        const QByteArray answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json; charset=utf-8\r\ncontent-length: "
                                  + QByteArray::number(info.size()) + "\r\nconnection: close\r\n\r\n" + info;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, answer] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                    // A request can arrive in pieces and raise readyRead more than once. The
                    // property marks the socket after the first piece, so the answer is written
                    // once; what was asked is not looked at.
                    if (!socket->readAll().isEmpty() && socket->property("answered").isNull()) {
                        socket->setProperty("answered", true);
                        socket->write(answer);
                        // Closes only after the bytes just written have been sent, which the
                        // "connection: close" answer relies on.
                        socket->disconnectFromHost();
                    }
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // The address exists on this host only after lab().joinSelf(3), so the peer must be made
        // after that call. EXPECT is used because a fatal ASSERT returns from the function, which
        // a constructor cannot do with a value.
        EXPECT_TRUE(m_server.listen(QHostAddress(u"10.232.0.3"_s), 53317)) << m_server.errorString().toStdString();
    }

private:
    // Members are destroyed in reverse order, so the timer is gone before the socket its handler
    // writes to.
    QUdpSocket m_announcer;
    QTimer m_timer;
    QTcpServer m_server;
};

// True for a character that can change how a terminal shows text without being seen itself.
bool hasHiddenEffect(char32_t c)
{
    // Covers the C0 controls, DEL with the C1 controls, the line and paragraph separators, and
    // format characters: 0x1B and 0x202E are caught, the latter by its category. A newline passes
    // because the program's own lines end with it, but a carriage return does not.
    return (c < 0x20 && c != u'\n') || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029
           || QChar::category(c) == QChar::Other_Format;
}

TEST_F(DoctorTest, WithBeaconsDroppedItSaysNothingIsHeardWhileThePeerAnswersByAddress)
{
    // The receiver has to be up first, since its address is written into the script for the second
    // host.
    LabHost &alpha = receiver();
    alpha.runInside({u"sh"_s, u"-c"_s, dropBeacons});
    // The filter is in place before doctor starts listening, so no early beacon slips in, and a
    // failing nft stops the script and shows in the exit code. With sh -c, the argument after the
    // script becomes $0, here the path of the program.
    const QString script = dropBeacons + u" && exec \"$0\" doctor --json --wait 4 "_s + alpha.address();
    LabHost &beta = run(2, u"Beta"_s, {u"-c"_s, script, QStringLiteral(QUORVEL_SEND_PATH)}, {}, u"/bin/sh"_s);
    EXPECT_EQ(exitCodeOf(beta), 0);

    const std::optional<Json> check = beta.find([](const Json &e) { return e["event"] == "check"; });
    ASSERT_TRUE(check.has_value());
    const Json &report = *check;
    // An empty list, not a missing key: doctor did listen, as "bound" below confirms, and heard
    // nobody.
    EXPECT_EQ(report["heard"], Json::array()) << report.dump();
    EXPECT_EQ(report["discovery"]["bound"], true);
    EXPECT_EQ(report["receive_port"], 53317);
    EXPECT_EQ(report["check"]["answered"], true);
    EXPECT_EQ(report["check"]["device"]["name"], "Alpha");
    // A numeric address needs no name lookup, so only connecting and answering are left as steps.
    ASSERT_EQ(report["check"]["steps"].size(), 2u);
    EXPECT_EQ(report["check"]["steps"][0]["step"], "соединение");
    // Other hints may be given too, so the list is searched for this one and not compared whole.
    bool blocked = false;
    for (const Json &hint : report["hints"])
        blocked = blocked || hint["code"] == "beacons_blocked";
    EXPECT_TRUE(blocked) << report["hints"].dump();

    // Name and address are joined into one string per interface, so a single comparison also shows
    // that nothing else, such as loopback, is listed.
    const QStringList interfaces = [&report] {
        QStringList names;
        for (const Json &i : report["interfaces"])
            names.append(QString::fromStdString(i["name"].get<std::string>() + " " + i["address"].get<std::string>()));
        return names;
    }();
    EXPECT_EQ(interfaces, QStringList{u"eth0 10.232.0.2"_s});
}

// The failures only a network shows, each in its own words: a connection dropped on its way,
// and an address nobody on the link holds.
TEST_F(DoctorTest, AnAddressThatDoesNotAnswerEndsWithCodeOneAndSaysWhy)
{
    LabHost &alpha = receiver();
    alpha.runInside({u"nft"_s, u"add table inet quiet; add chain inet quiet input { type filter hook input priority 0; }; "
                               u"add rule inet quiet input tcp dport 53317 drop"_s});
    struct Case
    {
        int host;
        QString address;
        std::string failure;
        std::string message;
    };
    const Case cases[] = {
        {2, alpha.address(), "timed_out",
         alpha.address().toStdString() + " не ответил вовремя. Возможно, соединение блокирует брандмауэр."},
        {3, u"10.232.0.77"_s, "unreachable", "Адрес 10.232.0.77 недоступен: нет маршрута или устройство выключено."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        LabHost &beta = run(c.host, u"Beta"_s, {u"doctor"_s, u"--json"_s, u"--wait"_s, u"0"_s, c.address});
        EXPECT_EQ(exitCodeOf(beta), 1);
        const std::optional<Json> check = beta.find([](const Json &e) { return e["event"] == "check"; });
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ((*check)["check"]["failure"], c.failure) << check->dump();
        EXPECT_EQ((*check)["check"]["message"], c.message);
    }
}

TEST_F(DoctorTest, PeersNamesReachTheTerminalEscapedInTextAndJson)
{
    lab().joinSelf(3);
    // Clears the screen, retitles the window, turns the rest around, and forges a line of the list.
    const QString forged = u"  «Папа» 10.232.0.9 — 12:00:00, группа"_s;
    // The CR LF before the forged text is the point of the name: printed raw, it would make the
    // forged text start a line of its own.
    const QString name = u"\x1b[2J\x1b]0;pwned\x07Mom\u202Egpj.exe\r\n"_s + forged;
    const HostilePeer peer(name);

    // Each format runs on a host of its own, 2 for text and 4 for JSON, against the same peer.
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        const QString output = m_dir.filePath(json ? u"doctor.jsonl"_s : u"doctor.txt"_s);
        const QString script =
            u"exec \"$0\" doctor --wait 3 "_s + (json ? u"--json "_s : QString()) + u"10.232.0.3 > "_s + output;
        LabHost &beta =
            run(json ? 4 : 2, u"Beta"_s, {u"-c"_s, script, QStringLiteral(QUORVEL_SEND_PATH)}, {}, u"/bin/sh"_s);
        EXPECT_EQ(exitCodeOf(beta), 0);
        QFile file(output);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray printed = file.readAll();
        // Compared as whole code points, so a character outside the basic plane is not judged by
        // its surrogate halves.
        const QList<uint> codePoints = QString::fromUtf8(printed).toUcs4();
        EXPECT_TRUE(std::none_of(codePoints.cbegin(), codePoints.cend(), hasHiddenEffect)) << printed.toStdString();

        const QStringList lines = QString::fromUtf8(printed).split(u'\n', Qt::SkipEmptyParts);
        if (!json) {
            EXPECT_TRUE(std::none_of(lines.cbegin(), lines.cend(), [&forged](const QString &line) {
                return line.startsWith(forged);
            })) << "a name made a line of its own";
            // The entry right after this heading is the first device heard. indexOf gives -1 when
            // the heading is absent, hence the two range checks before indexing.
            const qsizetype heard = lines.indexOf(u"Кого слышно:"_s);
            ASSERT_GE(heard, 0);
            ASSERT_LT(heard + 1, lines.size());
            EXPECT_TRUE(lines[heard + 1].startsWith(u"  «\\u001b[2J"_s)) << lines[heard + 1].toStdString();
            EXPECT_TRUE(lines[heard + 1].contains(u"Mom"_s));
            EXPECT_EQ(lines.filter(u"Проверка адреса: 10.232.0.3 — отвечает: «\\u001b[2J"_s).size(), 1)
                << printed.toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << "one check event";
        const Json check = Json::parse(lines.first().toStdString());
        ASSERT_EQ(check["event"], "check");
        // The JSON reads back as the name, less the characters that change how it looks unseen.
        const std::string shown = QString(name).remove(QChar(0x202E)).toStdString();
        // Without this the loop below would pass on an empty list.
        ASSERT_FALSE(check["heard"].empty());
        for (const Json &heard : check["heard"])
            EXPECT_EQ(heard["name"], shown);
        EXPECT_EQ(check["check"]["device"]["name"], shown);
    }
}

} // namespace
