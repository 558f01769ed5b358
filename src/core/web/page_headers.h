#pragma once

#include "core/http/http_message.h"

#include <QByteArray>

namespace quorvel::web {

// The headers every answer of the browser pages carries: only the page's own scripts, styles
// and images may run or load, no other site may frame it, and no browser may guess another
// type than the one given.
QByteArray pageSecurityHeaders();

// An answer of the browser pages: the content type, the headers above and the body.
//
// HttpResponse carries a content type and no other header, and writes it as it is given, so
// the further header lines travel after the content type's own line. Each line is ours, fixed
// here; nothing from a request ever goes into one.
http::HttpResponse pageResponse(int status, QByteArray contentType, QByteArray body,
                                const QByteArray &extraHeaderLines = {});

} // namespace quorvel::web
