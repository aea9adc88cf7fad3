// The children of this process: those it started (its own, each waited
// for by the code that started it) and, in a resident that is a child
// subreaper, those it adopted (an orphan of anything below it, however far
// it went: a job that cleared its environment and left its session comes
// back here when its parent ends).
//
// Every fork and spawn of this process goes through StartOwnChild, which
// holds one lock from the fork to the note "this pid is ours", so the
// adopted-child reaper never takes an own child for an adopted one (and
// never reaps it under its owner's feet). A note is of a pid and its start
// time: once the owner reaped the child, a later process with the same pid
// is not mistaken for it.
//
// The reaper (BecomeChildReaper; the resident alone) looks at the children
// every half second and when poked: an adopted child that ended is reaped
// (by its pid, never waitpid(-1): no zombie stays, no owner loses its
// child's status); one that runs is handed to the guard
// (platform/resident_guard.h), which ends it with everything below it
// should the resident die. A clean stop ends them (EndAdoptedChildren).
// A poke looks only at the main thread's children, where the kernel puts
// an orphan while that thread runs; the half-second look reads every
// thread's list (one file a thread) and forgets the notes of the gone.
//
// State: the notes and the list of what was handed to the guard, guarded by
// one mutex inside own_children.cpp, taken by every function here.
#pragma once

#include <functional>

namespace platform {

// Runs start (a fork or a spawn: the child's pid, or below 0 on failure)
// under the lock, notes the child as this process's own and returns what
// start returned. start must not call into this file (the lock is held).
// letGo, when given and set by start to a pid: a process start made for
// someone else (the person's browser), let go of under the same lock: once
// it comes here it is reaped when it ends, never ended by the reaper or the
// guard. Any thread.
int StartOwnChild(const std::function<int()>& start, const int* letGo = nullptr);

// Makes this process the child subreaper of everything below it and starts
// the reaper thread; false when the kernel refused the subreaper (the
// reaper then has nothing to do). For the resident only: a process whose
// orphans should go elsewhere (a test fixture in-process) never calls it.
bool BecomeChildReaper();

// One look at the children now, on the caller's thread: what ended is
// reaped, what runs is handed to the guard. Called when an owner has reaped
// a child (when that child's orphans come here), so that an answer sent
// after it finds them handed over already. Nothing when not a reaper.
void SettleAdoptedChildren();

// Asks the reaper for a look soon, without waiting for it: for a caller
// that holds locks of its own.
void PokeChildReaper();

// Ends every adopted child with everything below it (SIGHUP, SIGTERM,
// SIGKILL, graceMs apart) and reaps them: the last step of a clean stop,
// after every program of the resident has ended (their orphans come here
// meanwhile). Nothing when not a reaper.
void EndAdoptedChildren(int graceMs);

}  // namespace platform
