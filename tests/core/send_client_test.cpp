#include "core/http/http_server.h"
#include "core/http/router.h"
#include "core/transfer/receive_server.h"
#include "core/transfer/send_client.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/fs_path.h"

#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <QTcpServer>
#include <QTcpSocket>

#include <filesystem>

#if !defined(_WIN32)
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using http::HttpExchange;
using http::HttpResponse;

namespace {

// A peer that answers what the test tells it to and counts the upload bytes it receives.
struct FakePeer
{
    HttpResponse approval = HttpResponse::json(200, R"({"accepted":true,"reason":null})");
    HttpResponse upload = HttpResponse::json(200, R"({"ok":true,"saved":"x"})");
    bool answerApproval = true;
    std::shared_ptr<OneShotResult> approvalHeld = std::make_shared<OneShotResult>();
    qint64 uploadBytes = 0;
    bool uploadBodyEnded = false;
    QByteArray lastBody; // of the latest upload, as far as the first 16 MiB
    QList<QByteArray> hosts; // the Host header of every request, in order
    std::unique_ptr<http::HttpServer> server;

    quint16 start();
};

QCoro::Task<HttpResponse> handleApproval(HttpExchange &exchange, FakePeer *peer)
{
    QCoro::Task<QByteArray> reading = exchange.readAll(1024 * 1024, std::chrono::seconds(30));
    co_await reading;
    peer->hosts.append(exchange.request().header("host"));
    if (!peer->answerApproval) {
        QCoro::Task<bool> waiting = waitFor(peer->approvalHeld, std::chrono::seconds(30));
        co_await waiting;
    }
    co_return peer->approval;
}

QCoro::Task<HttpResponse> handleUpload(HttpExchange &exchange, FakePeer *peer)
{
    peer->hosts.append(exchange.request().header("host"));
    peer->lastBody.clear();
    while (true) {
        QCoro::Task<std::optional<QByteArray>> next = exchange.readChunk();
        const std::optional<QByteArray> chunk = co_await next;
        if (!chunk)
            break;
        peer->uploadBytes += chunk->size();
        if (peer->lastBody.size() < 16 * 1024 * 1024)
            peer->lastBody += *chunk;
    }
    peer->uploadBodyEnded = true;
    co_return peer->upload;
}

quint16 FakePeer::start()
{
    auto router = std::make_shared<http::Router>([](std::exception_ptr) { return HttpResponse::text(500, "fault"); });
    router->add("POST", protocol::transferRequestPath, [this](HttpExchange &exchange) { return handleApproval(exchange, this); });
    router->add("POST", protocol::uploadPath, [this](HttpExchange &exchange) { return handleUpload(exchange, this); });
    server = std::make_unique<http::HttpServer>([router](HttpExchange &exchange) { return router->dispatch(exchange); });
    server->listen(QHostAddress::LocalHost, 0);
    return server->port();
}

// A receiver written by hand: every connection gets onData with all bytes read on it so far.
struct RawPeer
{
    QTcpServer server;
    std::function<void(QTcpSocket *, const QByteArray &)> onData;

    quint16 start()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            QTcpSocket *socket = server.nextPendingConnection();
            auto seen = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, seen] {
                *seen += socket->readAll();
                onData(socket, *seen);
            });
        });
        return server.serverPort();
    }
};

// Bytes of the request body among those read so far.
qint64 bodyBytesIn(const QByteArray &seen)
{
    const qsizetype headEnd = seen.indexOf("\r\n\r\n");
    return headEnd < 0 ? 0 : seen.size() - headEnd - 4;
}

class SendClientTest : public testing::Test
{
protected:
    void SetUp() override { device = RemoteDevice{u"peer"_s, u"Пир"_s, u"127.0.0.1"_s, peer.start(), u"linux"_s, {}}; }


