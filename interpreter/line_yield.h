// How a routed line lets the interpreter go while it waits for something
// outside the process (support/interpreter_wait.h) and takes it back.
//
// The console holds a little state that belongs to the line running now:
// the current identity, the nesting counter and the turn tokens a nested
// runner chose. While a line waits, other lines run, each setting and
// clearing these for itself; so letting go puts this line's values aside
// and leaves the console as it is between lines, and taking back puts them
// in place again. What is the console's own (the active store, enrolled
// stores, turn rings, memory contexts, settings) is not put aside: another
// line's change of it stands, as it would had that line run first.
//
// A caller with a waiting line is not idle: ReleaseIdleCallers passes it
// over (Console::waitingCallers), so its turn ring, turn log and shell
// folders are still its own when its line goes on.
//
// Everything else a line carries lives on its thread (CallerContext, the
// reply facts, the acting author, the mark that refuses a nested line) and
// stays with it.
//
// Locks: the scope is made and destroyed with the console's interpreter
// lock held by this thread; the yield it installs unlocks it and locks it
// again (std::mutex: the waiting line queues behind the lines that came
// first, as a new line would).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/interpreter_wait.h"

class Console;

class LineYieldScope {
 public:
  // callerName: the caller as noted ("console" for an empty name). The
  // console's current identity now is the one between lines.
  LineYieldScope(Console& console, const std::string& callerName);
  // Puts back the yield this thread had before.
  ~LineYieldScope();
  LineYieldScope(const LineYieldScope&) = delete;
  LineYieldScope& operator=(const LineYieldScope&) = delete;

 private:
  static void Release(void* self);
  static void Reacquire(void* self);

  Console& console_;
  const std::string caller_;
  const std::string between_;  // the identity between lines
  InterpreterYield previous_;
  // This line's state while it waits.
  std::string identity_;
  std::uint32_t nesting_ = 0;
  std::optional<std::vector<std::string>> chosenTurnTokens_;
};
