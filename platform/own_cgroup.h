// A cgroup of the resident's own. At its start the resident makes
// "Marrowin-<pid>-<start ticks>" below the cgroup it was started in and
// moves itself in, so every process it starts, however far it goes
// (setsid, a double fork, a cleared environment), stays inside: membership
// is inherited and no unprivileged process can leave. When the resident
// dies its guard (platform/resident_guard.h), which lives outside, ends the
// cgroup (platform/cgroup_end.h) and removes it; when the guard died too,
// the next start on the data root does, from the record the resident left
// there. Only the person's browser is let go: it is moved out as it starts.
//
// The cgroup v2 hierarchy is tried first, then the v1 freezer one. Where
// neither lets this account make a folder (a desktop session whose cgroup
// is not delegated, a read-only mount in a container, no cgroup file
// system) nothing is made, and the markers and the subreaper are all that
// end a resident's programs (README: which ending can then leave processes
// behind).
//
// A record is "<records>/Marrowin-<pid>-<start>" holding the cgroup's path
// and a newline (0600, written whole before the folder is made). A leftover
// is ended only when its name is ours, its resident is gone (no process has
// that pid and start, and no member of the cgroup has that pid in its
// innermost pid namespace and that start: a resident in a pid namespace of
// its own is named by its pid there), no guard holds it (the guard keeps a flock on the
// folder), it is a real folder on a cgroup file system (no link on the way,
// no "." or ".."), owned by this account, and does not hold this process.
//
// State: which process entered which cgroup, set once by EnterOwnCgroup
// and guarded by a mutex inside own_cgroup.cpp.
#pragma once

#include <string>
#include <vector>

#include "platform/cgroup_end.h"

namespace platform {

inline constexpr const char* kOwnCgroupPrefix = "Marrowin-";

// This process's cgroup in one hierarchy it could make a cgroup in.
struct CgroupPlace {
  CgroupKind kind = CgroupKind::kUnified;
  std::string folder;  // its mount point joined with its path there, no "/" at the end
};

// The places of this process, read from the text of /proc/self/mountinfo
// and /proc/self/cgroup: the unified hierarchy (cgroup2) first, then the v1
// freezer one. A hierarchy that is not mounted, or whose mount does not
// reach this process's cgroup (a mount of another part of the tree), is
// left out.
std::vector<CgroupPlace> FindCgroupPlaces(const std::string& mountinfo, const std::string& cgroups);

// For a resident at its start, before its guard and its first program:
// ends the leftovers of dead residents (EndLeftoverCgroups, beside this
// process's own cgroups), then makes its own cgroup in the first place that
// lets it, records it in the folder `records` (made 0700 when missing) and
// moves this process in. False, with nothing made or recorded, where the
// machine lets this account make none. Once per process.
bool EnterOwnCgroup(const std::string& records);

// What ends this process's cgroup, for its guard and for a child let go;
// an empty folder in a process that entered none (a fork of the resident
// included).
struct OwnCgroupEnding {
  std::string folder;
  CgroupKind kind = CgroupKind::kUnified;
  std::string outside;  // "<the cgroup it was made in>/cgroup.procs"
  std::string record;   // the record, removed once the folder is gone
};
OwnCgroupEnding OwnCgroupOfThisProcess();

// Ends and removes every leftover (as above): those the records in
// `records` name (a record is removed once its cgroup is gone, or when it
// names no cgroup of ours), and the folders named with the prefix directly
// below each of `beside`. A leftover that still holds processes after a
// few seconds stays for a later start.
void EndLeftoverCgroups(const std::string& records, const std::vector<CgroupPlace>& beside);

}  // namespace platform
