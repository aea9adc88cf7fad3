// One resident per port on the machine, and the wait that keeps it alive.
// The claim is a flock on the named lock "Marrowin_resident_daemon_<port>"
// in this account's lock folder (platform/lock_folder.h): the kernel lets
// go of it when the holder dies, so a crashed resident never blocks the
// port's next one, and no other account can take it first.
#pragma once

#include <cstdint>
#include <string>

enum class InstanceClaim {
  kClaimed,       // this process holds the port's lock now
  kHeldElsewhere, // another resident of this account holds it
  kFailed,        // the lock cannot be had at all (reason says why)
};

struct ResidentClaim {
  InstanceClaim outcome = InstanceClaim::kFailed;
  std::string reason;  // kFailed: the lock (or its folder) named, and why
};

// Claims the port for this process. A lock folder or lock file that is not
// this account's alone, or cannot be opened, is kFailed: the caller reports
// it and ends, it never runs as a resident the claim does not cover.
ResidentClaim ClaimResidentInstance(std::uint32_t port);

// Lets go of the claim; nothing when none is held.
void ReleaseResidentInstance();

// The headless tray loop: blocks the calling (main) thread until the
// shutdown event is set (POST /shutdown with the token, SIGINT, SIGTERM),
// then releases the instance claim and returns.
void RunTrayLoop();
