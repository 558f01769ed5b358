/*
 * Drives a receive server over real loopback TCP connections and checks what a peer would see:
 * statuses, bodies and closed sockets, next to the sessions, events and log lines left behind. A
 * transfer takes two steps: a transfer request, answered through `decide`, opens a session, and
 * uploads then name that session and a file id. Different peers are imitated by binding client
 * sockets to different 127.0.0.x addresses, since the server counts its limits by address. Tests
 * that need short timeouts, a movable clock or small connection limits call startServer with them
 * before connecting. Where timing matters, a test first waits for proof that the server has
 * reached a state, such as a held decision or a "started" event, and only then takes the next
 * step.
 */
#include "core/receive_server_fixture.h"
#include "support/logged.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace quorvel;
using namespace quorvel::test;

namespace {

// A connection from one of the loopback addresses, open but silent.
std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    // Binding before connecting fixes the source address, which is what the server tells peers
    // apart by. No port is given, so the system picks a free one.
    socket->bind(QHostAddress(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    // An ASSERT cannot be used in a function that returns a value, so a failed connection is
    // recorded and the unconnected socket still goes back to the caller.
    EXPECT_TRUE(socket->waitForConnected(2000)) << from.toStdString();
    return socket;
}

// Asks for the information answer on an open connection and keeps it open; the status, or 0
// when the server closed it instead.
int askInfo(QTcpSocket &socket)
{
    // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out "Connection: close"
    // lets a test ask again on the same socket.
    socket.write("GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray answer;
    // The information answer is a JSON object, so a closing brace at the end of the bytes marks it
    // as complete without parsing Content-Length.
    test::waitUntil([&] {
        answer += socket.readAll();
        return answer.endsWith('}') || socket.state() != QAbstractSocket::ConnectedState;
    }, 5000);
    // "HTTP/1.1 " takes nine characters, so the three from index 9 are the status: "HTTP/1.1 200
    // OK" gives 200. Running out of the five seconds also gives 0.
    return answer.endsWith('}') ? answer.mid(9, 3).toInt() : 0;
}

// Waits up to five seconds and returns false if the socket is still open then. The state does not
// tell which side closed, so the caller must not have closed the socket itself.
bool closedByServer(QTcpSocket &socket)
{
    return test::waitUntil([&socket] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
}

TEST_F(ReceiveServerTest, InfoAnswersGetAndHeadAndKeepsTheConnection)
{
    const QByteArray get = "GET /api/info HTTP/1.1\r\nHost: x\r\n\r\n";
    const QByteArray head = "HEAD /api/info HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // Both requests go out in one write. A second answer can arrive only if the GET left the
    // connection open, and the HEAD then asks for it to be closed.
    const QList<RawResponse> answers = QCoro::waitFor(sendRaw(port, get + head, {.answers = 2}));

    ASSERT_EQ(answers.size(), 2);
    // Without TLS, this copy still announces that it reads pipelined uploads.
    const QByteArray expected = protocol::infoAnswer(u"self-id"_s, u"Приёмник"_s, AppConfig::osTag(),
                                                     protocol::Capabilities{.tlsFingerprint = {}, .pipelinedUploads = true});
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, expected);
    EXPECT_EQ(answers[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(answers[1].status, 200);
    // HEAD announces the length that the GET body would have, yet sends no body.
    EXPECT_EQ(answers[1].header("content-length").toInt(), expected.size());
    EXPECT_TRUE(answers[1].body.isEmpty());
}

TEST_F(ReceiveServerTest, IdleConnectionsAndASlowHeaderDoNotHoldUpTheInformationAnswer)
{
    // From ten neighbours, each within its own limit of connections.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->bind(QHostAddress(u"127.0.0.%1"_s.arg(2 + i % 10)));
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket slow;
    slow.bind(QHostAddress(u"127.0.0.12"_s));
    slow.connectToHost(QHostAddress::LocalHost, port);
    // Qt buffers what is written before the connection is up. The header line has no end, so the
    // server keeps waiting for the rest of the head.
    slow.write("GET /api/info HTTP/1.1\r\nX-Slow: ");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &slow, [&slow] { slow.write("x"); });
    // One more byte every 20 ms keeps the head growing without ever finishing it.
    drip.start(20);
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(idle.begin(), idle.end(),
                           [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    }, 5000));

    for (int i = 0; i < 20; ++i) {
        // Each request opens a connection of its own and has two seconds, so a server stuck behind
        // the slow head or the idle crowd would show up here.
        const RawResponse answer = one(sendRaw(port, "GET /api/info HTTP/1.1\r\nConnection: close\r\n\r\n",
                                               {.limit = std::chrono::seconds(2)}));
        EXPECT_EQ(answer.status, 200) << "request " << i;
    }
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState) << "a slow client is still within its time";
    // The quick answers must not have been bought by dropping idle connections: all 200 are still
    // open.
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(),
                            [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; }),
              200);
}

