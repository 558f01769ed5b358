/*
 * Derives a peer's HTTP base address, printable form and staleness from its stored fields.
 */
#include "core/models/device.h"

#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel {

QString RemoteDevice::baseUrl() const
{
    return u"http://"_s % address % u':' % QString::number(port);
}

bool RemoteDevice::isStale(Timestamp now) const
{
    // Strictly greater: a peer heard exactly ten seconds ago is not stale.
    return now - lastSeen > std::chrono::seconds(10);
}

QString RemoteDevice::toString() const
{
    return u"RemoteDevice("_s % name % u", "_s % address % u':' % QString::number(port) % u')';
}

} // namespace quorvel
