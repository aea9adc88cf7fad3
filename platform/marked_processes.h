// Environment markers: how a resident finds every process it started, and
// every process those started, wherever they went.
//
// Each program the resident starts gets one entry NAME=<resident pid>:<id>
// in its environment (a bot worker kWorkerMarker, a terminal
// kTerminalMarker, a shell line kShellLineMarker). Every descendant that
// keeps its environment carries it too, so a job that left its process
// group or its session (setsid, a daemon's double fork) is still found by
// it; a descendant that also cleared its environment but stayed in a
// terminal's session is found by that session.
//
// The scan and the signals here are async-signal-safe (system calls only,
// no allocation, no lock): the resident's guard (platform/resident_guard.h)
// runs them in a child forked from a threaded process. No state is kept.
#pragma once

#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kWorkerMarker = "MARROWIN_WORKER";
inline constexpr const char* kTerminalMarker = "MARROWIN_TERMINAL";
inline constexpr const char* kShellLineMarker = "MARROWIN_SHELL";

// Which processes a sweep reaches. `entries` holds up to four texts
// "NAME=value": a process matches when an entry of its environment equals
// one of them, or starts with one when `prefix` is set ("NAME=<pid>:"
// reaches every program of that resident). Also reached: every process of
// `session` (0: none), and with `leadersSessions` every process of a
// session whose leader matches (a terminal's jobs whose environment was
// cleared). Only processes that started at `notBefore` or later (clock ticks
// since boot, as in /proc/<pid>/stat) have their environment read: nothing
// older can descend from the resident. The calling process is never
// reached.
//
// For EndMarkedSet: `sessions` (sortedSessions of them, ascending) are
// reached like `session`; `leader`, a child of the caller not yet reaped
// that leads its own process group (a session's first process), is the
// process each stage waits for (on a pidfd, so the end of a plain session
// is seen at once) before it counts what is left.
struct MarkedSet {
  const char* entries[4] = {nullptr, nullptr, nullptr, nullptr};
  bool prefix = false;
  int session = 0;
  bool leadersSessions = false;
  unsigned long long notBefore = 0;
  const int* sessions = nullptr;
  int sortedSessions = 0;
  int leader = 0;
};

// Sends the signal (and SIGCONT after it, so a stopped job acts on it) to
// every running process of the set; returns how many were signalled. A
// process is held by a pidfd from the look at its environment to the
// signal, so a pid reused meanwhile is never signalled. With signal 0 it
// only counts.
int SignalMarkedSet(const MarkedSet& set, int signal);

// Ends the set: SIGHUP when hangUp is set, then SIGTERM, then SIGKILL, each
// once the previous one has had graceMs without ending everything; returns
// when no process of the set runs or, after the SIGKILL, at the latest
// graceMs later. Processes that ended are not reaped here: a caller reaps
// its own children. With a running leader, the first stage reaches the
// leader's group at once and the rest of the set once the leader has ended
// or had the grace; the rest then has a grace of its own, so that stage may
// last up to twice graceMs. A set that ends with its leader costs one look
// at the processes.
void EndMarkedSet(const MarkedSet& set, bool hangUp, int graceMs);

// The members of a set and everything below them (by parent), each held by
// a pidfd from the moment it was found: a descendant that left its session
// and cleared its environment (no marker, no shared session) is still
// reached, and still reached once its parent ended and it went to pid 1 or
// another subreaper. Caller-owned, fixed storage: no allocation. At most
// kMaxHeld processes are held; the set's members past that are reached by
// marker alone. Only processes started at the set's notBefore or later are
// looked at (at most kMaxLooked of them per look).
struct HeldTree {
  static constexpr int kMaxHeld = 4096;
  static constexpr int kMaxLooked = 16384;
  int pid[kMaxHeld];  // ascending
  int pidfd[kMaxHeld];
  int count = 0;
  // Scratch of one look: a process, its parent, its start, and whether it
  // belongs.
  struct Looked {
    int pid, parent, session;
    unsigned long long start;
    bool carries, in;
  } looked[kMaxLooked];
};

// Holds every running member of the set not held yet, and every running
// descendant of a member or of a process held already; returns how many
// it added. Async-signal-safe.
int HoldMarkedTree(const MarkedSet& set, HeldTree& tree);

// Holds one process given by its pid and a pidfd of it (the tree owns the
// pidfd from now on, and closes it when the tree is full). Processes that
// ended are dropped first, so a holder that keeps a tree for long holds
// only what runs. Async-signal-safe.
void HoldProcess(HeldTree& tree, int pid, int pidfd);

// Ends the set and its tree: holds it, stops all of it (SIGSTOP, looking
// again until a look finds nothing new, so that none forks away or ends
// before its children are held), then SIGHUP when hangUp is set, SIGTERM
// and SIGKILL (each with SIGCONT but the last) to the held processes and
// to the set's members, each stage once the previous one has had graceMs
// without ending everything, holding what appeared meanwhile. Returns when
// nothing of it runs or graceMs after the SIGKILL; every pidfd is closed.
// Async-signal-safe: the guard's sweep.
void EndMarkedTree(const MarkedSet& set, HeldTree& tree, bool hangUp, int graceMs);

// One marker of SignalMarkedMany: the processes whose environment holds
// the entry NAME=value, started at notBefore or later, get the signal.
struct MarkedTarget {
  std::string value;
  unsigned long long notBefore = 0;
  int signal = 0;
};

// SignalMarkedSet for many markers of one name at once, in one pass over
// /proc: each process that may carry one (started at or after the earliest
// notBefore) has its environment read once, however many targets there
// are. The same care as above: a pidfd taken before the second look, and
// SIGCONT after any signal but SIGKILL. Returns how many were signalled.
// Allocates: not for the guard.
int SignalMarkedMany(const char* name, const std::vector<MarkedTarget>& targets);

// What /proc/<pid>/stat says of a process ('Z': ended, not yet reaped).
struct ProcessStat {
  char state = 0;
  int parent = 0;
  int group = 0;
  int session = 0;
  unsigned long long start = 0;  // clock ticks since boot
};

// False when the process is gone (also when it goes while being read).
// Async-signal-safe.
bool ReadProcessStat(int pid, ProcessStat& stat);

// The same, read below a descriptor of the process's /proc folder: the
// answer is of the process that folder was opened for, or false once it
// has ended (a pid taken over meanwhile is never read instead).
// Async-signal-safe.
bool ReadProcessStatAt(int folder, ProcessStat& stat);

// "NAME=<this process's pid>:<id>"; with an empty id, the prefix that
// reaches every program of this process under that name. Not for the guard
// (it allocates).
std::string MarkerEntry(const char* name, const std::string& id);

// The start time of this process in clock ticks since boot, 0 when unknown:
// the notBefore of its own sweeps. Read from /proc/self, so it is this
// process's also in a pid namespace of its own whose /proc is the machine's
// (there getpid() names another process of /proc).
unsigned long long OwnStartTime();

// A process as a record can name it: its pid as /proc shows it and the time
// it started (clock ticks since boot), which no later process of the same
// pid shares.
struct ProcessIdentity {
  int pid = 0;
  unsigned long long start = 0;
};

// This process, as /proc names it (what another process reading /proc
// finds): pid 0 when /proc cannot say.
ProcessIdentity OwnIdentity();

// The start time of a process, 0 when it is gone.
unsigned long long StartTimeOf(int pid);

}  // namespace platform