    QString fileOf(qint64 size)
    {
        QFile file(m_dir.filePath(QString::number(++m_files)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.resize(size);
        return file.fileName();
    }

    static FileMeta metaOf(qint64 size) { return FileMeta{u"f1"_s, u"a.bin"_s, size, u"application/octet-stream"_s, {}}; }

    // Runs a request to its end; gives the TransferFailure message, "" on success, "cancelled",
    // or "other". (QCoro::waitFor itself does not pass exceptions on.)
    template<typename T>
    static QCoro::Task<QString> settle(QCoro::Task<T> request)
    {
        try {
            co_await request;
            co_return QString();
        } catch (const TransferFailure &failure) {
            co_return failure.message();
        } catch (const TransferCancelled &) {
            co_return u"cancelled"_s;
        } catch (const std::exception &) {
            co_return u"other"_s;
        }
    }

    template<typename T>
    static QString outcome(QCoro::Task<T> &&request)
    {
        return QCoro::waitFor(settle(std::move(request)));
    }

    QString upload(const QString &path, const FileMeta &meta, std::function<void(qint64)> progress = [](qint64) {})
    {
        return outcome(client.uploadFile(token, {path, meta}, std::move(progress), u"s1"_s, device));
    }

    // Like upload(), but gives up waiting after a generous while, so that a client that
    // would wait forever fails the test instead of hanging it.
    std::optional<QString> uploadWithin(SendClient &sender, const QString &path, const FileMeta &meta, int ms)
    {
        auto result = std::make_shared<std::optional<QString>>();
        [](QCoro::Task<QString> settling, std::shared_ptr<std::optional<QString>> into) -> QCoro::Task<> {
            *into = co_await settling;
        }(settle(sender.uploadFile(token, {path, meta}, [](qint64) {}, u"s1"_s, device)), result);
        const bool settled = test::waitUntil([&result] { return result->has_value(); }, ms);
        sender.dispose(); // ends a request still waiting
        test::waitUntil([&result] { return result->has_value(); }, ms);
        return settled ? *result : std::nullopt;
    }

    FakePeer peer;
    RemoteDevice device;
    SendClient client{u"Отправитель"_s, u"me"_s, SendClientTimings{.approvalTimeout = std::chrono::milliseconds(300)}};
    std::shared_ptr<CancellationToken> token = std::make_shared<CancellationToken>();

    // A file of size bytes on a FUSE file system of the test's own, whose reads fail past
    // readable and take readTime each; nothing where FUSE is not at hand. Unmounted at the
    // end of the test.
    std::optional<QString> mountFileSystemFile(qint64 size, qint64 readable,
                                               std::chrono::milliseconds readTime = std::chrono::milliseconds(0))
    {
#if defined(_WIN32)
        Q_UNUSED(size);
        Q_UNUSED(readable);
        Q_UNUSED(readTime);
        return std::nullopt; // Windows has no FUSE
#else
        const QString tool = QStringLiteral(FAILING_FILE_FS_PATH);
        // An ordinary user would need fusermount3, which the unmount below does not use.
        if (tool.isEmpty() || ::geteuid() != 0 || !QFileInfo(u"/dev/fuse"_s).isWritable())
            return std::nullopt;
        const QString mountPoint = m_dir.filePath(u"mounted"_s);
        EXPECT_TRUE(QDir().mkpath(mountPoint));
        m_fileSystem.start(tool, {mountPoint, QString::number(size), QString::number(readable),
                                  QString::number(readTime.count())});
        const QString path = mountPoint + u"/failing.bin"_s;
        EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(path).size() == size; })) << "the file system is up";
        m_mountPoint = mountPoint;
        return path;
#endif
    }

    static constexpr const char *fuseMissing = "needs FUSE (libfuse3 at build time, /dev/fuse and root at run time; Windows has none)";

    // Unmounts what the test mounted, lets a held answer go and the connections wind down
    // before the next test.
    void TearDown() override
    {
#if !defined(_WIN32)
        if (!m_mountPoint.isEmpty()) {
            umount2(m_mountPoint.toLocal8Bit().constData(), MNT_DETACH);
            m_fileSystem.waitForFinished(5000);
        }
#endif
        peer.approvalHeld->complete(true);
        test::spin(20);
    }

    QTemporaryDir m_dir;

private:
    QProcess m_fileSystem;
    QString m_mountPoint;
    int m_files = 0;
};

TEST_F(SendClientTest, ApprovalAnswersAreReadStrictly)
{
    const std::vector<std::pair<HttpResponse, std::optional<bool>>> answers = {
        {HttpResponse::json(200, R"({"accepted":true,"reason":null})"), true},
        {HttpResponse::json(200, R"({"accepted":"true"})"), false},
        {HttpResponse::json(200, R"([true])"), false},
        {HttpResponse::text(200, "<html>"), std::nullopt},
    };
    for (const auto &[answer, accepted] : answers) {
        peer.approval = answer;
        QCoro::Task<bool> asking = client.requestApproval(token, {metaOf(1)}, u"s1"_s, device);
        if (accepted)
            EXPECT_EQ(QCoro::waitFor(std::move(asking)), *accepted) << answer.body.toStdString();
        else
            EXPECT_EQ(outcome(std::move(asking)), u"other"_s); // the decoding error, not a failure text
    }
    peer.approval = HttpResponse::text(500, "oops");
    EXPECT_EQ(outcome(client.requestApproval(token, {metaOf(1)}, u"s1"_s, device)), u"Получатель ответил кодом 500"_s);
}

