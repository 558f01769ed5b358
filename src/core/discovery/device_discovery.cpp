#include "core/discovery/device_discovery.h"

namespace quorvel {

// Out of line, so that the class's metadata and virtual table live in one object file.
DeviceDiscovery::~DeviceDiscovery() = default;

} // namespace quorvel
