// How a process that serves one client over its standard input and output
// (`mw mcp`) learns that the client has gone: a signal that would end it
// (SIGINT, SIGTERM, SIGHUP), or a standard output that nobody reads any
// more. The process then ends what its client's requests started before
// it goes, instead of leaving it running for nobody.
#pragma once

namespace platform {

// SIGINT, SIGTERM and SIGHUP are noted instead of ending the process (the
// first one is kept); SIGPIPE is ignored. Call once before other threads
// exist.
void InstallSessionEndSignals();

// Waits at most timeoutMs for one of those signals: the signal's number
// once one came, else 0. Any thread.
int WaitForSessionEndSignal(int timeoutMs);

// Whether standard output has no reader any more: the other end of its pipe
// or socket was closed, or its terminal hung up. A file or /dev/null never
// reads as gone. Does not block.
bool StandardOutputGone();

}  // namespace platform
