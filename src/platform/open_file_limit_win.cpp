#include "platform/open_file_limit.h"

namespace quorvel {

// Sockets on Windows are handles without a per-process limit of this kind, and the C
// runtime's limit of open files does not apply to the way Qt opens them.
void raiseOpenFileLimit() {}

} // namespace quorvel
