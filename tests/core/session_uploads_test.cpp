// A session's uploads, several in flight: through receivers that answer late, refuse or
// never serve the connections beyond the first, fail one file among others, or are cut off
// by a cancel.

#include "core/http/http_server.h"
#include "core/http/router.h"
#include "core/protocol/transfer_protocol.h"
#include "core/transfer/transfer_service.h"

#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/service_listener.h"
#include "support/throttled_link.h"
#include "support/wait.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;
using namespace quorvel;
using http::HttpExchange;
using http::HttpResponse;
using quorvel::test::Listener;

namespace {

// A receiver that takes every upload whole and answers it only after a delay, counting the
// uploads it holds at once; it refuses the files it is told to refuse.
struct LateReceiver
{
    std::chrono::milliseconds answerDelay{20};
    QSet<QString> refused; // file ids answered 500
    // Uploads answered 429 at once, as a receiver busy with other uploads of the address does:
    // those beyond maxAtOnce running (0 for none), and the first busyFirst of all.
    int maxAtOnce = 0;
    int busyFirst = 0;
    int busyAnswers = 0;
    QHash<QString, QByteArray> bodies; // by file id, as received
    int uploads = 0;
    int inFlight = 0;
    int mostInFlight = 0;
    std::unique_ptr<http::HttpServer> server;

    quint16 start(http::HttpLimits limits = {});
};

QCoro::Task<HttpResponse> takeUpload(HttpExchange &exchange, LateReceiver *receiver)
{
    const QString fileId = protocol::parseUploadQuery(exchange.request().query).file.value_or(QString());
    if ((receiver->maxAtOnce > 0 && receiver->inFlight >= receiver->maxAtOnce) || receiver->busyAnswers < receiver->busyFirst) {
        ++receiver->busyAnswers;
        co_return HttpResponse::json(429, R"({"error":"too many uploads at once"})");
    }
    ++receiver->uploads;
    receiver->mostInFlight = std::max(receiver->mostInFlight, ++receiver->inFlight);
    QByteArray body;
    while (true) {
        QCoro::Task<std::optional<QByteArray>> next = exchange.readChunk();
        const std::optional<QByteArray> chunk = co_await next;
        if (!chunk)
            break;
        body += *chunk;
    }
    QCoro::Task<> delay = QCoro::sleepFor(receiver->answerDelay);
    co_await delay;
    --receiver->inFlight;
    if (receiver->refused.contains(fileId))
        co_return HttpResponse::json(500, R"({"error":"disk says no"})");
    receiver->bodies.insert(fileId, body);
    co_return HttpResponse::json(200, R"({"ok":true})");
}

quint16 LateReceiver::start(http::HttpLimits limits)
{
    auto router = std::make_shared<http::Router>([](std::exception_ptr) { return HttpResponse::text(500, "fault"); });
    router->add("POST", protocol::transferRequestPath, [](HttpExchange &exchange) -> QCoro::Task<HttpResponse> {
        QCoro::Task<QByteArray> reading = exchange.readAll(16 * 1024 * 1024, std::chrono::seconds(30));
        co_await reading;
        co_return HttpResponse::json(200, R"({"accepted":true})");
    });
    router->add("GET", protocol::infoPath, [](HttpExchange &) -> QCoro::Task<HttpResponse> {
        co_return HttpResponse::json(200, R"({"id":"receiver-id","name":"Получатель"})");
    });
    router->add("POST", protocol::uploadPath, [this](HttpExchange &exchange) { return takeUpload(exchange, this); });
    server = std::make_unique<http::HttpServer>([router](HttpExchange &exchange) { return router->dispatch(exchange); },
                                                limits);
    server->listen(QHostAddress::LocalHost, 0);
    return server->port();
}

// A receiver that serves one connection at a time, as the simplest servers do: the others are
// taken by the system and then wait, unread, until the one served closes.
class OneAtATimeReceiver : public QTcpServer
{
public:
    OneAtATimeReceiver()
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connectionsTaken;
                m_waiting.push_back(socket);
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    std::erase(m_waiting, socket);
                    socket->deleteLater();
                    serveFront();
                });
            }
            serveFront();
        });
    }

    QSet<QString> uploadedIds;
    int connectionsServed = 0;
    int connectionsTaken = 0;
    // While set, answers to uploads wait for releaseAnswers().
    bool holdUploadAnswers = false;

    qsizetype answersHeld() const { return m_held.size(); }
    void releaseAnswers()
    {
        holdUploadAnswers = false;
        for (const auto &[socket, answer] : std::exchange(m_held, {})) {
            if (socket)
                socket->write(answer);
        }
    }