TEST_F(ReceiveServerTest, UnknownRoutesGetAPlainTextNotFound)
{
    // The last two name paths that exist under another method. They get 404 like an unknown path,
    // not 405.
    for (const QByteArray &request : {QByteArray("GET /api/nothing HTTP/1.1\r\n\r\n"),
                                      QByteArray("POST /api/info HTTP/1.1\r\nContent-Length: 0\r\n\r\n"),
                                      QByteArray("DELETE /api/upload HTTP/1.1\r\n\r\n")}) {
        const RawResponse answer = one(sendRaw(port, request));
        EXPECT_EQ(answer.status, 404) << request.toStdString();
        EXPECT_TRUE(answer.header("content-type").startsWith("text/plain"));
    }
}

TEST_F(ReceiveServerTest, OversizedAndMalformedHeadsAreRefused)
{
    // The filler alone is 17 * 1024 = 17408 bytes, enough to pass the limit on the size of a head.
    const QByteArray huge = "GET /api/info HTTP/1.1\r\nX-Fill: " + QByteArray(17 * 1024, 'a') + "\r\n\r\n";
    EXPECT_EQ(one(sendRaw(port, huge)).status, 431);
    // Two strict readings of the head: no space between a header's name and its colon, and no bare
    // line feed in place of CRLF.
    EXPECT_EQ(one(sendRaw(port, "GET /api/info HTTP/1.1\r\nBad Header : x\r\n\r\n")).status, 400);
    EXPECT_EQ(one(sendRaw(port, "GET /api/info HTTP/1.1\nHost: x\n\n")).status, 400);

    // Only one byte of the announced 20000000 is sent, so the 413 has to come from the declared
    // length and not from counting what arrives.
    const QByteArray tooBig = "POST /api/transfer-request HTTP/1.1\r\nContent-Length: 20000000\r\n\r\n{";
    EXPECT_EQ(one(sendRaw(port, tooBig)).status, 413);
}

TEST_F(ReceiveServerTest, BodiesInACodingOtherThanChunkedAreRefusedUnread)
{
    const QByteArray body = R"({"sessionId":"s","from":{},"files":[{"id":"a","name":"n","size":1}]})";
    // A chunk starts with its size in hexadecimal: the body is 68 bytes long, so the line reads
    // 44. The chunk of size 0 ends the body.
    const QByteArray chunk = QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n0\r\n\r\n";
    // Chunked framing around another coding, another coding alone, and a list with odd spacing and
    // capitals: each names something besides chunked, so each gets 501.
    for (const QByteArray coding : {"gzip, chunked", "deflate", "x-custom , CHUNKED"}) {
        const QByteArray request = "POST /api/transfer-request HTTP/1.1\r\nTransfer-Encoding: " + coding + "\r\n\r\n" + chunk;
        EXPECT_EQ(one(sendRaw(port, request)).status, 501) << coding.toStdString();
    }
    EXPECT_TRUE(requests.isEmpty()) << "a coded body is never read as if it were plain";

    // The same chunk bytes are accepted once chunked is the sole coding, which shows that the
    // refusals above came from the header. The capital letter checks that the name is compared
    // without regard to case.
    const QByteArray plain = "POST /api/transfer-request HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n" + chunk;
    EXPECT_EQ(one(sendRaw(port, plain)).status, 200);
}

