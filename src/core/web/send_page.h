#pragma once

#include "core/http/http_message.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace quorvel::web {

// The page a browser sends files from, and its script and style, as the receive server
// serves them. Built into the program: nothing is fetched from anywhere.
QList<QByteArray> sendPagePaths();

// The answer to a GET of one of those paths from peer: the page when it is switched on and the
// peer is on one of this host's networks, 404 as for any unknown path when it is off, 403 for
// anyone further away.
http::HttpResponse sendPageAnswer(const QByteArray &path, const QHostAddress &peer, bool pageOn);

// Whether peer is this host or a host on one of the networks it is on.
bool isOnLocalNetwork(const QHostAddress &peer);

} // namespace quorvel::web
