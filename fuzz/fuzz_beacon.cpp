// Any datagram: decoding never fails loudly, and what it accepts encodes back to an
// equivalent beacon.

#include "core/discovery/beacon.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<quorvel::Beacon> beacon = quorvel::Beacon::decode(bytes);
    if (!beacon)
        return 0;
    if (beacon->id.isEmpty() || beacon->name.isEmpty() || beacon->port < 1 || beacon->port > 65535)
        std::abort();
    const std::optional<quorvel::Beacon> again = quorvel::Beacon::decode(beacon->encode());
    if (!again || !(*again == *beacon))
        std::abort();
    return 0;
}