private:
    void serveFront()
    {
        if (m_waiting.empty() || m_waiting.front() == m_served)
            return;
        m_served = m_waiting.front();
        ++connectionsServed;
        m_buffer.clear();
        QTcpSocket *socket = m_served;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_buffer += socket->readAll();
            answerWhatIsWhole(socket);
        });
        m_buffer += socket->readAll();
        answerWhatIsWhole(socket);
    }

    void answerWhatIsWhole(QTcpSocket *socket)
    {
        while (true) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = m_buffer.left(headEnd).toLower();
            const qsizetype lengthAt = head.indexOf("content-length: ");
            const qint64 length = lengthAt < 0 ? 0 : head.mid(lengthAt + 16, head.indexOf('\r', lengthAt) - lengthAt - 16).toLongLong();
            if (m_buffer.size() < headEnd + 4 + length)
                return;
            const QByteArray target = head.split(' ').value(1);
            m_buffer.remove(0, headEnd + 4 + length);
            QByteArray body = R"({"accepted":true})";
            if (target.startsWith(protocol::uploadPath)) {
                uploadedIds.insert(protocol::parseUploadQuery(target.mid(target.indexOf('?') + 1)).file.value_or(QString()));
                body = R"({"ok":true})";
            }
            const QByteArray answer = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: "
                                      + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            if (holdUploadAnswers && target.startsWith(protocol::uploadPath))
                m_held.emplace_back(socket, answer);
            else
                socket->write(answer);
        }
    }

    std::deque<QTcpSocket *> m_waiting; // the one served first
    std::vector<std::pair<QPointer<QTcpSocket>, QByteArray>> m_held;
    QTcpSocket *m_served = nullptr;
    QByteArray m_buffer;
};

class UploadsInFlight : public testing::Test
{
protected:
    void SetUp() override { startSender({}); }

    void startSender(TransferServiceOptions options)
    {
        events.reset();
        sender = std::make_unique<TransferService>(u"Отправитель"_s, u"sender-id"_s, std::move(options));
        sender->start();
        events = std::make_unique<Listener>(*sender);
    }

    QList<OutgoingFile> smallFiles(int count, const QString &folder = u"many"_s)
    {
        QList<OutgoingFile> files;
        for (int i = 0; i < count; ++i)
            files.append(file(folder + u"/f%1.bin"_s.arg(QString::number(i).rightJustified(4, u'0')), QByteArray(1024 + i, char('a' + i % 26))));
        return files;
    }

    // Behind the small files, which open the connections, files of 2 MiB in large/.
    QList<OutgoingFile> withLargeFiles(QList<OutgoingFile> files, int count)
    {
        for (int i = 0; i < count; ++i)
            files.append(file(u"large/l%1.bin"_s.arg(i), QByteArray(2 * 1024 * 1024, char('A' + i))));
        return files;
    }

    OutgoingFile file(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(u"source/"_s + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return {path, bytes.size(), std::nullopt, std::nullopt};
    }

    static RemoteDevice deviceAt(quint16 port)
    {
        return RemoteDevice{u"receiver-id"_s, u"Получатель"_s, u"127.0.0.1"_s, port, u"linux"_s, {}};
    }

    qsizetype count(TransferStatus status) const
    {
        return std::count_if(events->finished.cbegin(), events->finished.cend(),
                             [status](const TransferItem &item) { return item.status == status; });
    }

    bool allEnded(qsizetype files) const { return events->finished.size() == files && events->allFinal(); }

    QString dir() const { return m_dir.path(); }

    std::unique_ptr<TransferService> sender;
    std::unique_ptr<Listener> events;

private:
    test::ScopedEnv m_port{"QUORVEL_HTTP_PORT", "0"};
    QTemporaryDir m_dir;
};

TEST_F(UploadsInFlight, ManySmallFilesToAReceiverThatAnswersLateGoSeveralAtOnce)
{
    LateReceiver receiver;
    const QList<OutgoingFile> files = smallFiles(300);
    sender->sendFiles(files, deviceAt(receiver.start()));
    ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000)) << events->finished.size();

    // One at a time, each answer's delay would add up; several cover one another's.
    EXPECT_GE(receiver.mostInFlight, 4);
    EXPECT_LE(receiver.mostInFlight, ReceiveServer::maxUploadsPerPeer);
    EXPECT_EQ(receiver.uploads, files.size()) << "every file is sent once";
    EXPECT_EQ(count(TransferStatus::completed), files.size());
    EXPECT_EQ(events->summaries, QList<int>{static_cast<int>(files.size())});
    for (const TransferItem &item : std::as_const(events->finished)) {
        QFile source(files.at(item.meta.name.mid(1, 4).toInt()).path);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        EXPECT_EQ(receiver.bodies.value(item.meta.id), source.readAll()) << item.meta.name.toStdString();
    }
}

