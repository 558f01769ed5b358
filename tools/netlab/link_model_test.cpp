// The arithmetic of netlab-link: its command line, what a frame costs on the wire, and how
// one direction of the link queues, paces, delays and loses frames. The link itself (TAP
// devices in namespaces) is checked by bench/link.sh check with ping and iperf3.

#include "netlab/frame_wire_size.h"
#include "netlab/link_direction.h"
#include "netlab/link_options.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace quorvel::lab;

namespace {

LinkShape shape(std::chrono::nanoseconds delay, std::uint64_t bitsPerSecond, std::uint64_t queueBytes,
                double loss = 0)
{
    return {delay, bitsPerSecond, loss, queueBytes};
}

const LinkClock::time_point start = LinkClock::time_point{} + 1h;

} // namespace

TEST(LinkDirection, FramesLeaveAtTheRateAndArriveAfterTheDelay)
{
    // A full Ethernet frame takes 1538 bytes on the wire: 12 304 ns at 1 Gbit/s.
    LinkDirection direction(shape(250us, 1'000'000'000, 1 << 20), 1);
    EXPECT_EQ(direction.admit(start, 1538), start + 12304ns + 250us);
    // Handed over together, the next frames wait for the wire one after another.
    EXPECT_EQ(direction.admit(start, 1538), start + 2 * 12304ns + 250us);
    EXPECT_EQ(direction.admit(start, 1538), start + 3 * 12304ns + 250us);
    EXPECT_EQ(direction.queuedBytes(start), 3 * 1538u);
    // Once the wire has been idle, a frame leaves at once again.
    const auto later = start + 1ms;
    EXPECT_EQ(direction.queuedBytes(later), 0u);
    EXPECT_EQ(direction.admit(later, 1538), later + 12304ns + 250us);
}

TEST(LinkDirection, FullQueueDropsTheTailUntilItDrains)
{
    const std::uint64_t queue = 100 * 1024;
    LinkDirection direction(shape(1ms, 100'000'000, queue), 1);
    int admitted = 0;
    for (int i = 0; i < 200; ++i)
        admitted += direction.admit(start, 1538).has_value();
    EXPECT_EQ(admitted, static_cast<int>(queue / 1538));
    EXPECT_EQ(direction.counts().queueDrops, 200u - queue / 1538);
    EXPECT_LE(direction.counts().mostQueuedBytes, queue);
    EXPECT_EQ(direction.counts().wireBytes, admitted * 1538u);

    // After the time three frames take to send, room for three more, and not a fourth.
    const auto later = start + 3 * 123040ns;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(direction.admit(later, 1538)) << i;
    EXPECT_FALSE(direction.admit(later, 1538));
}

TEST(LinkDirection, IdleLinkTakesASuperFrameLargerThanItsQueue)
{
    LinkDirection direction(shape(0ns, 1'000'000'000, 4096), 1);
    EXPECT_TRUE(direction.admit(start, 69210, 45));
    EXPECT_FALSE(direction.admit(start, 1538));
}

TEST(LinkDirection, LosesTheAskedShareAndASuperFrameWithAnyOfItsSegments)
{
    struct Case
    {
        double loss;
        std::uint32_t segments;
        double expected;
    };
    // 1 - (1 - p)^n for a super-frame of n segments.
    const std::vector<Case> cases = {{0.001, 1, 0.001}, {0.1, 1, 0.1}, {0.01, 45, 0.3638}};
    for (const Case &c : cases) {
        LinkDirection direction(shape(0ns, 1'000'000'000, 1 << 20, c.loss), 7);
        const int frames = 200'000;
        int arrived = 0;
        for (int i = 0; i < frames; ++i)
            arrived += direction.admit(start + i * 1ms, 1538, c.segments).has_value();
        const double lost = 1 - static_cast<double>(arrived) / frames;
        EXPECT_NEAR(lost, c.expected, c.expected * 0.15) << c.loss << " x " << c.segments;
        EXPECT_EQ(direction.counts().lost, static_cast<std::uint64_t>(frames - arrived));
    }
}

TEST(LinkDirection, LostFramesStillTakeTheirTimeOnTheWire)
{
    // Loss must not make the link faster than its rate: the frames that do arrive keep the
    // spacing of all the frames sent.
    LinkDirection direction(shape(0ns, 1'000'000'000, 1 << 30, 0.5), 3);
    std::optional<LinkClock::time_point> last;
    int index = 0, lastIndex = 0;
    for (; index < 1000; ++index) {
        if (const auto arrival = direction.admit(start, 1538)) {
            last = arrival;
            lastIndex = index;
        }
    }
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, start + (lastIndex + 1) * 12304ns);
}

namespace {

// A read from a TAP device with a virtio-net header: IPv4 TCP with a 32-byte TCP header.
std::vector<std::uint8_t> tcpRead(std::size_t payload, std::uint16_t gsoSize, std::uint16_t hdrLenHint = 66)
{
    const std::size_t headers = 14 + 20 + 32;
    std::vector<std::uint8_t> read(vnetHeaderBytes + headers + payload, 0);
    if (gsoSize > 0) {
        read[1] = 1; // TCP over IPv4
        read[2] = static_cast<std::uint8_t>(hdrLenHint);
        read[3] = static_cast<std::uint8_t>(hdrLenHint >> 8);
        read[4] = static_cast<std::uint8_t>(gsoSize);
        read[5] = static_cast<std::uint8_t>(gsoSize >> 8);
        read[6] = 34; // the TCP header starts after Ethernet and IP
    }
    read[vnetHeaderBytes + 34 + 12] = 8 << 4; // data offset: 8 words
    return read;
}

} // namespace

TEST(FrameWireSize, CountsEverySegmentWithItsHeadersAndFraming)
{
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> read;
        WireSize expected;
    };
    const std::vector<Case> cases = {
        {"a full frame", tcpRead(1448, 0), {1538, 1}},
        {"an ARP request, padded to the shortest frame", std::vector<std::uint8_t>(vnetHeaderBytes + 42), {84, 1}},
        {"a super-frame of 45 full segments", tcpRead(45 * 1448, 1448), {45 * 1538, 45}},
        {"a short last segment", tcpRead(2 * 1448 + 100, 1448), {2 * 1538 + 66 + 100 + 24, 3}},
        // Linux gives the length of the linear part as hdr_len; the TCP header says better.
        {"a misleading header length", tcpRead(4 * 1448, 1448, 1000), {4 * 1538, 4}},
        {"a read shorter than the virtio-net header", std::vector<std::uint8_t>(4), {0, 0}},
    };
    for (const Case &c : cases) {
        const WireSize size = wireSizeOf(c.read);
        EXPECT_EQ(size.bytes, c.expected.bytes) << c.what;
        EXPECT_EQ(size.segments, c.expected.segments) << c.what;
    }
}

namespace {

std::variant<LinkOptions, std::string> parse(std::vector<std::string> arguments)
{
    return parseLinkOptions(arguments);
}

} // namespace

TEST(LinkOptions, ReadsTheShapeAndSizesTheQueue)
{
    const auto wired = parse({"--delay-ms", "0.25", "--rate-mbit", "1000", "qlk1/tap0", "qlk2/tap0"});
    ASSERT_TRUE(std::holds_alternative<LinkOptions>(wired)) << std::get<std::string>(wired);
    const LinkOptions &options = std::get<LinkOptions>(wired);
    EXPECT_EQ(options.shape.oneWayDelay, 250us);
    EXPECT_EQ(options.shape.bitsPerSecond, 1'000'000'000u);
    EXPECT_EQ(options.shape.queueBytes, 1u << 20); // the floor: 4 x 62.5 KB is less
    EXPECT_TRUE(options.segmentOffload());
    EXPECT_EQ(options.ends[1].netns, "qlk2");
    EXPECT_EQ(options.ends[1].tap, "tap0");

    // A long fat link gets four bandwidth-delay products: 4 x 10 Gbit/s x 20 ms = 100 MB.
    const auto fat = parse({"--delay-ms", "10", "--rate-mbit", "10000", "--loss-percent", "0.1", "a/t", "b/t"});
    ASSERT_TRUE(std::holds_alternative<LinkOptions>(fat));
    EXPECT_EQ(std::get<LinkOptions>(fat).shape.queueBytes, 100'000'000u);
    EXPECT_DOUBLE_EQ(std::get<LinkOptions>(fat).shape.lossFraction, 0.001);
    // Loss is made per frame only when the kernel hands over single frames.
    EXPECT_FALSE(std::get<LinkOptions>(fat).segmentOffload());

    const auto sized = parse({"--delay-ms", "1", "--rate-mbit", "50", "--queue-kib", "64", "--offload", "off", "a/t", "b/t"});
    ASSERT_TRUE(std::holds_alternative<LinkOptions>(sized));
    EXPECT_EQ(std::get<LinkOptions>(sized).shape.queueBytes, 64u * 1024);
    EXPECT_FALSE(std::get<LinkOptions>(sized).segmentOffload());
}

TEST(LinkOptions, RejectsWhatItCannotEmulate)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"--rate-mbit", "10", "a/t", "b/t"},
        {"--delay-ms", "1", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "0", "a/t", "b/t"},
        {"--delay-ms", "-1", "--rate-mbit", "10", "a/t", "b/t"},
        {"--delay-ms", "1ms", "--rate-mbit", "10", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "--loss-percent", "100", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "--queue-kib", "1", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "--offload", "maybe", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "--colour", "red", "a/t", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a/t", "b/t", "c/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a/t", "a/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a/", "b/t"},
        {"--delay-ms", "1", "--rate-mbit", "10", "a/a-name-of-16-chars", "b/t"},
        {"--delay-ms", "1", "--rate-mbit"},
    };
    for (const auto &arguments : wrong) {
        std::string line;
        for (const std::string &argument : arguments)
            line += argument + " ";
        EXPECT_TRUE(std::holds_alternative<std::string>(parse(arguments))) << line;
    }
}