TEST_F(SendClientTest, ApprovalThatNeverComesTimesOut)
{
    peer.answerApproval = false;
    EXPECT_EQ(outcome(client.requestApproval(token, {metaOf(1)}, u"s1"_s, device)), u"Устройство не ответило вовремя"_s);
}

TEST_F(SendClientTest, APeerThatHangsUpWithoutAWordIsAFailureNotACrash)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&silent] {
        QTcpSocket *socket = silent.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->close(); });
    });
    device.port = silent.serverPort();
    EXPECT_EQ(outcome(client.requestApproval(token, {metaOf(1)}, u"s1"_s, device)), u"Ошибка соединения: соединение закрыто до конца ответа"_s);
}

TEST_F(SendClientTest, AReceiverThatStopsTakingBytesTimesTheUploadOut)
{
    // Takes a few bytes and no more: once the socket buffers are full not one byte moves, as
    // when the cable is pulled.
    QTcpServer stuck;
    ASSERT_TRUE(stuck.listen(QHostAddress::LocalHost));
    QObject::connect(&stuck, &QTcpServer::newConnection, &stuck,
                     [&stuck] { stuck.nextPendingConnection()->setReadBufferSize(1024); });
    device.port = stuck.serverPort();
    SendClient impatient{u"Отправитель"_s, u"me"_s, SendClientTimings{.writeStallLimit = std::chrono::milliseconds(300)}};
    const qint64 size = 512 * 1024 * 1024;
    const QString result = outcome(impatient.uploadFile(token, {fileOf(size), metaOf(size)}, [](qint64) {}, u"s1"_s, device));
    EXPECT_EQ(result, u"Устройство не ответило вовремя"_s);
}

TEST_F(SendClientTest, UploadRefusalsCarryTheReceiversReason)
{
    peer.upload = HttpResponse::json(409, R"({"error":"duplicate upload"})");
    EXPECT_EQ(upload(fileOf(10), metaOf(10)), u"duplicate upload"_s);
    peer.upload = HttpResponse::text(502, "<html>Bad Gateway</html>");
    EXPECT_EQ(upload(fileOf(10), metaOf(10)), u"Получатель ответил кодом 502"_s);
}

TEST_F(SendClientTest, AFileThatChangedSizeNeverSendsAWholeBody)
{
    const QString grown = fileOf(3 * 1024 * 1024);
    EXPECT_TRUE(upload(grown, metaOf(2 * 1024 * 1024)).startsWith(u"Соединение прервано: "_s));
    test::spin(50);
    EXPECT_FALSE(peer.uploadBodyEnded);
    EXPECT_LT(peer.uploadBytes, 2 * 1024 * 1024);

    EXPECT_TRUE(upload(fileOf(1000), metaOf(3000)).startsWith(u"Соединение прервано: "_s));
    EXPECT_TRUE(upload(fileOf(1), metaOf(0)).startsWith(u"Соединение прервано: "_s));
    test::spin(50);
    EXPECT_FALSE(peer.uploadBodyEnded);
}

TEST_F(SendClientTest, ProgressComesAtMostEveryTenthOfASecondPlusTheEnd)
{
    const qint64 size = 200 * 1024 * 1024;
    QList<std::pair<qint64, qint64>> reports; // elapsed ms, bytes
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(upload(fileOf(size), metaOf(size), [&](qint64 sent) { reports.append({clock.elapsed(), sent}); }), QString());

    ASSERT_GE(reports.size(), 2);
    EXPECT_EQ(reports.first().second, SendClient::chunkSize);
    EXPECT_EQ(reports.last().second, size);
    for (qsizetype i = 1; i + 1 < reports.size(); ++i)
        EXPECT_GE(reports[i].first - reports[i - 1].first, 99) << i; // whole milliseconds of another clock
    EXPECT_EQ(peer.uploadBytes, size);
}

TEST_F(SendClientTest, CancellingStopsTheUploadAtTheNextChunk)
{
    const qint64 size = 256 * 1024 * 1024;
    const QString result = upload(fileOf(size), metaOf(size), [this](qint64 sent) {
        if (sent >= 4 * SendClient::chunkSize)
            token->cancel();
    });
    EXPECT_EQ(result, u"cancelled"_s);
    test::spin(50);
    EXPECT_FALSE(peer.uploadBodyEnded);
}