// Whether each upload waits for its answer or many follow one another on a connection (a peer
// that announced it takes them pipelined), a refusal strikes its file alone.
TEST_F(UploadsInFlight, AFileFailingAmongOthersInFlightFailsAloneWithItsReason)
{
    for (const bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "one upload per answer");
        startSender({});
        LateReceiver receiver;
        const QList<OutgoingFile> files = smallFiles(60, pipelined ? u"pipelined"_s : u"many"_s);
        RemoteDevice device = deviceAt(receiver.start());
        device.pipelinedUploads = pipelined;
        const QString sessionId = sender->sendFiles(files, device);
        ASSERT_TRUE(test::waitUntil([&] { return !events->snapshot.isEmpty(); }));
        // The 31st file, by its id: refused by the receiver while others are in flight.
        const auto refused = std::find_if(events->snapshot.cbegin(), events->snapshot.cend(),
                                          [](const TransferItem &item) { return item.meta.name == u"f0030.bin"_s; });
        ASSERT_NE(refused, events->snapshot.cend());
        receiver.refused.insert(refused->meta.id);
        ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000));

        if (!pipelined) {
            EXPECT_GE(receiver.mostInFlight, 2);
        }
        EXPECT_EQ(count(TransferStatus::completed), files.size() - 1);
        ASSERT_EQ(count(TransferStatus::failed), 1);
        const auto failed = std::find_if(events->finished.cbegin(), events->finished.cend(),
                                         [](const TransferItem &item) { return item.status == TransferStatus::failed; });
        EXPECT_EQ(failed->meta.name, u"f0030.bin"_s);
        EXPECT_EQ(failed->error, u"disk says no"_s);
        EXPECT_EQ(receiver.uploads, files.size()) << "a refused file is not sent again, nor any other";
        EXPECT_EQ(events->summaries, QList<int>{static_cast<int>(files.size() - 1)}) << "the last file to end completed";
        EXPECT_EQ(sessionId, failed->sessionId);
    }
}

// To a peer that announced it takes pipelined uploads, small files follow one another on a
// connection without waiting for each answer: a receiver that answers none until it has all of
// them gets every one, and a cancel then ends every file at once.
TEST_F(UploadsInFlight, ToAPeerThatTakesPipelinedUploadsFilesGoWithoutARoundTripEachAndACancelEndsThemAll)
{
    startSender({.publishInterval = std::chrono::milliseconds(0)});
    OneAtATimeReceiver receiver;
    RemoteDevice device = deviceAt(receiver.serverPort());
    device.pipelinedUploads = true;
    receiver.holdUploadAnswers = true;
    const QList<OutgoingFile> files = smallFiles(40);
    sender->sendFiles(files, device);
    ASSERT_TRUE(test::waitUntil([&] { return receiver.uploadedIds.size() == files.size(); }, 10000))
        << receiver.uploadedIds.size() << " of " << files.size() << " written before any answer";
    EXPECT_EQ(count(TransferStatus::completed), 0);
    receiver.releaseAnswers();
    ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 10000));
    EXPECT_EQ(count(TransferStatus::completed), files.size());

    receiver.uploadedIds.clear();
    receiver.holdUploadAnswers = true;
    const QList<OutgoingFile> more = smallFiles(40, u"more"_s);
    const QString second = sender->sendFiles(more, device);
    ASSERT_TRUE(test::waitUntil([&] { return receiver.uploadedIds.size() == more.size(); }, 10000));
    const auto ofSecond = std::find_if(events->snapshot.cbegin(), events->snapshot.cend(),
                                       [&second](const TransferItem &item) { return item.sessionId == second; });
    ASSERT_NE(ofSecond, events->snapshot.cend());
    sender->cancelOutgoing(ofSecond->id);
    ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size() + more.size()); }, 5000));
    const qsizetype cancelled = std::count_if(events->finished.cbegin(), events->finished.cend(),
                                              [](const TransferItem &item) { return item.isCancelled(); });
    EXPECT_EQ(cancelled, more.size());
    EXPECT_EQ(count(TransferStatus::completed), files.size());
}

