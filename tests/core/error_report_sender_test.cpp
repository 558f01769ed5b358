/*
 * Sends reports to a local fake HTTPS service and checks both what goes over the wire and how the
 * answer, or the lack of one, becomes an outcome. A test sets the service's answer, runs the
 * sender's coroutine to its end with QCoro::waitFor, and then reads the requests the service
 * recorded and the lines the sender logged. The service and the log list belong to the fixture and
 * are new for each test.
 */
#include "core/http/http_connection.h"
#include "core/reporting/error_report_sender.h"

#include "support/qt_printers.h"
#include "support/fake_report_service.h"
#include "support/wait.h"

#include <QTcpServer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using http::HttpExchange;
using http::HttpResponse;

namespace {

ErrorReport report(const QString &id)
{
    ErrorReport result;
    result.id = id;
    result.severity = u"error"_s;
    result.errorType = u"server: x"_s;
    // A fixed time makes two calls give the same JSON, so request bodies can be compared byte for
    // byte.
    result.occurredAt = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return result;
}

QList<ErrorReport> reports(int count)
{
    QList<ErrorReport> list;
    for (int i = 0; i < count; ++i)
        list.append(report(QString::number(i)));
    return list;
}

class ReportSenderTest : public testing::Test
{
protected:
    // The report service speaks HTTPS with a certificate made by openssl; the test command
    // installs it on Linux, where its absence is a failure.
    void SetUp() override
    {
        // Both macros return from SetUp, and GoogleTest then does not run the test body.
        if (const std::optional<QString> reason = service.server.unavailableReason()) {
#if defined(_WIN32)
            GTEST_SKIP() << reason->toStdString();
#else
            FAIL() << reason->toStdString();
#endif
        }
    }

    void TearDown() override
    {
        // Held requests are let go, and the event loop runs on briefly so that they can end while
        // the service still exists.
        service.release();
        test::spin(20);
    }

    // The client configuration makes the sender accept the service's own certificate; without it
    // no request gets through, as the last test shows. The log callback writes into the fixture,
    // so the sender must not outlive it.
    ErrorReportSender makeSender(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return ErrorReportSender(ReportEndpoints::onHost(service.host()), timeout,
                                 [this](const QString &message) { logged.append(message); },
                                 service.server.clientConfiguration());
    }

    SendResult batch(ErrorReportSender &sender, int count)
    {
        // Waiting within the same expression keeps the temporary list alive until the coroutine
        // has finished.
        return QCoro::waitFor(sender.sendBatch(u"b1"_s, reports(count)));
    }