// A receiver in a process of its own, as every real one is, that stores nothing: it reads
// each upload's body and answers it.
const QString uploadSink = uR"(import socket, sys
listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)
connection = listener.accept()[0]
data = b""
while True:
    while b"\r\n\r\n" not in data:
        more = connection.recv(1 << 20)
        if not more:
            sys.exit(0)
        data += more
    head, _, data = data.partition(b"\r\n\r\n")
    length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:"))
    left = length - len(data)
    data = data[length:]
    buffer = bytearray(1 << 20)
    while left > 0:
        left -= connection.recv_into(buffer, min(left, len(buffer)))
    body = b'{"ok":true,"saved":"x"}'
    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body))"_s;

// A socket that takes every piece at once (a fast receiver, a slow disk) must not keep the
// event loop from progress, a cancel or the receiver's early answer until the whole file is
// out: that was seconds.
TEST_F(SendClientTest, TheEventLoopGetsATurnForEveryPieceOfALargeFile)
{
    const qint64 size = 32 * SendClient::chunkSize;
    const std::optional<QString> path = mountFileSystemFile(size, size, std::chrono::milliseconds(10));
    if (!path)
        GTEST_SKIP() << fuseMissing;
    QProcess sink;
    sink.start(u"python3"_s, {u"-c"_s, uploadSink});
    ASSERT_TRUE(test::waitUntil([&sink] { return sink.canReadLine(); })) << "python3 is installed by the test command";
    device.port = sink.readLine().trimmed().toInt();

    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&turns] { ++turns; });
    counter.start(0);
    EXPECT_EQ(upload(*path, metaOf(size)), QString());
    counter.stop();
    EXPECT_GE(turns, size / SendClient::chunkSize - 1);
    sink.kill();
    sink.waitForFinished();
}

TEST_F(SendClientTest, RequestsNameThePeersAddressAndPortAsHost)
{
    ASSERT_TRUE(QCoro::waitFor(client.requestApproval(token, {metaOf(1)}, u"s1"_s, device)));
    EXPECT_EQ(upload(fileOf(1), metaOf(1)), QString());
    const QByteArray expected = "127.0.0.1:" + QByteArray::number(device.port);
    EXPECT_EQ(peer.hosts, (QList<QByteArray>{expected, expected}));
}

