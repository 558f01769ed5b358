#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What netlab-link emulates, as its command line gives it.
namespace quorvel::lab {

// One end of the link: a TAP device made inside a named network namespace (ip netns).
struct LinkEnd
{
    std::string netns;
    std::string tap;
};

enum class Offload { automatic, on, off };

// The same in both directions: a full-duplex link, as a switched Ethernet port is.
struct LinkShape
{
    std::chrono::nanoseconds oneWayDelay{0};
    std::uint64_t bitsPerSecond = 0;
    double lossFraction = 0; // of the frames on the wire, 0..1
    std::uint64_t queueBytes = 0; // frames waiting to be sent, in wire bytes
};

struct LinkOptions
{
    LinkShape shape;
    Offload offload = Offload::automatic;
    std::uint64_t seed = 1;
    // Busy-waits for a departure this close ahead instead of sleeping; 0 sleeps always.
    std::chrono::nanoseconds spin{0};
    LinkEnd ends[2];

    // Super-frames (TSO) unless loss is asked for: a lost super-frame would take tens of
    // segments at once, a burst no real link makes.
    bool segmentOffload() const;
};

// The usage text, for --help and for a wrong command line.
std::string linkUsage();

// The options, or what is wrong with the arguments (argv[0] excluded).
std::variant<LinkOptions, std::string> parseLinkOptions(const std::vector<std::string> &arguments);

} // namespace quorvel::lab
