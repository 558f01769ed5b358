/*
 * Posts error reports as JSON over HTTPS and sorts each answer into accepted, rejected or retry.
 * Batches and urgent reports differ only in endpoint and body; both go through post(), which makes
 * one request and holds the rules for reading the status code. Nothing is repeated here: a retry
 * outcome is left to the caller.
 */
#include "core/reporting/error_report_sender.h"

#include "core/config/app_config.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

using namespace Qt::StringLiterals;

namespace quorvel {

ReportEndpoints ReportEndpoints::onHost(const QString &host)
{
    // The parts are joined as they are, so host must come without a scheme or a trailing slash.
    const QString base = u"https://"_s + host;
    return {QUrl(base + u"/send/report/errors"_s), QUrl(base + u"/send/report/errors/urgent"_s)};
}

std::optional<ReportEndpoints> ReportEndpoints::fromEnvironment()
{
    const std::optional<QString> host = AppConfig::reportHost();
    return host ? std::optional(onHost(*host)) : std::nullopt;
}

ErrorReportSender::ErrorReportSender(ReportEndpoints endpoints, std::chrono::milliseconds timeout,
                                     std::function<void(const QString &)> onLog, QSslConfiguration tls,
                                     QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_timeout(timeout)
    , m_onLog(std::move(onLog))
    , m_tls(std::move(tls))
{
}

// Gives nothing for a blank body, one that is not a JSON object, or one without the count;
// sendBatch then assumes the full batch.
std::optional<qint64> ErrorReportSender::readAccepted(QByteArrayView body)
{
    if (QByteArray(body.data(), body.size()).trimmed().isEmpty())
        return std::nullopt;
    const std::optional<Json> parsed = parseJson(body);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto accepted = parsed->find("accepted");
    return accepted == parsed->end() ? std::nullopt : integerOf(*accepted);
}

QCoro::Task<SendResult> ErrorReportSender::sendBatch(QString batchId, QList<ErrorReport> reports)
{
    // Nothing to send counts as success, without a request.
    if (reports.isEmpty())
        co_return SendResult{SendOutcome::accepted, 0};
    Json events = Json::array();
    for (const ErrorReport &report : std::as_const(reports))
        events.push_back(report.toJson());
    Json body;
    body["batch_id"] = toUtf8(batchId);
    body["events"] = std::move(events);

    QCoro::Task<HttpResult> posting = post(m_endpoints.batch, toJsonBytes(body));
    const HttpResult result = co_await posting;
    if (result.outcome != SendOutcome::accepted)
        co_return SendResult{result.outcome, 0};
    // A 2xx status alone settles acceptance; the body only refines the number.
    co_return SendResult{SendOutcome::accepted, readAccepted(result.body).value_or(reports.size())};
}

QCoro::Task<SendOutcome> ErrorReportSender::sendUrgent(ErrorReport report)
{
    QCoro::Task<HttpResult> posting = post(m_endpoints.urgent, toJsonBytes(report.toJson()));
    const HttpResult result = co_await posting;
    co_return result.outcome;
}

QCoro::Task<ErrorReportSender::HttpResult> ErrorReportSender::post(QUrl url, QByteArray body)
{
    // Copied before the wait, so the code after it uses no members of this object.
    const std::function<void(const QString &)> onLog = m_onLog;
    // A client of its own for every request, closed forcibly at the end.
    QNetworkAccessManager client;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("QuorvelSend/" QUORVEL_VERSION));
    request.setSslConfiguration(m_tls);
    // A redirect is an answer like any other 3xx: the report is not taken there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Each wait (connecting, the answer, its body) gives up after this long without progress.
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QPointer<QNetworkReply> reply = client.post(request, body);
    // The transfer timeout starts anew with progress, so a slowly trickling answer could outlast
    // it. This caps the whole exchange: a timeout of 10 s allows at most 30 s.
    QCoro::Task<bool> finishing = qCoro(reply.data()).waitForFinished(m_timeout * 3);
    co_await finishing;

    // Retry is the starting point, so a timeout or a connection that never yielded a status keeps
    // the report for later.
    HttpResult result{SendOutcome::retry, {}};
    const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    // A status can arrive before the body is complete, so an unfinished reply is not judged by it.
    // The pointer is checked because it turns null if the reply is deleted during the wait.
    if (reply && reply->isFinished() && status.isValid()) {
        const int code = status.toInt();
        // For example, 204 is accepted, 429 and 503 stay at retry, and 302 or 404 is rejected.
        if (code >= 200 && code <= 299) {
            // Bytes that are not UTF-8 simply fail the strict JSON reading of the count.
            result = {SendOutcome::accepted, reply->readAll()};
        } else if (code == 429 || code >= 500) {
            if (onLog)
                onLog(u"Сервер отчётов ответил %1 — повтор позже"_s.arg(code));
        } else {
            if (onLog)
                onLog(u"Сервер отклонил отчёт (%1) — событие отброшено"_s.arg(code));
            result.outcome = SendOutcome::rejected;
        }
    }
    // Ends a transfer that is still running after the wait gave up; an accepted body has already
    // been copied into result.
    if (reply)
        reply->abort();
    co_return result;
}

} // namespace quorvel