// The receiver is busy with other uploads of this address: with uploads of the session
// running, a file turned away goes with them; alone, it is asked again a little later.
TEST_F(UploadsInFlight, FilesTurnedAwayAsTooManyAtOnceAreSentLaterAndNoneFails)
{
    {
        SCOPED_TRACE("two at once at most");
        LateReceiver receiver;
        receiver.maxAtOnce = 2;
        const QList<OutgoingFile> files = smallFiles(40, u"two"_s);
        sender->sendFiles(files, deviceAt(receiver.start()));
        ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000)) << events->finished.size();
        EXPECT_EQ(count(TransferStatus::completed), files.size());
        EXPECT_EQ(receiver.bodies.size(), files.size());
        EXPECT_GT(receiver.busyAnswers, 0) << "the sender tried more than two";
    }
    {
        SCOPED_TRACE("busy with someone else's for a while");
        startSender({});
        LateReceiver receiver;
        receiver.busyFirst = 4;
        const QList<OutgoingFile> files = smallFiles(3, u"later"_s);
        sender->sendFiles(files, deviceAt(receiver.start()));
        ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000)) << events->finished.size();
        EXPECT_EQ(count(TransferStatus::completed), files.size());
        EXPECT_EQ(receiver.busyAnswers, 4);
    }
}

// A receiver stricter than ours: it turns away connections beyond its first (closing an idle
// one when a new one comes), or takes them and never serves them.
TEST_F(UploadsInFlight, AReceiverThatRefusesOrNeverServesMoreConnectionsStillGetsEveryFile)
{
    {
        SCOPED_TRACE("one connection an address, the idle one closed for a newcomer");
        LateReceiver receiver;
        receiver.answerDelay = std::chrono::milliseconds(2);
        const QList<OutgoingFile> files = smallFiles(80, u"closing"_s);
        sender->sendFiles(files, deviceAt(receiver.start({.maxConnectionsPerAddress = 1})));
        ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000)) << events->finished.size();
        EXPECT_EQ(count(TransferStatus::completed), files.size());
        EXPECT_EQ(receiver.bodies.size(), files.size());
    }
    {
        SCOPED_TRACE("one connection served at a time");
        startSender({});
        OneAtATimeReceiver receiver;
        const QList<OutgoingFile> files = smallFiles(80, u"serial"_s);
        sender->sendFiles(files, deviceAt(receiver.serverPort()));
        ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 60000)) << events->finished.size();
        EXPECT_EQ(count(TransferStatus::completed), files.size());
        EXPECT_EQ(receiver.uploadedIds.size(), files.size());
        EXPECT_LE(receiver.connectionsServed, 3) << "given up, the connections not served are not tried again and again";
    }
}

// Another session's upload holds the one connection a receiver serves: the session beside it
// opens no connection after another while it waits, goes on once that connection is free, and
// fails its files once it has made no progress for its stall limit.
TEST_F(UploadsInFlight, ASessionBesideOneHoldingTheOnlyServedConnectionWaitsWithoutAConnectionStorm)
{
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "the held answer comes" : "the held answer never comes");
        OneAtATimeReceiver receiver;
        receiver.holdUploadAnswers = true;
        const RemoteDevice device = deviceAt(receiver.serverPort());
        SendClient client(u"Отправитель"_s, u"sender-id"_s,
                          SendClientTimings{.writeStallLimit = std::chrono::seconds(30),
                                            .addedConnectionLimit = std::chrono::milliseconds(200)});
        const auto asFiles = [](const QList<OutgoingFile> &files) {
            QList<SessionUploads::File> uploads;
            for (const OutgoingFile &file : files)
                uploads.append({file.path, FileMeta{QFileInfo(file.path).fileName(), QFileInfo(file.path).fileName(),
                                                    file.size, u"application/octet-stream"_s, {}}});
            return uploads;
        };
        QList<std::optional<QString>> ended;
        const SessionUploads::Hooks hooks{[](qsizetype) {}, [](qsizetype, qint64) {},
                                          [&ended](qsizetype, std::optional<QString> failure) { ended.append(failure); }};
        const auto token = std::make_shared<CancellationToken>();
        const SessionUploadLimits limits{.stallLimit = std::chrono::milliseconds(released ? 20000 : 1500)};
        SessionUploads holding(client, token, u"a"_s, device, asFiles(smallFiles(1, u"a%1"_s.arg(released))), hooks, limits);
        SessionUploads beside(client, token, u"b"_s, device, asFiles(smallFiles(8, u"b%1"_s.arg(released))), hooks, limits);
        holding.run();
        ASSERT_TRUE(test::waitUntil([&] { return receiver.answersHeld() == 1; }));
        beside.run();

        if (released) {
            // Room for one probe and many more; a sender that keeps trying makes one every 200 ms.
            test::waitUntil([&] { return receiver.connectionsTaken > 3; }, 3000);
            receiver.releaseAnswers();
            ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 9; }, 30000)) << ended.size();
            EXPECT_EQ(std::count(ended.cbegin(), ended.cend(), std::nullopt), 9) << "every file went over the one connection";
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 8; }, 30000)) << ended.size();
            for (const std::optional<QString> &failure : std::as_const(ended))
                EXPECT_TRUE(failure.has_value()) << "a session that makes no progress fails its files";
            token->cancel();
            ASSERT_TRUE(test::waitUntil([&] { return ended.size() == 9; }, 30000));
        }
        EXPECT_LE(receiver.connectionsTaken, 3) << "connections never served are not opened again and again";
    }
}