// Framing that two readers could take two ways: a body read as the next request is a request
// nobody sent.
TEST_F(ReceiveServerTest, BodiesFramedInDoubtAreRefusedAndNeverRunAsRequests)
{
    // A complete request serves as the chunk's content. A server that lost track of where the body
    // ends would answer it as the next request on the connection.
    const QByteArray smuggled = "GET /api/info HTTP/1.1\r\n\r\n";
    const QByteArray chunk = QByteArray::number(smuggled.size(), 16) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
    // The length covers the whole chunked text: 4 bytes of size line, 26 of content and 7 of
    // ending make 37. Both framings thus describe the same bytes, and the refusal is for giving
    // two, not for a mismatch.
    const QByteArray length = "Content-Length: " + QByteArray::number(chunk.size()) + "\r\n";
    for (const QByteArray &framing : {QByteArray("Transfer-Encoding: chunked, chunked\r\n"),
                                      QByteArray("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
                                      "Transfer-Encoding: chunked\r\n" + length,
                                      length + "Transfer-Encoding: chunked\r\n"}) {
        const QByteArray request = "POST /api/transfer-request HTTP/1.1\r\n" + framing + "\r\n" + chunk;
        // Asking for two answers keeps the reader waiting after the 400, so that an answer to the
        // inner GET would be caught.
        const QList<RawResponse> answers =
            QCoro::waitFor(sendRaw(port, request, {.limit = std::chrono::seconds(3), .answers = 2}));
        ASSERT_FALSE(answers.isEmpty()) << framing.toStdString();
        EXPECT_EQ(answers[0].status, 400) << framing.toStdString();
        EXPECT_EQ(answers.size(), 1) << "the body ran as a request: " << framing.toStdString();
    }
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(ReceiveServerTest, TransferRequestIsAnsweredWithTheDecision)
{
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}).body, R"({"accepted":true,"reason":null})");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].peerName, u"Отправитель"_s);
    EXPECT_EQ(requests[0].peerAddress, u"127.0.0.1"_s);
    EXPECT_EQ(server->sessionCount(), 1);

    // The second request is answered later, from a timer, so the server has to hold it open until
    // the decision comes.
    decide = [](const IncomingTransferSession &) {
        auto result = std::make_shared<OneShotResult>();
        // The result is also the timer's context object: if it is destroyed first, the callback
        // does not run and the raw pointer is never used.
        QTimer::singleShot(20, result.get(), [result = result.get()] { result->complete(false); });
        return result;
    };
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}, u"s2"_s).body, R"({"accepted":false,"reason":"declined"})");
    EXPECT_EQ(server->sessionCount(), 1); // the refused session is gone
    EXPECT_TRUE(test::loggedMessages(u"server"_s).contains(u"Сессия s2: отклонена"_s));
}

// A request of thousands of files logs the first hundred and a count, not thousands of lines.
TEST_F(ReceiveServerTest, ALongListOfFilesIsLoggedInPart)
{
    QList<FileMeta> files;
    for (int i = 0; i < 150; ++i)
        files.append(meta(u"f%1"_s.arg(i), u"f%1.txt"_s.arg(i), 1));
    ASSERT_EQ(askTransfer(files).status, 200);
    const QStringList logged = test::loggedMessages(u"server"_s);
    // Files f0 to f99 get a line each, so f99 is the last one named and the remaining 150 - 100 =
    // 50 are only counted.
    EXPECT_EQ(logged.filter(u"  · "_s).size(), 100);
    EXPECT_TRUE(logged.contains(u"  · f99.txt — 1 Б (application/octet-stream)"_s));
    EXPECT_TRUE(logged.contains(u"… и ещё 50"_s));
}

// Neither a request nobody answers nor one whose files stop coming stays in memory: the
// service hears that each is forgotten.
TEST_F(ReceiveServerTest, SessionsGivenUpUnfinishedAreForgottenAloud)
{
    Timestamp now = currentTimestamp();
    // The clock lambda reads `now` by reference, so adding to `now` moves the server's time. The
    // approval timeout still runs in real time: it expires below while `now` stands still.
    startServer({.approvalTimeout = std::chrono::milliseconds(100), .cleanupInterval = std::chrono::milliseconds(20),
                 .clock = [&now] { return now; }});
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}, u"idle"_s).status, 200);
    // This result is never completed, so only the approval timeout can end the request.
    decide = [](const IncomingTransferSession &) { return std::make_shared<OneShotResult>(); };
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}, u"unanswered"_s).body,
              R"({"accepted":false,"reason":"declined"})");
    // The accepted session is also unfinished, but no time has passed on the server's clock, so it
    // is still kept.
    EXPECT_EQ(forgottenSessions(), QStringList{u"unanswered"_s});

    // Eleven minutes is past the ten a session may stay idle. The next cleanup, at most some 20 ms
    // of real time away, drops it.
    now += std::chrono::minutes(11);
    ASSERT_TRUE(test::waitUntil([this] { return forgottenSessions().size() == 2; }, 2000));
    EXPECT_EQ(forgottenSessions().last(), u"idle"_s);
    EXPECT_EQ(server->sessionCount(), 0);
}

// A session id travels in the clear: another address naming it neither takes the session
// over nor has the user's answer to the first request.
TEST_F(ReceiveServerTest, OnlyTheAddressThatAskedForASessionMayAskForItAgain)
{
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}).status, 200);
    // Same session id and file id as the accepted request, but another address and another file
    // name.
    const RawResponse taken =
        askTransfer({meta(u"f1"_s, u"evil.txt"_s, 3)}, u"s1"_s, {.from = QHostAddress(u"127.0.0.2"_s)});
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body, R"({"error":"session exists"})");
    // The count has not moved: the 409 was given without asking for a decision.
    EXPECT_EQ(requests.size(), 1);
    // The first address can still upload, and the file is saved under the name it announced, so
    // the refused request did not replace the list of files.
    EXPECT_EQ(upload(u"f1"_s, "abc").status, 200);
    EXPECT_TRUE(QFile::exists(saved(u"a.txt"_s)));

    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"b.txt"_s, 3)}, u"s2"_s).status, 200);
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"c.txt"_s, 3)}, u"s2"_s).status, 200) << "its own address may";
}

