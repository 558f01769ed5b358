/*
 * Looks up header values by a linear scan, builds JSON and plain-text answers, and gives the
 * phrase for a status number.
 */
#include "core/http/http_message.h"

namespace quorvel::http {

QByteArray headerValue(const HeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // isEmpty() holds both for a missing header and for one sent with an empty value.
    return {};
}

HttpResponse HttpResponse::json(int status, QByteArray body)
{
    // The values follow the field order of HttpResponse; contentType and body share a type, so
    // swapping those fields would still compile.
    return {status, "application/json; charset=utf-8", std::move(body)};
}

HttpResponse HttpResponse::text(int status, QByteArray body)
{
    return {status, "text/plain; charset=utf-8", std::move(body)};
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Content Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    // A status without a case, such as 503, becomes "Unknown".
    default:
        return "Unknown";
    }
}

} // namespace quorvel::http
