#pragma once

#include "core/reporting/redaction.h"
#include "core/util/json_text.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace quorvel {

// "warning", "error" or "critical"; anything else counts as "error".
namespace ReportSeverity {
QString normalize(const std::optional<QString> &text);
} // namespace ReportSeverity

struct ReportDevice
{
    QString deviceId;
    QString deviceName;
    QString platform;
    QString appVersion;
    QString osVersion;

    Json toJson() const;
    // Nothing when a member has a type other than string or null.
    static std::optional<ReportDevice> fromJson(const Json &object);

    friend bool operator==(const ReportDevice &, const ReportDevice &) = default;
};

// One event for the maker's report service. Its JSON is the wire format of the service and,
// wrapped with its id, one line of the queue file.
struct ErrorReport
{
    QString id; // within the queue only
    QString severity;
    QString errorType;
    QString errorMessage;
    QString logExcerpt;
    QDateTime occurredAt; // UTC
    ReportDevice device;
    std::optional<QList<std::pair<QString, QString>>> extra;

    static constexpr qsizetype maxErrorType = 200;
    static constexpr qsizetype maxErrorMessage = 2000;
    static constexpr qsizetype maxLogExcerpt = 20000;
    static constexpr qsizetype maxOsVersion = 128;

    Json toJson() const;
    // {"id":…,"event":{…}}, without the line feed.
    QByteArray toQueueLine() const;
    // Nothing for a line that is not a readable report; never throws.
    static std::optional<ErrorReport> fromQueueLine(QByteArrayView line);

    // 2025-03-14T06:30:12Z: UTC, whole seconds.
    static QString formatUtc(const QDateTime &moment);
    // The first max UTF-16 units of text.
    static QString clip(const QString &text, qsizetype max);
};

} // namespace quorvel
