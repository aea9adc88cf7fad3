// Signals and the process-wide shutdown event. The resident has no window:
// its main thread waits on the shutdown event, which POST /shutdown, SIGINT
// and SIGTERM set. The event is sticky: once set it stays set, so a request
// that arrives before anyone waits is not lost.
#pragma once

namespace platform {

// SIGPIPE ignored (a peer that closes early must not kill the resident);
// SIGXFSZ ignored (a write beyond the file size limit fails as on a full
// disk); SIGINT and SIGTERM set the shutdown event instead of ending the process.
// Call once at start-up, before other threads exist.
void InstallShutdownSignals();

// SIGPIPE ignored alone: a write to a reader that went away fails (EPIPE)
// instead of ending the process, for a program whose work must not stop
// halfway when its output is no longer read.
void IgnoreBrokenPipes();

// Sets the shutdown event. Safe from any thread and from a signal handler.
void RequestShutdown();

// Whether the event is set.
bool ShutdownRequested();

// Blocks until the event is set; several threads may wait at once.
void WaitForShutdown();

// Waits at most timeoutMs; true when the event is set.
bool WaitForShutdownFor(int timeoutMs);

// Clears the event (tests, and a process that serves again after a shutdown).
void ClearShutdown();

}  // namespace platform