    test::FakeReportService service;
    QStringList logged;
};

TEST_F(ReportSenderTest, PostsTheBatchAsJsonWithOnlyItsOwnHeaders)
{
    ASSERT_TRUE(service.server.isListening());
    ErrorReportSender sender = makeSender();
    const SendResult result = batch(sender, 2);
    EXPECT_EQ(result.outcome, SendOutcome::accepted);
    EXPECT_EQ(result.acceptedCount, 2);
    ASSERT_EQ(service.requests.size(), 1);
    EXPECT_EQ(service.requests[0].path, "/send/report/errors");
    EXPECT_EQ(service.requests[0].header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(service.requests[0].header("user-agent"), "QuorvelSend/0.1.0");
    // The event JSON leaves out the report's id, so these two events read the same and only the
    // batch carries an identifier.
    EXPECT_EQ(service.bodies[0], R"({"batch_id":"b1","events":[)" + toJsonBytes(report(u"0"_s).toJson()) + ","
                                     + toJsonBytes(report(u"1"_s).toJson()) + "]}");

    // An urgent report has its own path, and its body is the bare event without the batch around
    // it.
    EXPECT_EQ(QCoro::waitFor(sender.sendUrgent(report(u"u"_s))), SendOutcome::accepted);
    EXPECT_EQ(service.requests[1].path, "/send/report/errors/urgent");
    EXPECT_EQ(service.bodies[1], toJsonBytes(report(u"u"_s).toJson()));
}

TEST_F(ReportSenderTest, TheAnswerDecidesTheOutcome)
{
    struct Case
    {
        HttpResponse answer;
        SendOutcome outcome;
        qint64 count;
        QString message;
    };
    // The batch holds ten reports. A numeric "accepted" is taken as the count; text in its place,
    // an empty body or plain text means all ten. 429 and 503 keep the reports for later, while
    // 400, 404 and also a redirect, which is not followed, reject them.
    const std::vector<Case> cases = {
        {HttpResponse::json(200, R"({"accepted":3})"), SendOutcome::accepted, 3, {}},
        {HttpResponse::json(200, R"({"accepted":"3"})"), SendOutcome::accepted, 10, {}},
        {HttpResponse::json(202, ""), SendOutcome::accepted, 10, {}},
        {HttpResponse::text(200, "thanks"), SendOutcome::accepted, 10, {}},
        {HttpResponse::json(429, {}), SendOutcome::retry, 0, u"Сервер отчётов ответил 429 — повтор позже"_s},
        {HttpResponse::json(503, {}), SendOutcome::retry, 0, u"Сервер отчётов ответил 503 — повтор позже"_s},
        {HttpResponse::json(400, {}), SendOutcome::rejected, 0, u"Сервер отклонил отчёт (400) — событие отброшено"_s},
        {HttpResponse::text(404, "no"), SendOutcome::rejected, 0, u"Сервер отклонил отчёт (404) — событие отброшено"_s},
        {{301, "text/plain", "moved"}, SendOutcome::rejected, 0, u"Сервер отклонил отчёт (301) — событие отброшено"_s},
    };
    ErrorReportSender sender = makeSender();
    for (const Case &c : cases) {
        service.answer = c.answer;
        // The cases share one log list, and a line from the case before would fail this one.
        logged.clear();
        const SendResult result = batch(sender, 10);
        EXPECT_EQ(result.outcome, c.outcome) << c.answer.status;
        EXPECT_EQ(result.acceptedCount, c.count) << c.answer.status;
        EXPECT_EQ(logged, c.message.isEmpty() ? QStringList() : QStringList{c.message}) << c.answer.status;
    }
}

TEST_F(ReportSenderTest, NothingToSendMakesNoRequest)
{
    ErrorReportSender sender = makeSender();
    const SendResult result = batch(sender, 0);
    EXPECT_EQ(result.outcome, SendOutcome::accepted);
    EXPECT_EQ(result.acceptedCount, 0);
    EXPECT_TRUE(service.requests.isEmpty());
}

TEST_F(ReportSenderTest, SilenceAndDeadPortsAreRetriedLaterWithoutALogLine)
{
    // The service takes the request but gives no answer, so only the sender's timeout ends the
    // wait; 300 ms keeps the test short.
    service.silent = true;
    ErrorReportSender slow = makeSender(std::chrono::milliseconds(300));
    EXPECT_EQ(batch(slow, 1).outcome, SendOutcome::retry);

    // Listening for a moment gets a free port number from the system; once closed, nothing answers
    // there.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = closed.serverPort();
    closed.close();
    ErrorReportSender dead(ReportEndpoints::onHost(u"127.0.0.1:%1"_s.arg(deadPort)), std::chrono::seconds(2), {},
                           service.server.clientConfiguration());
    EXPECT_EQ(QCoro::waitFor(dead.sendUrgent(report(u"u"_s))), SendOutcome::retry);
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(ReportSenderTest, AnUntrustedCertificateIsATransportFailure)
{
    // With no client configuration the certificate is unknown and the handshake fails. No HTTP
    // request is made, and the reports are worth another try, since the server never judged them.
    ErrorReportSender sender(ReportEndpoints::onHost(service.host()), std::chrono::seconds(2));
    EXPECT_EQ(batch(sender, 1).outcome, SendOutcome::retry);
    EXPECT_TRUE(service.requests.isEmpty());
}

} // namespace
