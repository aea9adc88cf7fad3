#include "support/interpreter_wait.h"

namespace {

thread_local InterpreterYield tYield;
thread_local int tWaits = 0;  // InterpreterWaits alive on this thread

}  // namespace

InterpreterYield SetInterpreterYield(const InterpreterYield& yield) {
  const InterpreterYield previous = tYield;
  tYield = yield;
  return previous;
}

bool HoldsInterpreter() { return tYield.release != nullptr && tWaits == 0; }

InterpreterWait::InterpreterWait() {
  if (tWaits++ == 0 && tYield.release != nullptr) {
    try {
      tYield.release(tYield.context);
    } catch (...) {
      --tWaits;  // the interpreter is still held: no wait began
      throw;
    }
    released_ = true;
  }
}

InterpreterWait::~InterpreterWait() {
  --tWaits;
  if (released_) tYield.reacquire(tYield.context);
}
