#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How much a frame read from a TAP device with a virtio-net header takes on an Ethernet wire.
// With segment offload one read may be a super-frame of up to 64 KiB that a NIC would cut
// into MSS-sized segments; the rate limit has to charge for every one of those segments,
// with its own copy of the headers and the wire's framing, or a super-frame would pass for
// one long frame and the link would run faster than its rate.
namespace quorvel::lab {

// The virtio-net header TUNSETVNETHDRSZ leaves at its default (struct virtio_net_hdr).
inline constexpr std::size_t vnetHeaderBytes = 10;

// Preamble and start delimiter (8), frame check sequence (4), inter-frame gap (12).
inline constexpr std::size_t ethernetFramingBytes = 24;
// The shortest frame, without its check sequence; shorter ones are padded.
inline constexpr std::size_t ethernetMinimumFrame = 60;

struct WireSize
{
    std::uint64_t bytes = 0;
    std::uint32_t segments = 0;
};

// `read` is what one read() returned: the virtio-net header, then the Ethernet frame.
// Nothing for a read too short to hold the header.
WireSize wireSizeOf(std::span<const std::uint8_t> read);

} // namespace quorvel::lab
