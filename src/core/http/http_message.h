#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>

#include <optional>
#include <utility>

namespace quorvel::http {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

// The first value of a header, matched without regard to case, or an empty array.
QByteArray headerValue(const HeaderList &headers, QByteArrayView name);

struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as sent: path and query
    QByteArray path;
    QByteArray query;
    int version = 11;
    HeaderList headers;
    std::optional<quint64> contentLength; // absent for chunked bodies
    bool chunked = false;
    bool keepAlive = true;
    bool expectContinue = false;

    QByteArray header(QByteArrayView name) const { return headerValue(headers, name); }
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;

    static HttpResponse json(int status, QByteArray body);
    static HttpResponse text(int status, QByteArray body);
};

// "OK", "Not Found" and the others this program answers with.
QByteArray reasonPhrase(int status);

} // namespace quorvel::http