// The sessions kept for all addresses together are a shared room: a neighbour filling it with
// sessions of its own gives up its own, not another address's.
TEST_F(ReceiveServerTest, AFloodOfSessionsFromOneAddressLeavesAnotherAddresssSessionAlone)
{
    const RawOptions other{.from = QHostAddress(u"127.0.0.3"_s)};
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"mine.txt"_s, 3)}, u"mine"_s, other).status, 200);
    const RawOptions flooder{.from = QHostAddress(u"127.0.0.2"_s)};
    // With "mine" this makes seven sessions more than the room holds, so seven of the flooder's
    // must go, starting with flood0.
    const int flood = static_cast<int>(ReceiveServer::maxAwaitedSessions) + 6;
    for (int i = 0; i < flood; ++i)
        ASSERT_EQ(askTransfer({meta(u"f1"_s, u"x.txt"_s, 3)}, u"flood"_s + QString::number(i), flooder).status, 200) << i;

    EXPECT_EQ(server->sessionCount(), ReceiveServer::maxAwaitedSessions);
    EXPECT_FALSE(forgottenSessions().contains(u"mine"_s));
    // "mine" is the oldest session of all. Dropping simply the oldest would have lost it; the
    // choice has to fall on the address that holds the most.
    EXPECT_EQ(upload(u"f1"_s, "abc", other, u"mine"_s).status, 200);
    EXPECT_EQ(upload(u"f1"_s, "abc", flooder, u"flood0"_s).status, 403) << "the flooder's oldest made room";
}

TEST_F(ReceiveServerTest, SilenceAndFailedDecisionsAreRefusals)
{
    startServer({.approvalTimeout = std::chrono::milliseconds(100)});
    // Three ways to get no usable decision: a result nobody completes, a decider that throws, and
    // a result that reports failure. The peer sees the same refusal for each, and no session
    // remains.
    const std::vector<std::function<std::shared_ptr<OneShotResult>(const IncomingTransferSession &)>> deciders = {
        [](const IncomingTransferSession &) { return std::make_shared<OneShotResult>(); },
        [](const IncomingTransferSession &) -> std::shared_ptr<OneShotResult> { throw std::runtime_error("boom"); },
        [](const IncomingTransferSession &) {
            auto result = std::make_shared<OneShotResult>();
            result->fail(u"boom"_s);
            return result;
        },
    };
    for (const auto &decider : deciders) {
        decide = decider;
        EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}).body, R"({"accepted":false,"reason":"declined"})");
        EXPECT_EQ(server->sessionCount(), 0);
    }
    const QStringList logged = test::loggedMessages(u"server"_s);
    // The 100 ms timeout is logged in whole seconds, hence the 0.
    EXPECT_TRUE(logged.contains(u"Решение по сессии s1 не принято за 0 с — отклоняем"_s));
    // The throwing decider and the failed result share this message; the silent one is logged as a
    // timeout instead.
    EXPECT_EQ(logged.count(u"Ошибка при запросе подтверждения"_s), 2);
}

TEST_F(ReceiveServerTest, RequestsWaitingForAnAnswerAreCappedPerPeerAndInAll)
{
    // Keeps a share in each pending result, so the test can count the requests that reached a
    // decision and answer them later.
    QList<std::shared_ptr<OneShotResult>> held;
    decide = [&held](const IncomingTransferSession &) { return held.emplace_back(std::make_shared<OneShotResult>()); };
    // A QCoro task starts running when it is created, so a request is already under way while its
    // task merely sits here.
    std::vector<QCoro::Task<QList<RawResponse>>> waiting;
    int sessions = 0;
    const auto ask = [&](const QString &from) {
        // A fresh session id for each request keeps a repeated id from influencing the answers.
        const QByteArray body = protocol::transferRequestBody(u"s"_s + QString::number(++sessions), u"peer"_s, u"P"_s,
                                                              {meta(u"f1"_s, u"a.txt"_s, 3)});
        return sendRaw(port, post(protocol::transferRequestPath, body), {.from = QHostAddress(from)});
    };

    for (int i = 0; i < ReceiveServer::maxWaitingPerPeer; ++i)
        waiting.push_back(ask(u"127.0.0.1"_s));
    // The next request must find these places taken, so wait until all of them have reached the
    // decision.
    ASSERT_TRUE(test::waitUntil([&] { return held.size() == ReceiveServer::maxWaitingPerPeer; }, 5000));
    EXPECT_EQ(one(ask(u"127.0.0.1"_s)).status, 429) << "one peer may not hold more";

    // One request from each further address fills the shared limit without any of them coming near
    // its own.
    for (int peer = 2; held.size() < ReceiveServer::maxWaiting; ++peer) {
        waiting.push_back(ask(u"127.0.0."_s + QString::number(peer)));
        const qsizetype before = held.size();
        ASSERT_TRUE(test::waitUntil([&] { return held.size() > before; }, 5000));
    }
    // This address has nothing waiting, so its 429 can only come from the limit over all peers.
    EXPECT_EQ(one(ask(u"127.0.0.200"_s)).status, 429) << "nobody may hold more in all";

    for (const auto &decision : held)
        decision->complete(false);
    // A refusal by the user is still status 200; the decision itself travels in the body.
    for (auto &request : waiting)
        EXPECT_EQ(one(std::move(request)).status, 200);
    decide = [](const IncomingTransferSession &) {
        auto result = std::make_shared<OneShotResult>();
        result->complete(true);
        return result;
    };
    EXPECT_EQ(one(ask(u"127.0.0.1"_s)).status, 200) << "answered requests free their places";
}

