// The guard of a process that starts programs (the resident, or any
// process that opens terminals, runs shell lines or starts workers): a
// small child process that outlives it by a moment. When this process dies,
// however it dies (kill -9 included), the guard ends every process that
// carries one of the markers of platform/marked_processes.h with this
// process's pid, every process of a session whose leader carries one, and
// everything below those by parent: an orphan that cleared its environment
// and left its session, adopted by a worker (the subreaper of its tree),
// is held before its worker is signalled, so it is ended too once the
// worker's end sent it to pid 1 (EndMarkedTree). First the whole tree is
// stopped, then SIGHUP, SIGTERM, SIGKILL, each after half a second, and
// the guard exits. Last it ends the process's own cgroup
// (platform/own_cgroup.h), where one was made, and removes it: what is left
// in it went where no marker, session or parent reaches. The guard moves
// itself out of that cgroup as it starts, and holds it (a flock on its
// folder) for its life. A clean stop ends all of those itself first; the
// guard then finds nothing, and only removes the empty cgroup once the
// process has exited.
//
// The kernel tells the guard (PR_SET_PDEATHSIG) when the thread that forked
// it ends, so a thread of its own forks it and then only waits for it, for
// the life of the process; should the guard be killed, that thread starts
// another. The guard lives in a session of its own (a Ctrl-C meant for the
// resident's terminal does not reach it) with no descriptor of this
// process but /dev/null, and shows as "mw-guard" (its name and its command
// line). The resident hands it the orphans it adopted (platform/
// own_children.h) over a socket, each as a pidfd, and it ends those with
// the rest. It is a fork without an exec and keeps the pages of the moment it
// was made, so the resident starts it first thing, while it is small.
#pragma once

namespace platform {

// Starts the guard once per process (a forked child that calls it gets a
// guard of its own); later calls return at once. Any thread.
void StartResidentGuard();

// Hands a running child of this process (an adopted orphan) to the current
// guard, which ends it with everything below it when this process dies;
// false when there is no guard or the hand-over failed. generation is set
// to the guard's (a guard started again holds nothing of the earlier one's:
// what it should hold is handed again). Any thread.
bool HandToGuard(int pid, unsigned& generation);
unsigned GuardGeneration();

}  // namespace platform
