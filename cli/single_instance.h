// One resident per port on the machine, and the wait that keeps it alive.
// The claim is a flock on "Marrowin_resident_daemon_<port>.lock" in
// $XDG_RUNTIME_DIR (else /tmp): the kernel lets go of it when the holder
// dies, so a crashed resident never blocks the port's next one.
#pragma once

#include <cstdint>

// True when this process may be the resident of the port (it now holds the
// port's lock); false when another process holds it. A lock file that cannot
// be opened at all counts as a claim, so a broken runtime folder does not
// keep every resident from starting.
bool ClaimResidentInstance(std::uint32_t port);

// Lets go of the claim; nothing when none is held.
void ReleaseResidentInstance();

// The headless tray loop: blocks the calling (main) thread until the
// shutdown event is set (POST /shutdown with the token, SIGINT, SIGTERM),
// then releases the instance claim and returns.
void RunTrayLoop();
