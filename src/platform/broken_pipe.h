#pragma once

// Plain C++ on purpose, like every file of the platform layer that has a Windows version.
namespace quorvel {

// A write to a connection whose peer has gone raises SIGPIPE where the system has that signal,
// and its default action ends the process: a receiver that quits in the middle of a file would
// take the sender down with it. Every write of ours already meets that case as an error
// (EPIPE), but sendfile has no flag to hold the signal back, and it can raise it for a later
// write inside a call that still returns the bytes it moved. So the process ignores the
// signal, once, before anything opens a socket. Nothing where the signal does not exist.
void ignoreBrokenPipeSignal();

} // namespace quorvel
