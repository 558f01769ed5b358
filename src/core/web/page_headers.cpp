/*
 * Supplies the fixed security header lines and joins them to a page's content type.
 */
#include "core/web/page_headers.h"

namespace quorvel::web {

QByteArray pageSecurityHeaders()
{
    // The last line has no line break of its own: callers add the separator, and a second one
    // would end the header block early.
    return "Content-Security-Policy: default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'; "
           "form-action 'self'; frame-ancestors 'none'\r\n"
           "X-Frame-Options: DENY\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "Referrer-Policy: no-referrer\r\n"
           "Cache-Control: no-store";
}

http::HttpResponse pageResponse(int status, QByteArray contentType, QByteArray body, const QByteArray &extraHeaderLines)
{
    QByteArray type = std::move(contentType) + "\r\n" + pageSecurityHeaders();
    if (!extraHeaderLines.isEmpty())
        type += "\r\n" + extraHeaderLines;
    return {status, std::move(type), std::move(body)};
}

} // namespace quorvel::web
