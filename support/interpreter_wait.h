// A command line runs holding its console's interpreter lock, and every
// other line of the resident waits for it. A line that waits for something
// outside the process (another process's file lock, a child program, a
// peer's answer) lets the interpreter go for the length of that wait, so
// other lines keep their speed, and takes it back before it goes on.
//
// The line router (interpreter/line_yield.h) is the only holder: for the
// length of a line it tells this thread how to let the interpreter go and
// take it back (SetInterpreterYield). Letting go puts the console's state
// of this line (its identity, nesting, chosen turn tokens) aside and leaves
// the console as it is between lines; taking back waits for the lock like
// any other line, in no better place, and puts this line's state back.
// Code below it marks a wait with an InterpreterWait on the stack. Outside
// a routed line (the local road, a thread of its own, a test) an
// InterpreterWait does nothing.
//
// The rule that keeps this free of deadlocks: a thread may let the
// interpreter go only while it holds no lock of this process that another
// line could wait for without letting the interpreter go itself (ChatMutex,
// a store's lock, a memory context's hold, ShellMutex, the grep cache's
// lock). File locks (flock) taken through the waits below are fine: a line
// that waits for one lets the interpreter go too.
//
// And the rule that keeps it free of dangling references: across a wait,
// code keeps no reference into what another line may destroy or move (a
// memory context, which a task's end may close; an element of the console's
// lists, which an enrolment may grow). A pointer to a store, the console
// itself and this line's own objects stay good.
//
// The waits marked, each checked against both rules:
// - the pauses between tries of a shared file's lock (support/shared_file)
//   and of the configurator's lock (configurator/configurator_call);
// - a shell line's child (interpreter/shell_runner: RunSystemShell) and
//   the configurator's children (the claude command, the settings merger,
//   the repair child, version probes, a foreground claude session);
// - the embeddings server (memory/embed_client), asked with no context
//   held and no reference to one kept;
// - the disk syncs a store verb's batch waits for once the verb is done
//   and has let its store go (fscommands/verb_table: DispatchVerb, and the
//   check-in's own in fscommands/fsvctl_verbs), so saves that arrive
//   meanwhile sync alongside; the batch holds its files open, so a later
//   save that moves them away leaves nothing of this one unsynced.
// Not marked, and so they keep the interpreter while they wait: the
// blocking cross-process locks of a memory context (ContextHold, taken
// under the context's in-process lock), of the work lanes (under the lanes
// table's lock), of a store's mirror and of the enrolment lists; other
// processes of this data root hold each for one short change. The scanner's
// programs, the signature feed and the update check run on threads of
// their own, never inside a line.
#pragma once

// What the holder of the interpreter does when a wait begins and ends. A
// release that throws must leave the interpreter held and the line's state
// as it was; the InterpreterWait then passes the exception on.
struct InterpreterYield {
  void (*release)(void* context) = nullptr;
  void (*reacquire)(void* context) = nullptr;
  void* context = nullptr;
};

// Sets (or, with a default object, clears) this thread's yield; returns
// the one it replaces. For the line router only.
InterpreterYield SetInterpreterYield(const InterpreterYield& yield);

// Whether this thread runs a routed line (holds an interpreter) now.
bool HoldsInterpreter();

// For the length of its life, the interpreter this thread holds (if any)
// is let go; nested waits let it go once. Not movable; one thread.
class InterpreterWait {
 public:
  InterpreterWait();
  ~InterpreterWait();
  InterpreterWait(const InterpreterWait&) = delete;
  InterpreterWait& operator=(const InterpreterWait&) = delete;

 private:
  bool released_ = false;
};
