// One writer per data root. The stores' mirrors, archives and history logs
// under a data root have one writer on the machine: the resident that holds
// the root's lock file (flock on "<data root>/.resident.lock", which names
// its port, or "0 pid <pid>" for an engine that serves no port: the local
// road, mw mcp in its own process). A resident started on another port with the same data root is
// a follower: it loads no store and leaves every write to the owner (its
// front end forwards command lines there), until the owner ends or dies and
// the follower takes the lock over. A process that claims nothing (the
// test) writes as before while no resident owns the root, and is refused
// while one does, so version numbers come from one place. Every road of mw
// that builds an engine claims first (cli/engine.h), so two engines never
// share a data root.
//
// The role is process-wide state behind a mutex of its own; every function
// here may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

enum class DataRootRole {
  Unclaimed,  // never claimed: may write while no resident owns the root
  Owner,      // holds the root's lock
  Follower,   // another resident holds it
};

// Claims the data root for a resident serving `port` (0: an engine that
// serves none). Owner when the lock
// was taken (the port is then written into the lock file), Follower when
// another resident holds it. A lock file that cannot be opened at all (a
// link, another account's file, a folder that cannot be made) leaves the
// process Unclaimed with the reason in `failure`: the resident reports it
// and does not start, as it could neither write the root nor leave it to
// an owner.
DataRootRole ClaimDataRoot(std::uint16_t port, std::string& failure);

// A follower's try to take the root over: true when this process owns it
// now (also when it did already). A lock that cannot be opened is no
// take-over: the follower keeps trying.
bool TakeOverDataRoot();

DataRootRole CurrentDataRootRole();

// The port the owner's lock file names; 0 when it names none (an engine
// that serves no port holds it, or nobody ever did).
std::uint16_t DataRootOwnerPort();

// The port of the last resident that owned the data root, as the lock file
// remembers it (an engine that serves no port keeps it in its note); 0 when
// no resident ever did.
std::uint16_t DataRootLastResidentPort();

// Who holds the data root's lock, as its note says: "the resident on port
// N", "mw process P, which serves no port", or "another mw process".
std::string DataRootHolderText();

// "" when this process may write the data root's mirrors now; otherwise the
// reason, "this data root is served by " + DataRootHolderText(). An
// unclaimed process is refused only while a resident holds the lock.
std::string DataRootWriteRefusal();

// Makes this process a reader of the data root that writes nothing there:
// a follower that never takes over, every write refused with `why`. For an
// engine whose claim cannot be had at all (a read-only data root).
void ViewDataRootOnly(const std::string& why);

// Lets go of a claim (Owner or Follower); the process is unclaimed again.
// Tests use it; a resident's claim ends with its process.
void ReleaseDataRoot();
