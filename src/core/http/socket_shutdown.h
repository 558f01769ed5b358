#pragma once

#include <QAbstractSocket>

namespace quorvel::http {

// Ends our direction of a TCP connection (a FIN) while the peer's data can still be read.
// Qt has no call for it.
void shutdownSending(QAbstractSocket &socket);

} // namespace quorvel::http
