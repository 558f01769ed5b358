#pragma once

#include "core/discovery/device_discovery.h"
#include "core/discovery/discovery_service.h"
#include "core/transfer/transfer_service.h"

#include <functional>
#include <memory>

namespace quorvel {

// Where the controller's services come from, made when its init needs them: by default the
// real ones, which bind the receive port and listen to the network. A test gives a discovery
// of its own that hears whatever the test tells it, so that the rest runs on loopback alone.
struct AppServices
{
    using MakeTransferService = std::function<std::unique_ptr<TransferService>(
        const QString &deviceName, const QString &selfId, const TransferServiceOptions &options)>;
    // httpPort: the port the receive server actually bound, which beacons announce.
    using MakeDiscovery = std::function<std::unique_ptr<DeviceDiscovery>(
        const QString &selfId, const QString &deviceName, int httpPort, const DiscoveryTimings &timings)>;

    MakeTransferService makeTransferService = makeRealTransferService;
    MakeDiscovery makeDiscovery = makeRealDiscovery;

    static std::unique_ptr<TransferService> makeRealTransferService(const QString &deviceName, const QString &selfId,
                                                                    const TransferServiceOptions &options);
    static std::unique_ptr<DeviceDiscovery> makeRealDiscovery(const QString &selfId, const QString &deviceName,
                                                              int httpPort, const DiscoveryTimings &timings);
};

} // namespace quorvel
