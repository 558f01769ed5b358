#pragma once

#include "core/reporting/error_report.h"

#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

// The two addresses of the maker's report service, on one HTTPS host.
struct ReportEndpoints
{
    QUrl batch;
    QUrl urgent;

    // https://host/send/report/errors and …/urgent; host may carry a port.
    static ReportEndpoints onHost(const QString &host);
    // From QUORVEL_REPORT_HOST; nothing when it is unset or blank.
    static std::optional<ReportEndpoints> fromEnvironment();
};

enum class SendOutcome { accepted, retry, rejected };

struct SendResult
{
    SendOutcome outcome = SendOutcome::retry;
    qint64 acceptedCount = 0;
};

// Posts reports to the report service and turns every answer into accepted, retry later, or
// rejected for good. Never throws.
class ErrorReportSender : public QObject
{
    Q_OBJECT

public:
    ErrorReportSender(ReportEndpoints endpoints, std::chrono::milliseconds timeout,
                      std::function<void(const QString &)> onLog = {},
                      QSslConfiguration tls = QSslConfiguration::defaultConfiguration(), QObject *parent = nullptr);

    QCoro::Task<SendResult> sendBatch(QString batchId, QList<ErrorReport> reports);
    QCoro::Task<SendOutcome> sendUrgent(ErrorReport report);

    // The integer "accepted" member of an answer object, if there is one.
    static std::optional<qint64> readAccepted(QByteArrayView body);

private:
    struct HttpResult
    {
        SendOutcome outcome;
        QByteArray body;
    };
    QCoro::Task<HttpResult> post(QUrl url, QByteArray body);

    ReportEndpoints m_endpoints;
    std::chrono::milliseconds m_timeout;
    std::function<void(const QString &)> m_onLog;
    QSslConfiguration m_tls;
};

} // namespace quorvel
