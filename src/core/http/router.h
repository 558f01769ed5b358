#pragma once

#include "core/http/http_connection.h"

#include <QByteArray>
#include <QList>

#include <exception>
#include <functional>

namespace quorvel::http {

// Maps method and path to a handler. HEAD is answered like GET, without the body; anything
// unknown gets a short plain-text 404. A handler that throws is answered by the error guard.
class Router
{
public:
    using ErrorGuard = std::function<HttpResponse(std::exception_ptr)>;

    explicit Router(ErrorGuard guard) : m_guard(std::move(guard)) {}

    void add(QByteArray method, QByteArray path, HttpHandler handler);
    QCoro::Task<HttpResponse> dispatch(HttpExchange &exchange) const;

private:
    struct Route
    {
        QByteArray method;
        QByteArray path;
        HttpHandler handler;
    };

    const HttpHandler *find(const QByteArray &method, const QByteArray &path) const;

    ErrorGuard m_guard;
    QList<Route> m_routes;
};

} // namespace quorvel::http
