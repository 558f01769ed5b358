#include "platform/broken_pipe.h"

namespace quorvel {

// Windows has no SIGPIPE: a send to a closed connection fails with WSAECONNRESET and nothing else.
void ignoreBrokenPipeSignal() {}

} // namespace quorvel
