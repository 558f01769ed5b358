#include "netlab/frame_wire_size.h"

#include <algorithm>

namespace quorvel::lab {

namespace {

// gso_type of struct virtio_net_hdr. <linux/virtio_net.h> does not compile as C++ (a member
// there is named class), hence the values here.
constexpr std::uint8_t gsoNone = 0;
constexpr std::uint8_t gsoTcpV4 = 1;
constexpr std::uint8_t gsoUdp = 3;
constexpr std::uint8_t gsoTcpV6 = 4;
constexpr std::uint8_t gsoUdpL4 = 5;
constexpr std::uint8_t gsoEcnFlag = 0x80;

std::uint16_t little16(const std::uint8_t *bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint64_t onWire(std::uint64_t frameBytes)
{
    return std::max<std::uint64_t>(frameBytes, ethernetMinimumFrame) + ethernetFramingBytes;
}

// Ethernet, IP and transport headers of a super-frame: what every segment repeats. The
// header's own hdr_len is only a hint (Linux puts the length of the linear part there), so
// the transport header is read from the frame; csum_start points at it.
std::size_t headersOf(std::span<const std::uint8_t> frame, std::uint8_t gsoType, std::uint16_t transportStart,
                      std::uint16_t hint)
{
    const std::uint8_t kind = gsoType & ~gsoEcnFlag;
    if (kind == gsoTcpV4 || kind == gsoTcpV6) {
        if (static_cast<std::size_t>(transportStart) + 13 <= frame.size())
            return transportStart + 4u * (frame[transportStart + 12] >> 4);
    } else if (kind == gsoUdp || kind == gsoUdpL4) {
        return static_cast<std::size_t>(transportStart) + 8;
    }
    return hint;
}

} // namespace

WireSize wireSizeOf(std::span<const std::uint8_t> read)
{
    if (read.size() < vnetHeaderBytes)
        return {};
    const std::uint8_t *header = read.data();
    const std::span<const std::uint8_t> frame = read.subspan(vnetHeaderBytes);
    const std::uint8_t gsoType = header[1];
    const std::uint16_t hdrLen = little16(header + 2);
    const std::uint16_t gsoSize = little16(header + 4);
    const std::uint16_t csumStart = little16(header + 6);
    if ((gsoType & ~gsoEcnFlag) == gsoNone || gsoSize == 0)
        return {onWire(frame.size()), 1};

    const std::size_t headers = std::min(headersOf(frame, gsoType, csumStart, hdrLen), frame.size());
    const std::size_t payload = frame.size() - headers;
    const std::uint32_t segments = std::max<std::uint32_t>(1, static_cast<std::uint32_t>((payload + gsoSize - 1) / gsoSize));
    // Every segment but the last carries gsoSize bytes of payload.
    const std::uint64_t lastPayload = payload - std::uint64_t{gsoSize} * (segments - 1);
    return {(segments - 1) * onWire(headers + gsoSize) + onWire(headers + lastPayload), segments};
}

} // namespace quorvel::lab
