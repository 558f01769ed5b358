#pragma once

namespace quorvel {

// Hands memory the allocator keeps after frees back to the system. glibc keeps freed small
// blocks for reuse, so a burst of thousands of connections would otherwise leave the process
// as large as at its peak. Elsewhere it does nothing. Costs about a millisecond on a small heap:
// call it after bursts, not on every free.
void returnFreedMemory();

// Lets the allocator keep freed memory at the top of its heap, up to 16 MiB, and serve blocks
// under 4 MiB from the heap. By default glibc hands the top back after any large free: a
// transfer that takes and frees a buffer for each piece of a file then pays a system call and a
// flush of every processor's address cache per piece, which in a virtual machine cost a
// receiver more than the copying itself (a third of its time on a 1 GiB file). Call once at the
// start of the process; elsewhere it does nothing.
void keepFreedMemoryForReuse();

} // namespace quorvel
