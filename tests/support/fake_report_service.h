#pragma once

#include "core/http/http_connection.h"
#include "core/util/one_shot.h"

#include "support/tls_server.h"

namespace quorvel::test {

// The maker's report service as tests need it: over HTTPS on 127.0.0.1, recording every
// request and answering from a script (or with `answer` once the script has run out).
struct FakeReportService
{
    http::HttpResponse answer = http::HttpResponse::json(200, {});
    QList<http::HttpResponse> script;
    bool silent = false;
    std::shared_ptr<OneShotResult> held = std::make_shared<OneShotResult>();
    QList<http::HttpRequest> requests;
    QList<QByteArray> bodies;
    TlsTestServer server{[this](http::HttpExchange &exchange) { return serve(exchange, this); }};

    // The address to give ReportEndpoints::onHost.
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server.port()); }
    // Lets a held answer go; call before the service goes away.
    void release() { held->complete(true); }

private:
    static QCoro::Task<http::HttpResponse> serve(http::HttpExchange &exchange, FakeReportService *service)
    {
        QCoro::Task<QByteArray> reading = exchange.readAll(16 * 1024 * 1024, std::chrono::seconds(30));
        const QByteArray body = co_await reading;
        service->requests.append(exchange.request());
        service->bodies.append(body);
        if (service->silent) {
            QCoro::Task<bool> waiting = waitFor(service->held, std::chrono::seconds(30));
            co_await waiting;
        }
        co_return service->script.isEmpty() ? service->answer : service->script.takeFirst();
    }
};

} // namespace quorvel::test