// A neighbour that opens transfer requests and sends their bodies a byte at a time holds
// places only its own address is limited to; the place in all is for requests a user must
// answer. Automatic acceptance answers at once, so nobody else is ever turned away here.
TEST_F(ReceiveServerTest, RequestsStillArrivingHoldOnlyTheirOwnAddresssPlaces)
{
    const QByteArray body = protocol::transferRequestBody(u"drip"_s, u"peer"_s, u"P"_s, {meta(u"f1"_s, u"a.txt"_s, 3)});
    std::vector<std::unique_ptr<QTcpSocket>> dripping;
    for (const QString &from : {u"127.0.0.2"_s, u"127.0.0.3"_s}) {
        for (int i = 0; i < ReceiveServer::maxWaitingPerPeer; ++i) {
            dripping.push_back(connectFrom(from, port));
            // Cutting body.size() - 1 bytes off the end leaves the whole head and a single byte of
            // the body, so the request has begun but cannot be read yet.
            dripping.back()->write(post(protocol::transferRequestPath, body).chopped(body.size() - 1));
        }
    }
    // The two addresses together hold twice the limit per peer, and this third one is still served
    // at once.
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 3)}, u"s1"_s, {.from = QHostAddress(u"127.0.0.4"_s)}).status, 200);

    const RawResponse fifth = askTransfer({meta(u"f1"_s, u"b.txt"_s, 3)}, u"s2"_s, {.from = QHostAddress(u"127.0.0.2"_s)});
    EXPECT_EQ(fifth.status, 429) << "an address's own limit stays";
    EXPECT_TRUE(fifth.head.startsWith("HTTP/1.1 429 Too Many Requests\r\n")) << fifth.head.toStdString();
}

