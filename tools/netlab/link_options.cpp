/*
 * Turns the command line into a LinkOptions, or into a message saying what is wrong with it.
 * Parsing is one pass that sorts arguments into two device ends and option/value pairs, followed
 * by checks that need the whole line. The shape is completed last, because the default queue size
 * is worked out from the delay and the rate. The first problem found ends the parse, so a caller
 * gets one message and no partly filled options.
 */
#include "netlab/link_options.h"

#include <charconv>
#include <cmath>

namespace quorvel::lab {

namespace {

// The whole text must be a number: "1ms" stops the conversion at the m and is refused, as is empty
// text. The finiteness test is needed because from_chars also accepts "inf" and "nan".
std::optional<double> number(const std::string &text)
{
    double value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<LinkEnd> linkEnd(const std::string &text)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size())
        return std::nullopt;
    LinkEnd end{text.substr(0, slash), text.substr(slash + 1)};
    // IFNAMSIZ holds 15 characters and the terminating zero.
    if (end.tap.size() > 15 || end.netns.find('/') != std::string::npos)
        return std::nullopt;
    return end;
}

// At least 1 MiB, and four times what the link holds in flight: about what a home router or
// switch buffers, so a sender that fills it sees queueing before it sees loss.
std::uint64_t defaultQueueBytes(const LinkShape &shape)
{
    // Out and back, so twice the one-way delay. At 20 ms and 1000 Mbit/s that is 125,000,000
    // bytes/s x 0.04 s = 5 MB, which makes a queue of 20 MB.
    const double roundTripSeconds = 2 * std::chrono::duration<double>(shape.oneWayDelay).count();
    const auto bdp = static_cast<std::uint64_t>(static_cast<double>(shape.bitsPerSecond) / 8 * roundTripSeconds);
    return std::max<std::uint64_t>(1 << 20, 4 * bdp);
}

} // namespace

bool LinkOptions::segmentOffload() const
{
    // An explicit "on" wins even when loss is set; only the automatic choice looks at the loss.
    return offload == Offload::on || (offload == Offload::automatic && shape.lossFraction == 0);
}

std::string linkUsage()
{
    // The queue default quoted here is computed in defaultQueueBytes, so the two must change
    // together.
    return "Usage: netlab-link --delay-ms MS --rate-mbit MBIT [--loss-percent P] [--queue-kib KIB]\n"
           "                   [--offload auto|on|off] [--spin-us US] [--seed N] NETNS/TAP NETNS/TAP\n"
           "\n"
           "Makes a TAP device in each of the two network namespaces and moves Ethernet frames\n"
           "between them, each way with a one-way delay of MS milliseconds (a fraction: 0.25),\n"
           "a rate of MBIT Mbit/s on the wire, a drop-tail queue of KIB KiB (4 x the bandwidth-\n"
           "delay product, at least 1 MiB, by default) and a random loss of P % of the frames.\n"
           "Prints \"ready\" once both devices exist; runs until SIGINT or SIGTERM, then prints\n"
           "what it moved and dropped each way on standard error (on SIGUSR1 too, and goes on).\n";
}

std::variant<LinkOptions, std::string> parseLinkOptions(const std::vector<std::string> &arguments)
{
    LinkOptions options;
    // Kept optional so that an option left out differs from one given as 0: a delay of 0 is
    // accepted.
    std::optional<double> delayMs, rateMbit, queueKib;
    std::vector<LinkEnd> ends;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument.rfind("--", 0) != 0) {
            const std::optional<LinkEnd> end = linkEnd(argument);
            if (!end)
                return "not NETNS/TAP (a TAP name has at most 15 characters): " + argument;
            ends.push_back(*end);
            continue;
        }
        if (i + 1 == arguments.size())
            return argument + " needs a value";
        // Stepping i here consumes the value, so it is not taken for a device end on the next
        // round.
        const std::string &text = arguments[++i];
        // Handled before the numeric options because its value is a word.
        if (argument == "--offload") {
            if (text == "auto")
                options.offload = Offload::automatic;
            else if (text == "on")
                options.offload = Offload::on;
            else if (text == "off")
                options.offload = Offload::off;
            else
                return "--offload takes auto, on or off, not " + text;
            continue;
        }
        const std::optional<double> value = number(text);
        if (!value || *value < 0)
            return argument + " needs a number of 0 or more, not " + text;
        if (argument == "--delay-ms")
            delayMs = value;
        else if (argument == "--rate-mbit")
            rateMbit = value;
        else if (argument == "--loss-percent") {
            if (*value >= 100)
                return "--loss-percent must be under 100";
            options.shape.lossFraction = *value / 100;
        } else if (argument == "--queue-kib")
            queueKib = value;
        else if (argument == "--spin-us")
            options.spin = std::chrono::nanoseconds(std::llround(*value * 1000));
        else if (argument == "--seed")
            options.seed = static_cast<std::uint64_t>(*value);
        else
            return "unknown option " + argument;
    }
    if (!delayMs || !rateMbit)
        return "--delay-ms and --rate-mbit are needed";
    if (*rateMbit <= 0)
        return "--rate-mbit must be above 0";
    // Must come before ends[0] and ends[1] are read below.
    if (ends.size() != 2)
        return "two ends are needed, NETNS/TAP each";
    // The same TAP name in two namespaces is fine, as in qlk1/tap0 and qlk2/tap0.
    if (ends[0].netns == ends[1].netns && ends[0].tap == ends[1].tap)
        return "the two ends are the same device";
    // Milliseconds to nanoseconds: 0.25 becomes 250,000. Rounding keeps a product just under a
    // whole number from losing a nanosecond.
    options.shape.oneWayDelay = std::chrono::nanoseconds(std::llround(*delayMs * 1e6));
    options.shape.bitsPerSecond = static_cast<std::uint64_t>(std::llround(*rateMbit * 1e6));
    options.shape.queueBytes = queueKib ? static_cast<std::uint64_t>(*queueKib * 1024) : defaultQueueBytes(options.shape);
    // Only a given size can fail here, since the default is at least 1 MiB: 1 KiB is refused, 2
    // KiB just passes.
    if (options.shape.queueBytes < 2048)
        return "--queue-kib must hold at least one full frame (2 KiB)";
    options.ends[0] = ends[0];
    options.ends[1] = ends[1];
    return options;
}

} // namespace quorvel::lab
