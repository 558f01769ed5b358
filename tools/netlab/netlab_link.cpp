// netlab-link: two test hosts joined by an emulated link instead of a bridge. This kernel has
// no netem, so the delay, the rate and the loss are made here, in user space, between a TAP
// device in each host's namespace. tools/netlab/link.sh sets the hosts up around it.

#include "netlab/link_options.h"
#include "netlab/link_pump.h"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t countsRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

void requestCounts(int)
{
    countsRequested = 1;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace quorvel::lab;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string &argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::cout << linkUsage();
            return 0;
        }
    }
    const auto parsed = parseLinkOptions(arguments);
    if (const auto *error = std::get_if<std::string>(&parsed)) {
        std::cerr << "netlab-link: " << *error << "\n\n" << linkUsage();
        return 2;
    }
    const LinkOptions &options = std::get<LinkOptions>(parsed);

    // Blocked except inside the pump's waits, which a signal then interrupts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = requestCounts;
    sigaction(SIGUSR1, &action, nullptr);

    try {
        LinkPump pump(options);
        std::cout << "ready" << std::endl;
        pump.run(stopRequested, countsRequested);
        std::cerr << pump.summary();
    } catch (const TapError &error) {
        std::cerr << "netlab-link: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