// A receiver of ours that accepts every request, behind a link slow enough for a test to act
// while several files stream to it.
struct SlowReceiver
{
    explicit SlowReceiver(const QString &saved) : saved(saved)
    {
        receiver.setSaveDirectory(saved);
        QObject::connect(&receiver, &TransferService::incomingRequest, &events.context,
                         [this](const IncomingTransferSession &session) { receiver.respondToIncoming(session.ticket, true); },
                         Qt::QueuedConnection);
    }

    qsizetype largeArriving() const
    {
        return std::count_if(events.snapshot.cbegin(), events.snapshot.cend(), [](const TransferItem &item) {
            return item.status == TransferStatus::inProgress && item.meta.size > 1024 * 1024;
        });
    }

    // Partial files, and any of the large files under their own names.
    QStringList leftOfLargeFiles() const
    {
        QStringList found;
        for (QDirIterator it(saved, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            if (path.endsWith(u".part"_s) || path.contains(u"/large/"_s))
                found.append(path);
        }
        return found;
    }

    QString saved;
    TransferService receiver{u"Получатель"_s, u"receiver-id"_s};
    Listener events{receiver};
    test::ThrottledLink link{receiver.start(), 256 * 1024};
};

// The sender goes away (the program ends) while several files stream; the receiver sees every
// connection cut.
TEST_F(UploadsInFlight, ASenderStoppedWithSeveralInFlightLeavesNoPartialFileBehind)
{
    startSender({.publishInterval = std::chrono::milliseconds(0)});
    SlowReceiver slow(dir() + u"/received"_s);
    sender->sendFiles(withLargeFiles(smallFiles(8), 4), deviceAt(slow.link.port()));
    ASSERT_TRUE(test::waitUntil([&] { return slow.largeArriving() >= 2; }, 30000)) << "several large files arriving";

    sender->dispose();
    events.reset();
    sender.reset();
    EXPECT_TRUE(test::waitUntil([&] { return slow.leftOfLargeFiles().isEmpty(); }, 10000))
        << slow.leftOfLargeFiles().join(u' ').toStdString();
}

// The cancel comes while several files stream.
TEST_F(UploadsInFlight, CancellingWithSeveralInFlightFailsEveryFileLeftAndLeavesNoPartialFile)
{
    startSender({.publishInterval = std::chrono::milliseconds(0)});
    SlowReceiver slow(dir() + u"/received"_s);
    const QList<OutgoingFile> files = withLargeFiles(smallFiles(12), 6);
    sender->sendFiles(files, deviceAt(slow.link.port()));
    const auto streaming = [&] {
        return std::count_if(events->snapshot.cbegin(), events->snapshot.cend(), [](const TransferItem &item) {
            return item.status == TransferStatus::inProgress && item.bytesTransferred > 0 && item.meta.size > 1024 * 1024;
        });
    };
    ASSERT_TRUE(test::waitUntil([&] { return count(TransferStatus::completed) == 12 && streaming() >= 2; }, 30000))
        << "the small files sent and several large ones under way";
    sender->cancelOutgoing(events->snapshot.first().id);
    ASSERT_TRUE(test::waitUntil([&] { return allEnded(files.size()); }, 10000));

    for (const TransferItem &item : std::as_const(events->finished)) {
        if (item.meta.size > 1024 * 1024)
            EXPECT_TRUE(item.isCancelled()) << item.meta.name.toStdString() << " " << item.error.value_or(u"-"_s).toStdString();
        else
            EXPECT_EQ(item.status, TransferStatus::completed) << item.meta.name.toStdString();
    }
    // The receiver sees each connection cut and removes what it had of those files.
    const auto receiving = [&] {
        return std::any_of(slow.events.snapshot.cbegin(), slow.events.snapshot.cend(),
                           [](const TransferItem &item) { return item.status == TransferStatus::inProgress; });
    };
    EXPECT_TRUE(test::waitUntil([&] { return slow.leftOfLargeFiles().isEmpty() && !receiving(); }, 10000))
        << slow.leftOfLargeFiles().join(u' ').toStdString();
}

} // namespace
