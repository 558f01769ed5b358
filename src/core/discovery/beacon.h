#pragma once

#include "core/protocol/capabilities.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quorvel {

enum class BeaconType { announce, bye };

// The one UDP datagram by which a running copy says it exists or is going away.
struct Beacon
{
    static constexpr char multicastGroup[] = "239.255.60.60";
    static constexpr int multicastHops = 1;
    static constexpr char protocolVersion[] = "1";

    BeaconType type = BeaconType::announce;
    QString id;
    QString name;
    int port = 0; // the sender's receive server, not the discovery port
    QString os;
    QString version = QString::fromLatin1(protocolVersion);
    bool unicast = false; // the sender works without multicast and asks for direct answers
    protocol::Capabilities capabilities;

    // {"v":"1","t":"announce","id":…,"name":…,"port":…,"os":…} plus "u":true when unicast,
    // then the members of the capabilities.
    QByteArray encode() const;
    // Strictly validated; anything malformed gives nothing.
    static std::optional<Beacon> decode(QByteArrayView bytes);

    friend bool operator==(const Beacon &, const Beacon &) = default;
};

} // namespace quorvel
