/*
 * Converts error reports to the service's JSON and to queue lines, and reads queue lines back.
 * Writing wraps the event JSON with the queue id; reading undoes this and repairs what it can,
 * filling in a missing id, severity or time. A string member of the wrong type is not repaired:
 * the helpers throw Unreadable, which the reading methods turn into an empty result.
 */
#include "core/reporting/error_report.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// Thrown while reading a queue line when a member has the wrong type.
struct Unreadable
{
};

// A missing key and an explicit null both give nothing; any other non-string value throws
// Unreadable, so callers must be ready to catch it.
std::optional<QString> optionalString(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw Unreadable{};
    return fromUtf8(it->get_ref<const std::string &>());
}

QString stringOrEmpty(const Json &object, const char *key)
{
    return optionalString(object, key).value_or(QString());
}

// Tries the text as it is, then with spaces turned into T, and finally falls back to the current
// time, so an empty or unreadable time does not cost the report. A text without a zone is taken as
// local time before the conversion to UTC.
QDateTime parseMoment(const QString &text)
{
    QDateTime moment = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!moment.isValid())
        moment = QDateTime::fromString(QString(text).replace(u' ', u'T'), Qt::ISODateWithMs);
    return moment.isValid() ? moment.toUTC() : QDateTime::currentDateTimeUtc();
}

QString freshId()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return QString::number(std::chrono::duration_cast<std::chrono::microseconds>(now).count(), 16);
}

QString twoDigits(int value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString ReportSeverity::normalize(const std::optional<QString> &text)
{
    // " Critical " becomes "critical", while "info" or a missing value ends up as "error".
    const QString severity = text.value_or(QString()).trimmed().toLower();
    if (severity == u"warning"_s || severity == u"error"_s || severity == u"critical"_s)
        return severity;
    return u"error"_s;
}

Json ReportDevice::toJson() const
{
    Json object;
    object["device_id"] = toUtf8(deviceId);
    object["device_name"] = toUtf8(deviceName);
    object["platform"] = toUtf8(platform);
    object["app_version"] = toUtf8(appVersion);
    object["os_version"] = toUtf8(osVersion);
    return object;
}

std::optional<ReportDevice> ReportDevice::fromJson(const Json &object)
{
    try {
        return ReportDevice{stringOrEmpty(object, "device_id"), stringOrEmpty(object, "device_name"),
                            stringOrEmpty(object, "platform"), stringOrEmpty(object, "app_version"),
                            stringOrEmpty(object, "os_version")};
    } catch (const Unreadable &) {
        return std::nullopt;
    }
}

Json ErrorReport::toJson() const
{
    Json object;
    object["severity"] = toUtf8(severity);
    object["error_type"] = toUtf8(errorType);
    object["error_message"] = toUtf8(errorMessage);
    object["log_excerpt"] = toUtf8(logExcerpt);
    object["occurred_at"] = toUtf8(formatUtc(occurredAt));
    object["device"] = device.toJson();
    // An empty list is left out just like an absent one, so it comes back from the queue as no
    // extra at all.
    if (extra && !extra->isEmpty()) {
        Json entries = Json::object();
        // Entries are stored by key, so when a key repeats in the list the last value wins.
        for (const auto &[key, value] : *extra)
            entries[toUtf8(key)] = toUtf8(value);
        object["extra"] = std::move(entries);
    }
    return object;
}

QByteArray ErrorReport::toQueueLine() const
{
    Json line;
    line["id"] = toUtf8(id);
    line["event"] = toJson();
    return toJsonBytes(line);
}

std::optional<ErrorReport> ErrorReport::fromQueueLine(QByteArrayView line)
{
    const std::optional<Json> parsed = parseJson(line);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const auto event = parsed->find("event");
    if (event == parsed->end() || !event->is_object())
        return std::nullopt;
    try {
        ErrorReport report;
        const std::optional<QString> id = optionalString(*parsed, "id");
        // Reports are removed from the queue by id, so a missing or blank one is replaced. A
        // usable id is kept exactly as written, surrounding spaces included.
        report.id = id && !id->trimmed().isEmpty() ? *id : freshId();
        report.severity = ReportSeverity::normalize(optionalString(*event, "severity"));
        report.errorType = stringOrEmpty(*event, "error_type");
        report.errorMessage = stringOrEmpty(*event, "error_message");
        report.logExcerpt = stringOrEmpty(*event, "log_excerpt");
        report.occurredAt = parseMoment(stringOrEmpty(*event, "occurred_at"));
        // A device that is absent or not an object leaves the default empty one, but an object
        // with a wrongly typed member rejects the whole line.
        if (const auto device = event->find("device"); device != event->end() && device->is_object()) {
            const std::optional<ReportDevice> read = ReportDevice::fromJson(*device);
            if (!read)
                return std::nullopt;
            report.device = *read;
        }
        if (const auto extra = event->find("extra"); extra != event->end() && extra->is_object()) {
            report.extra.emplace();
            for (const auto &[key, value] : extra->items()) {
                // Values that are not strings are kept as their JSON text: 42 becomes "42" and
                // true becomes "true". They are strings from then on, also when the report is
                // written again.
                const QString text = value.is_string() ? fromUtf8(value.get_ref<const std::string &>())
                                                       : QString::fromUtf8(toJsonBytes(value));
                report.extra->append({fromUtf8(key), text});
            }
        }
        return report;
    } catch (const Unreadable &) {
        return std::nullopt;
    }
}

QString ErrorReport::formatUtc(const QDateTime &moment)
{
    const QDateTime utc = moment.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    // Milliseconds are cut, not rounded: 06:30:12.987 is written as 06:30:12Z, so a report read
    // back from the queue has lost them.
    return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day()) + u'T'
           + twoDigits(time.hour()) + u':' + twoDigits(time.minute()) + u':' + twoDigits(time.second()) + u'Z';
}

QString ErrorReport::clip(const QString &text, qsizetype max)
{
    return text.size() > max ? text.left(max) : text;
}

} // namespace quorvel
