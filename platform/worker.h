// Worker processes: long-running programs the resident starts for bots and
// must never leave behind.
//
// A worker starts with posix_spawn in a session and process group of its
// own (POSIX_SPAWN_SETSID: pgid = sid = pid), from an argv vector (never a
// shell), with standard input on /dev/null, standard output and error on a
// log file or /dev/null, no other descriptor, default signal dispositions
// and an empty signal mask. Its environment is the resident's plus what the
// launch adds, and always the marker kWorkerMarker = "<resident pid>:<id>"
// (platform/marked_processes.h), which every descendant inherits: a
// descendant that leaves the group (setsid) is still found by it, and so is
// every worker by the resident's guard should the resident be killed.
//
// One reaper thread (started with the first worker) watches every worker
// through a pidfd (pidfd_open right after the spawn; where the kernel has
// none, by polling waitid) and reaps it. A worker's process-group id stays
// reserved while its leader is an unreaped zombie, so the reaper signals a
// group only before it reaps the leader: no signal ever reaches a pid that
// was reaped and may belong to someone else. When a leader ends, whatever
// is left of its group and its marked strays is ended too.
//
// Strays (marked processes that left the group) are found by reading
// /proc, which takes milliseconds on a busy machine: one sweeper thread
// does it, off the mutex and out of the reaper's way, one pass for all the
// sweeps queued meanwhile. A worker leaves the table once its leader is
// reaped and its last sweep is done.
//
// Ending a worker: SIGTERM to its group and strays, SIGKILL to what is left
// after the grace, then the reap. EndWorker only asks (the reaper finishes
// the job), so it may be called under any lock.
//
// State: one table of workers and the reaper's bookkeeping, guarded by one
// mutex inside worker.cpp; every function takes it itself. Workers are
// known by a WorkerId that is never reused (pids are).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/marked_processes.h"

namespace platform {

using WorkerId = std::uint64_t;  // 0: no worker


// The grace between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds kWorkerGrace{2000};

struct WorkerLaunch {
  std::vector<std::string> argv;         // argv[0]: a path, or a name found by LookUpProgram in `folder`
  std::string folder;                    // working folder; empty: the resident's
  std::vector<std::string> environment;  // "NAME=value", added or replacing the resident's
  std::string outputPath;                // stdout and stderr appended (0600, no link followed); empty: /dev/null
  std::string label;                     // the name the table knows it by (a bot name)
};

struct WorkerStart {
  WorkerId id = 0;
  int pid = 0;
  int error = 0;  // errno of the failed start; ECANCELED once EndAllWorkers ran
};

// Starts the worker and hands it to the reaper.
WorkerStart StartWorker(const WorkerLaunch& launch);

// Asks the worker to end (see above); returns at once. Unknown or already
// reaped ids are ignored.
void EndWorker(WorkerId id);

// Whether the worker is running (started, not yet ended by itself or asked
// to end).
bool WorkerRunning(WorkerId id);
// Whether a running worker carries the label.
bool WorkerLabelRunning(const std::string& label);
// The number of workers not yet reaped (with their strays swept).
std::size_t WorkerCount();

// Waits until the worker is reaped and its strays swept, at most `limit`;
// true when it was.
bool WaitWorkerReaped(WorkerId id, std::chrono::milliseconds limit);

// Ends every worker with one shared grace: SIGTERM to every group and
// stray at once, SIGKILL after the grace to whatever still runs, then waits
// (at most two more seconds) until all are reaped. From then on StartWorker
// refuses with ECANCELED. For a resident that stops.
void EndAllWorkers(std::chrono::milliseconds grace = kWorkerGrace);

// Lets this process adopt the orphans of its descendants (instead of init).
// For a worker that owns its whole tree (the chat bridge): it reaps and
// ends what it adopts. The resident is none: it finds strays by the marker
// and leaves their reaping to init, so orphans of its other children (shell
// lines, terminals) never pile up as its zombies.
bool BecomeChildSubreaper();

}  // namespace platform
