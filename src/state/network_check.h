#pragma once

#include "core/discovery/address_probe.h"
#include "core/discovery/discovery_status.h"
#include "core/util/json_text.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel {

class AppController;

// Why peers may not see each other, gathered from the running services: the interfaces,
// what discovery bound and joined, who was heard and how, the remembered addresses and one
// address tried on request. Shown by the window's network check and `quorvel-send doctor`.
struct NetworkCheck
{
    struct Interface
    {
        QString name;
        QString address;
        int prefixLength = 0;
        QString netmask;
        bool joined = false; // the discovery socket joined the group on it
    };

    struct Hint
    {
        QString code; // stable, for scripts: "other_subnet", "port_taken", "discovery_offline", "beacons_blocked"
        QString text;
    };

    QList<Interface> interfaces;
    DiscoveryStatus discovery;
    std::optional<QString> discoveryProblem; // the warning shown while discovery is offline
    int receivePort = 0;
    int defaultReceivePort = 0;
    QList<addressprobe::ProbeResult> remembered;
    std::optional<addressprobe::ProbeResult> checked;
    QList<Hint> hints;

    // Peers' names come without invisible formatting characters, as the controller's devices.
    static NetworkCheck gather(const AppController &controller, std::optional<addressprobe::ProbeResult> checked);

    Json toJson() const;
    // The check as lines of plain text, in Russian, as the window shows it. A text from a peer
    // stays within its line, its control characters escaped.
    QStringList toLines() const;
};

} // namespace quorvel