// A body kept alive by a byte now and then must still arrive whole in its time.
TEST_F(ReceiveServerTest, ATransferRequestBodyMustArriveWholeInItsTime)
{
    startServer({.requestBodyTimeout = std::chrono::milliseconds(300)});
    const QByteArray body = protocol::transferRequestBody(u"s1"_s, u"peer"_s, u"P"_s, {meta(u"f1"_s, u"a.txt"_s, 3)});
    const QByteArray request = post(protocol::transferRequestPath, body);
    const auto socket = connectFrom(u"127.0.0.1"_s, port);
    const qsizetype headSize = request.indexOf("\r\n\r\n") + 4;
    // The head goes out in one piece, so that the body's time limit is the one under test and not
    // the head's.
    socket->write(request.left(headSize));
    qsizetype sent = headSize;
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        // Stops one byte short of the end, so the body never becomes complete however long the
        // drip lasts.
        if (sent < request.size() - 1 && socket->state() == QAbstractSocket::ConnectedState)
            socket->write(request.mid(sent++, 1));
    });
    // A byte every 50 ms is well within the 300 ms limit. A timer restarted by each byte would
    // never expire; only one measured over the whole body does.
    drip.start(50);
    QByteArray answer;
    ASSERT_TRUE(test::waitUntil([&] {
        answer += socket->readAll();
        return socket->state() != QAbstractSocket::ConnectedState;
    }, 20000)) << "the drip goes on for " << body.size() / 20 << " s unless the server ends it";
    // Bytes that came in together with the close may still be unread.
    answer += socket->readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408 ")) << answer.toStdString();
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(ReceiveServerTest, MalformedTransferRequestsGetTheirStatus)
{
    // Each body is paired with its exact answer: broken JSON, an empty list of files, a size given
    // as a string, and a repeated id. The session id and sender are fine in the parsed ones, so
    // the files decide.
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        {"{", R"({"error":"bad json"})"},
        {R"({"sessionId":"s","from":{},"files":[]})", R"({"error":"bad request"})"},
        {R"({"sessionId":"s","from":{},"files":[{"id":"a","name":"n","size":"1"}]})", R"({"error":"bad files"})"},
        // One id names one file: a repeat would make two rows claim the same upload.
        {R"({"sessionId":"s","from":{},"files":[{"id":"a","name":"n","size":1},{"id":"a","name":"m","size":2}]})",
         R"({"error":"bad files"})"},
    };
    for (const auto &[body, answer] : cases) {
        const RawResponse response = one(sendRaw(port, post(protocol::transferRequestPath, body)));
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, answer);
    }
    // A session id of the wrong JSON type ends as 500, not 400, but still with a body from which
    // an error text can be read.
    const RawResponse typeError = one(sendRaw(
        port, post(protocol::transferRequestPath, R"({"sessionId":5,"from":{},"files":[{"id":"a","name":"n","size":1}]})")));
    EXPECT_EQ(typeError.status, 500);
    EXPECT_TRUE(protocol::extractError(typeError.body).has_value());
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(ReceiveServerTest, StartTakesTheFirstFreePortOfTheRange)
{
    server->stop();
    EXPECT_EQ(server->port(), 0);

    // Ports below the system's ephemeral range, so that no other test's connection takes the
    // fourth one while we look: the first three are held, the fourth must be free.
    QTcpServer blockers[3];
    quint16 base = 0;
    // The process id picks the starting block, so test processes running side by side tend to
    // begin at different ports: 1234 gives 20000 + 1234 * 4 = 24936. Steps of four keep the blocks
    // from overlapping.
    for (int candidate = 20000 + (QCoreApplication::applicationPid() % 2000) * 4; candidate < 30000 && !base;
         candidate += 4) {
        QTcpServer probe;
        bool held = true;
        for (int i = 0; i < 3 && held; ++i)
            held = blockers[i].listen(QHostAddress::AnyIPv4, static_cast<quint16>(candidate + i));
        // The probe only tests the fourth port and frees it when the loop body ends, while the
        // three blockers go on listening. If any of the four is taken, the blockers are closed for
        // the next block.
        if (held && probe.listen(QHostAddress::AnyIPv4, static_cast<quint16>(candidate + 3)))
            base = static_cast<quint16>(candidate);
        else
            for (QTcpServer &blocker : blockers)
                blocker.close();
    }
    ASSERT_NE(base, 0);
    ScopedEnv basePort("QUORVEL_HTTP_PORT", QByteArray::number(base));
    // Start with an empty log, so that the counts below cover this start alone.
    AppLog::instance().clear();

    EXPECT_EQ(server->start(), base + 3);
    EXPECT_EQ(test::loggedMessages(u"server"_s).count(u"Порт %1 занят, пробуем следующий"_s.arg(base)), 1);
    // One line for each of the three held ports, and none for the fourth.
    EXPECT_EQ(test::loggedMessages(u"server"_s).filter(u"занят, пробуем следующий"_s).size(), 3);
}

TEST_F(ReceiveServerTest, StartFailsWhenNoPortOfTheRangeIsFree)
{
    server->stop();
    // 70000 is above 65535, the highest TCP port, so the range is unusable without having to
    // occupy any ports.
    ScopedEnv basePort("QUORVEL_HTTP_PORT", "70000");
    EXPECT_THROW(server->start(), ServerStartError);
    EXPECT_EQ(server->port(), 0);
}

TEST_F(ReceiveServerTest, EnsureRunningRaisesAStoppedServerAgain)
{
    EXPECT_TRUE(QCoro::waitFor(server->isAlive()));
    server->stop();
    EXPECT_FALSE(QCoro::waitFor(server->isAlive()));
    EXPECT_TRUE(QCoro::waitFor(server->ensureRunning()));
    EXPECT_NE(server->port(), 0);
    // Ask for the port again, since the restarted server need not have the one the fixture noted.
    EXPECT_EQ(one(sendRaw(server->port(), "GET /api/info HTTP/1.1\r\n\r\n")).status, 200);
}

