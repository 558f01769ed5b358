/*
 * Makes the real services behind the two default factories, passing the arguments on unchanged;
 * the discovery is returned as its DeviceDiscovery base, which is what lets another implementation
 * take its place.
 */
#include "state/app_services.h"

namespace quorvel {

std::unique_ptr<TransferService> AppServices::makeRealTransferService(const QString &deviceName, const QString &selfId,
                                                                      const TransferServiceOptions &options)
{
    return std::make_unique<TransferService>(deviceName, selfId, options);
}

std::unique_ptr<DeviceDiscovery> AppServices::makeRealDiscovery(const QString &selfId, const QString &deviceName,
                                                                int httpPort, const DiscoveryTimings &timings)
{
    return std::make_unique<DiscoveryService>(selfId, deviceName, httpPort, timings);
}

} // namespace quorvel
