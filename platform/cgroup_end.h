// Ending a cgroup: every process in it and in every cgroup below it is
// killed, and once none is left the folders are removed, bottom-up. What a
// resident's guard does when the resident dies, and what the next start on
// a data root does with a cgroup whose resident and guard both died
// (platform/own_cgroup.h). Membership of a cgroup is inherited by every
// fork and cannot be left by an unprivileged process, so a job that forked
// twice, left its session and cleared its environment is ended all the
// same.
//
// Everything here is async-signal-safe (system calls only, no allocation,
// no lock): the guard runs it in a child forked from a threaded process.
// No state is kept.
#pragma once

namespace platform {

// The two kinds of hierarchy a cgroup of ours is made in.
//   kUnified: cgroup v2. Ended by writing "1" to cgroup.kill (Linux 5.14
//     and later); on an older kernel frozen (cgroup.freeze), every listed
//     process killed, then thawed.
//   kFreezer: the v1 freezer hierarchy: frozen (freezer.state), every
//     listed process killed, thawed (a frozen process dies when thawed).
enum class CgroupKind { kUnified, kFreezer };

// Ends the cgroup at `folder` (an absolute path; the last component is
// never followed as a link) and everything below it, waits up to waitMs for
// its processes to be gone, then removes its folders. True when the folder
// is gone afterwards, or was never there. The caller must not be inside it
// (it would end itself). Processes that ended are not reaped here: each is
// its parent's to reap, and a zombie holds no cgroup.
bool EndCgroup(const char* folder, CgroupKind kind, int waitMs);

// Moves the calling process (all its threads) into the cgroup whose
// membership file is `procs` ("<folder>/cgroup.procs"); false when the
// kernel refused. Async-signal-safe: for a child between fork and exec.
bool MoveSelfToCgroup(const char* procs);

}  // namespace platform
