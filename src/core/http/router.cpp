/*
 * Scans the routes in the order they were added and awaits the first match, turning a missing
 * route into a 404 and an exception into the error guard's answer.
 */
#include "core/http/router.h"

namespace quorvel::http {

void Router::add(QByteArray method, QByteArray path, HttpHandler handler)
{
    m_routes.append({std::move(method), std::move(path), std::move(handler)});
}

const HttpHandler *Router::find(const QByteArray &method, const QByteArray &path) const
{
    // Of two routes with the same method and path, the one added first wins.
    for (const Route &route : m_routes) {
        if (route.method == method && route.path == path)
            return &route.handler;
    }
    return nullptr;
}

QCoro::Task<HttpResponse> Router::dispatch(HttpExchange &exchange) const
{
    const HttpRequest &request = exchange.request();
    const HttpHandler *handler = find(request.method == "HEAD" ? QByteArray("GET") : request.method, request.path);
    if (!handler)
        co_return HttpResponse::text(404, "Not Found");
    // Copied: the router may be replaced while the handler waits.
    const HttpHandler run = *handler;
    const ErrorGuard guard = m_guard;
    try {
        // The call and the wait are both inside the try, so a throw at either point reaches the
        // guard.
        QCoro::Task<HttpResponse> handled = run(exchange);
        co_return co_await handled;
    } catch (...) {
        co_return guard(std::current_exception());
    }
}

} // namespace quorvel::http
