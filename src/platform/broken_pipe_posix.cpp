/*
 * Sets SIGPIPE to be ignored in the whole process, all threads included.
 */
#include "platform/broken_pipe.h"

#include <csignal>

namespace quorvel {

void ignoreBrokenPipeSignal()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace quorvel
