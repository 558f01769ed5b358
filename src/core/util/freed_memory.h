#pragma once

namespace quorvel {

// Hands memory the allocator keeps after frees back to the system. glibc keeps freed small
// blocks for reuse, so a burst of thousands of connections would otherwise leave the process
// as large as at its peak. Elsewhere it does nothing. Costs about a millisecond on a small heap:
// call it after bursts, not on every free.
void returnFreedMemory();

} // namespace quorvel