// A receiver that answers after a part of the body and then reads no more: the answer comes
// while most of the body is still unsent, and the file is not on the other side.
TEST_F(SendClientTest, AnAnswerBeforeTheWholeBodyFailsTheFileUnlessItIsARefusal)
{
    const QList<std::pair<QByteArray, QString>> answers = {
        {R"(200 OK {"ok":true,"saved":"a.bin"})", u"Получатель ответил, не дождавшись конца файла"_s},
        {R"(403 Forbidden {"error":"session is not accepted"})", u"session is not accepted"_s},
    };
    for (const auto &[statusAndBody, expected] : answers) {
        const QByteArray body = statusAndBody.mid(statusAndBody.indexOf('{'));
        const QByteArray answer = "HTTP/1.1 " + statusAndBody.left(statusAndBody.indexOf('{') - 1)
                                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        RawPeer early;
        early.onData = [answer](QTcpSocket *socket, const QByteArray &seen) {
            if (bodyBytesIn(seen) < 145 * 1024 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->setReadBufferSize(1024);
            socket->write(answer);
        };
        device.port = early.start();
        const qint64 size = 64 * 1024 * 1024;
        EXPECT_EQ(upload(fileOf(size), metaOf(size)), expected);
    }
}

// A receiver that vanishes in the middle of a large body fails the file with a network
// message; writing into the broken connection must not end the sending process.
TEST_F(SendClientTest, AReceiverThatVanishesMidBodyFailsTheFile)
{
    RawPeer vanishing;
    vanishing.onData = [](QTcpSocket *socket, const QByteArray &seen) {
        if (bodyBytesIn(seen) >= 3 * 1024 * 1024)
            socket->abort();
    };
    device.port = vanishing.start();
    const qint64 size = 256 * 1024 * 1024;
    const QString result = upload(fileOf(size), metaOf(size));
    EXPECT_TRUE(result.startsWith(u"Сеть недоступна"_s) || result == describeSocketFailure({})) << result.toStdString();
}

// Once the body is out, the whole answer must come within the stall limit: a receiver that
// keeps silent, or trickles its answer out a byte at a time, is given up.
TEST_F(SendClientTest, AnAnswerThatDoesNotComeWithinTheStallLimitTimesTheUploadOut)
{
    const QList<std::pair<const char *, int>> receivers = {{"silent", 0}, {"trickling", 50}};
    for (const auto &[kind, byteEveryMs] : receivers) {
        RawPeer slow;
        QTimer trickle;
        slow.onData = [&trickle, byteEveryMs](QTcpSocket *socket, const QByteArray &seen) {
            if (bodyBytesIn(seen) < 10 || byteEveryMs == 0 || trickle.isActive())
                return;
            QObject::connect(&trickle, &QTimer::timeout, socket, [socket] {
                socket->write(socket->property("started").toBool() ? "a" : "HTTP/1.1 200 OK\r\nx-wait: ");
                socket->setProperty("started", true);
            });
            trickle.start(byteEveryMs);
        };
        device.port = slow.start();
        SendClient impatient{u"Отправитель"_s, u"me"_s, SendClientTimings{.writeStallLimit = std::chrono::milliseconds(300)}};
        EXPECT_EQ(uploadWithin(impatient, fileOf(10), metaOf(10), 10000), u"Устройство не ответило вовремя"_s) << kind;
    }
}

// The next file is opened and its first piece read while the one before is answered; what
// goes out at its turn is the file as it is then.
TEST_F(SendClientTest, AFileReplacedOrRewrittenAfterItWasOpenedEarlyGoesOutAsItIsAtItsTurn)
{
    const QString first = m_dir.filePath(u"first.txt"_s);
    const QString next = m_dir.filePath(u"next.txt"_s);
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const QByteArray before(3000, 'o');
    const QByteArray after(3000, 'n');
    const QList<std::pair<const char *, std::function<void()>>> changes = {
    // Windows refuses to replace a file that a program holds open, so there the file stays
    // as it was opened and only a rewrite in place can happen.
#if !defined(_WIN32)
        {"replaced under its name", [&] {
             write(next + u".new"_s, after);
             ASSERT_TRUE(std::filesystem::exists(toFsPath(next)));
             std::filesystem::rename(toFsPath(next + u".new"_s), toFsPath(next));
         }},
#endif
        {"written over in place", [&] { write(next, after); }},
    };
    for (const auto &[change, makeIt] : changes) {
        write(first, "first");
        write(next, before);
        const FileMeta nextMeta{u"f2"_s, u"next.txt"_s, after.size(), u"text/plain"_s, {}};
        UploadLookahead lookahead;
        lookahead.next = FileToSend{next, nextMeta};
        EXPECT_EQ(outcome(client.uploadFile(token, {first, metaOf(5)}, [](qint64) {}, u"s1"_s, device, &lookahead)),
                  QString());
        ASSERT_TRUE(lookahead.prepared.has_value()) << "the next file was opened early";
        // The file system's clock ticks coarsely: a rewrite of the same size within one tick
        // looks like the same version. A person saving a file again is slower than that.
        const QString probe = m_dir.filePath(u"probe"_s);
        ASSERT_TRUE(test::waitUntil([&] {
            write(probe, "tick");
            return std::filesystem::last_write_time(toFsPath(probe)) != std::filesystem::last_write_time(toFsPath(next));
        }));
        makeIt();
        EXPECT_EQ(outcome(client.uploadFile(token, {next, nextMeta}, [](qint64) {}, u"s1"_s, device, &lookahead)),
                  QString());
        EXPECT_TRUE(peer.lastBody == after) << change << ": " << peer.lastBody.left(8).toStdString();
    }
}

// A turn that failed before it prepared the next file leaves that file named as next; at its
// own turn it is not read a second time for a turn that never comes.
TEST_F(SendClientTest, TheFileBeingSentIsNeverPreparedAsItsOwnNext)
{
    const QString path = fileOf(3000);
    UploadLookahead lookahead;
    lookahead.next = FileToSend{path, metaOf(3000)};
    EXPECT_EQ(outcome(client.uploadFile(token, {path, metaOf(3000)}, [](qint64) {}, u"s1"_s, device, &lookahead)),
              QString());
    EXPECT_FALSE(lookahead.prepared.has_value());
    EXPECT_FALSE(lookahead.next.has_value());
}

// A file whose reading fails in the middle (a disk error, a network file system gone) is a
// file the sender could not read, whichever way its bytes were going to the socket.
TEST_F(SendClientTest, AFileThatFailsToReadMidBodyIsAReadErrorNotANetworkOne)
{
    const qint64 size = 8 * 1024 * 1024;
    const std::optional<QString> path = mountFileSystemFile(size, 2 * 1024 * 1024);
    if (!path)
        GTEST_SKIP() << fuseMissing;

    const QString result = upload(*path, metaOf(size));
    EXPECT_TRUE(result.startsWith(u"Не удалось прочитать файл: "_s)) << result.toStdString();
    EXPECT_FALSE(peer.uploadBodyEnded);
}

} // namespace
