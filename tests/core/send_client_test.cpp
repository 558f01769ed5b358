#include "core/http/http_server.h"
#include "core/http/router.h"
#include "core/transfer/receive_server.h"
#include "core/transfer/send_client.h"
#include "core/transfer/transfer_protocol.h"

#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QTcpServer>
#include <QTcpSocket>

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
    std::unique_ptr<http::HttpServer> server;

    quint16 start();
};

QCoro::Task<HttpResponse> handleApproval(HttpExchange &exchange, FakePeer *peer)
{
    QCoro::Task<QByteArray> reading = exchange.readAll(1024 * 1024, std::chrono::seconds(30));
    co_await reading;
    if (!peer->answerApproval) {
        QCoro::Task<bool> waiting = waitFor(peer->approvalHeld, std::chrono::seconds(30));
        co_await waiting;
    }
    co_return peer->approval;
}

QCoro::Task<HttpResponse> handleUpload(HttpExchange &exchange, FakePeer *peer)
{
    while (true) {
        QCoro::Task<std::optional<QByteArray>> next = exchange.readChunk();
        const std::optional<QByteArray> chunk = co_await next;
        if (!chunk)
            break;
        peer->uploadBytes += chunk->size();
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

class SendClientTest : public testing::Test
{
protected:
    void SetUp() override { device = RemoteDevice{u"peer"_s, u"Пир"_s, u"127.0.0.1"_s, peer.start(), u"linux"_s, {}}; }

    // Lets a held answer go and the connections wind down before the next test.
    void TearDown() override
    {
        peer.approvalHeld->complete(true);
        test::spin(20);
    }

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
        return outcome(client.uploadFile(token, path, meta, std::move(progress), u"s1"_s, device));
    }

    FakePeer peer;
    RemoteDevice device;
    SendClient client{u"Отправитель"_s, u"me"_s, SendClientTimings{.approvalTimeout = std::chrono::milliseconds(300)}};
    std::shared_ptr<CancellationToken> token = std::make_shared<CancellationToken>();

private:
    QTemporaryDir m_dir;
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
    const QString result = outcome(impatient.uploadFile(token, fileOf(size), metaOf(size), [](qint64) {}, u"s1"_s, device));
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

} // namespace