TEST_F(ReceiveServerTest, CleanupDropsIdleSessionsButNotRunningUploads)
{
    Timestamp now = currentTimestamp();
    startServer({.cleanupInterval = std::chrono::milliseconds(20), .clock = [&now] { return now; }});
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 6)}, u"busy"_s).status, 200);
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"b.txt"_s, 3)}, u"idle"_s).status, 200);

    QTcpSocket uploading;
    uploading.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(uploading.waitForConnected(2000));
    // Three of the six announced bytes: the upload stays running until the test sends the rest.
    uploading.write("POST /api/upload?" + protocol::uploadQuery(u"busy"_s, u"f1"_s) + " HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
    // An event shows that the server has taken up the upload. Moving the clock earlier could find
    // the session still idle.
    ASSERT_TRUE(test::waitUntil([this] { return !events.isEmpty(); }, 2000));

    now += std::chrono::minutes(10);
    // 200 ms of real time leaves room for about ten cleanups, so a session that survives was
    // looked at and kept.
    test::spin(200);
    EXPECT_EQ(server->sessionCount(), 2); // exactly ten minutes is not yet idle enough

    now += std::chrono::seconds(1);
    test::spin(200);
    EXPECT_EQ(server->sessionCount(), 1); // the idle one is gone, the one receiving stays

    // The last bytes finish the session's only file, and the session goes away with it, without
    // waiting for the idle limit.
    uploading.write("def");
    ASSERT_TRUE(test::waitUntil([this] { return server->sessionCount() == 0; }, 2000));
    EXPECT_EQ(events.last().kind, u"completed"_s);
}

TEST_F(ReceiveServerTest, SilentClientsAreDisconnected)
{
    startServer({.http = {.headTimeout = std::chrono::milliseconds(100), .idleTimeout = std::chrono::milliseconds(300)}});
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(silent.waitForConnected(1000));
    // The request line breaks off in the middle, so there is never a request to answer.
    silent.write("GET /api/in");
    EXPECT_TRUE(test::waitUntil([&silent] { return silent.state() == QAbstractSocket::UnconnectedState; }, 2000));
}

TEST_F(ReceiveServerTest, ANewConnectionTakesThePlaceOfTheLongestIdleOneFromItsAddress)
{
    startServer({.http = {.maxConnectionsPerAddress = 3}});
    std::vector<std::unique_ptr<QTcpSocket>> open;
    // Asking on each connection in turn settles the order of idleness: 0, then 1, then 2.
    for (int i = 0; i < 3; ++i) {
        open.push_back(connectFrom(u"127.0.0.1"_s, port));
        ASSERT_EQ(askInfo(*open.back()), 200);
    }
    // A new request makes connection 0 the most recently used, so the order becomes 1, 2, 0. The
    // newcomer should therefore cost connection 1 its place, although 0 is the older one.
    ASSERT_EQ(askInfo(*open[0]), 200); // now the second has waited longest

    const auto newcomer = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_TRUE(closedByServer(*open[1]));
    EXPECT_EQ(askInfo(*newcomer), 200);
    EXPECT_EQ(askInfo(*open[0]), 200);
    EXPECT_EQ(askInfo(*open[2]), 200);
}

TEST_F(ReceiveServerTest, ConnectionsClosedByTheirClientsFreeTheirPlaces)
{
    startServer({.http = {.maxConnectionsPerAddress = 2}});
    for (int i = 0; i < 2; ++i) {
        // The socket is destroyed at the end of each round, which closes the connection from the
        // client's side.
        const auto gone = connectFrom(u"127.0.0.1"_s, port);
        ASSERT_EQ(askInfo(*gone), 200);
    }
    const auto first = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_EQ(askInfo(*first), 200);
    const auto second = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_EQ(askInfo(*second), 200);
    // The first still answers after the second has come, so the two fit together and the closed
    // ones no longer count.
    EXPECT_EQ(askInfo(*first), 200);
}

TEST_F(ReceiveServerTest, BusyConnectionsStayAndTheNewcomerIsClosedWhenItsAddressIsFull)
{
    startServer({.http = {.maxConnectionsPerAddress = 2}});
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 6), meta(u"f2"_s, u"b.txt"_s, 6)}).status, 200);
    std::vector<std::unique_ptr<QTcpSocket>> uploads;
    for (const QString &id : {u"f1"_s, u"f2"_s}) {
        uploads.push_back(connectFrom(u"127.0.0.1"_s, port));
        // Half of the body keeps the upload unfinished, which is what makes the connection busy.
        uploads.back()->write("POST /api/upload?" + protocol::uploadQuery(u"s1"_s, id)
                              + " HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
        // Until the upload has started, the server could still see the connection as idle and give
        // its place away.
        ASSERT_TRUE(test::waitUntil([&] { return eventKinds(id).contains(u"started"_s); }, 5000));
    }

    const auto refused = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_TRUE(closedByServer(*refused));
    const auto elsewhere = connectFrom(u"127.0.0.2"_s, port);
    EXPECT_EQ(askInfo(*elsewhere), 200) << "another address has places of its own";

    // Sending the rest shows that the refused newcomer did the running uploads no harm.
    for (const auto &upload : uploads)
        upload->write("def");
    EXPECT_TRUE(test::waitUntil([&] {
        return eventKinds(u"f1"_s).contains(u"completed"_s) && eventKinds(u"f2"_s).contains(u"completed"_s);
    }, 5000));
}

