#pragma once

#include <QAbstractSocket>
#include <QByteArray>

namespace quorvel::http {

// Socket calls Qt has no equivalent for.

// Ends our direction of a TCP connection (a FIN) while the peer's data can still be read.
void shutdownSending(QAbstractSocket &socket);

// Writes bytes to a connected socket now, in order after anything already queued. While Qt's
// own buffer is empty they go straight to the system: a small request or answer then costs one
// call, where Qt's buffered write switches its write notifier on and off again, waking the event
// loop each time. What the system does not take at once queues in Qt's buffer as before, and
// any failure is left to Qt's own write to meet and report.
void writeThrough(QAbstractSocket &socket, const QByteArray &bytes);

} // namespace quorvel::http
