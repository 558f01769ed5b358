/*
 * Classifies an arrived beacon by its destination address and gives each path its text name.
 */
#include "core/discovery/discovery_status.h"

using namespace Qt::StringLiterals;

namespace quorvel {

QString heardPathName(HeardPath path)
{
    switch (path) {
    case HeardPath::group:
        return u"group"_s;
    case HeardPath::broadcast:
        return u"broadcast"_s;
    case HeardPath::direct:
        return u"direct"_s;
    case HeardPath::sweep:
        return u"sweep"_s;
    }
    return {};
}

HeardPath heardPathOf(const QHostAddress &destination, const QHostAddress &group)
{
    if (destination == group || destination.isMulticast())
        return HeardPath::group;
    // isBroadcast() is true only for the limited broadcast address, so a /24's own one is
    // recognised by its text ending in .255.
    if (destination.isBroadcast() || destination.toString().endsWith(u".255"_s))
        return HeardPath::broadcast;
    return HeardPath::direct;
}

} // namespace quorvel