TEST_F(ReceiveServerTest, BeyondTheLimitInAllTheBusiestAddressGivesUpAnIdleConnection)
{
    startServer({.http = {.maxConnectionsPerAddress = 3, .maxConnections = 4}});
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 3; ++i)
        crowd.push_back(connectFrom(u"127.0.0.2"_s, port)); // silent: they never send a head
    // Three from one address and one from another fill the four places in all.
    const auto neighbour = connectFrom(u"127.0.0.3"_s, port);

    const auto newcomer = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_TRUE(closedByServer(*crowd[0]));
    EXPECT_EQ(askInfo(*newcomer), 200);
    EXPECT_EQ(askInfo(*neighbour), 200);
    EXPECT_EQ(askInfo(*crowd[1]), 200);
    EXPECT_EQ(askInfo(*crowd[2]), 200);
}

// Slow uploads from a few neighbours once held every place, and a peer that held none got a
// reset for its first request.
TEST_F(ReceiveServerTest, WhenEveryPlaceIsBusyAnAddressHoldingNoneStillGetsOneFromTheBusiest)
{
    startServer({.http = {.maxConnectionsPerAddress = 3, .maxConnections = 4}});
    std::vector<std::unique_ptr<QTcpSocket>> uploads;
    for (const auto &[from, count] : {std::pair{u"127.0.0.2"_s, 3}, std::pair{u"127.0.0.3"_s, 1}}) {
        const QString session = u"from-"_s + from;
        QList<FileMeta> files;
        for (int i = 0; i < count; ++i)
            files.append(meta(u"f%1"_s.arg(i), u"%1.bin"_s.arg(i), 6));
        ASSERT_EQ(askTransfer(files, session, {.from = QHostAddress(from)}).status, 200);
        for (const FileMeta &file : files) {
            uploads.push_back(connectFrom(from, port));
            uploads.back()->write("POST /api/upload?" + protocol::uploadQuery(session, file.id)
                                  + " HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
            // Both sessions have a file f0, so the started events are counted in all instead of
            // being looked up by file id.
            ASSERT_TRUE(test::waitUntil([&] {
                return std::count_if(events.cbegin(), events.cend(), [](const Event &e) { return e.kind == u"started"_s; })
                       == static_cast<qsizetype>(uploads.size());
            }, 5000));
        }
    }

    const auto newcomer = connectFrom(u"127.0.0.1"_s, port);
    EXPECT_EQ(askInfo(*newcomer), 200);
    // Among idle connections the longest waiting goes first; among running uploads it is the
    // newest.
    EXPECT_TRUE(closedByServer(*uploads[2])) << "the busiest address's newest upload made room";
    EXPECT_EQ(uploads[0]->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(uploads[3]->state(), QAbstractSocket::ConnectedState) << "the other neighbour keeps its place";
}

TEST_F(ReceiveServerTest, AnAddressRunsABoundedNumberOfUploadsAtOnce)
{
    QList<FileMeta> files;
    // The <= makes one file more than may be uploaded at once; the last is the one to be refused.
    for (int i = 0; i <= ReceiveServer::maxUploadsPerPeer; ++i)
        files.append(meta(u"f%1"_s.arg(i), u"%1.bin"_s.arg(i), 6));
    ASSERT_EQ(askTransfer(files).status, 200);
    std::vector<std::unique_ptr<QTcpSocket>> running;
    for (int i = 0; i < ReceiveServer::maxUploadsPerPeer; ++i) {
        running.push_back(connectFrom(u"127.0.0.1"_s, port));
        running.back()->write("POST /api/upload?" + protocol::uploadQuery(u"s1"_s, files[i].id)
                              + " HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
        ASSERT_TRUE(test::waitUntil([&] { return eventKinds(files[i].id).contains(u"started"_s); }, 5000));
    }
    const QString last = files.last().id;
    const RawResponse refused = upload(last, "abcdef");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, R"({"error":"too many uploads at once"})");
    // The refusal leaves no event for the file, and the same upload is accepted below once a place
    // is free.
    EXPECT_TRUE(eventKinds(last).isEmpty());

    running.front()->write("def");
    ASSERT_TRUE(test::waitUntil([&] { return eventKinds(files[0].id).contains(u"completed"_s); }, 5000));
    EXPECT_EQ(upload(last, "abcdef").status, 200) << "a finished upload frees its place";
}

} // namespace
