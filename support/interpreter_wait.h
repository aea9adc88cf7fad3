// A command line runs holding its console's interpreter lock, and every
// other line of the resident waits for it. A line that waits for something
// outside the process (another process's file lock, a child program, a
// peer's answer) lets the interpreter go for the length of that wait, so
// other lines keep their speed, and takes it back before it goes on.
//
// The line router (interpreter/line_router.cpp) is the only holder: for
// the length of a line it tells this thread how to let the interpreter go
// and take it back (SetInterpreterYield). Code below it marks a wait with
// an InterpreterWait on the stack. Outside a routed line (the local road, a
// thread of its own, a test) an InterpreterWait does nothing.
//
// The rule that keeps this free of deadlocks: a thread may let the
// interpreter go only while it holds no lock of this process that another
// line could wait for without letting the interpreter go itself. File
// locks (flock) taken through the waits below are fine: a line that waits
// for one lets the interpreter go too.
#pragma once

// What the holder of the interpreter does when a wait begins and ends.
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
