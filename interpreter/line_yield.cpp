#include "interpreter/line_yield.h"

#include "interpreter/console.h"

LineYieldScope::LineYieldScope(Console& console, const std::string& callerName)
    : console_(console),
      caller_(callerName.empty() ? "console" : callerName),
      between_(console.currentIdentity),
      previous_(SetInterpreterYield({&LineYieldScope::Release, &LineYieldScope::Reacquire, this})) {}

LineYieldScope::~LineYieldScope() { SetInterpreterYield(previous_); }

// What may throw (a copy, an insertion) comes first: a release that fails
// leaves the line's state and the lock as they were.
void LineYieldScope::Release(void* self) {
  LineYieldScope& line = *static_cast<LineYieldScope*>(self);
  Console& console = line.console_;
  std::string between = line.between_;
  ++console.waitingCallers[line.caller_];
  line.identity_.swap(console.currentIdentity);
  console.currentIdentity.swap(between);
  line.nesting_ = console.nesting;
  console.nesting = 0;
  line.chosenTurnTokens_ = std::move(console.chosenTurnTokens);
  console.chosenTurnTokens.reset();
  console.interpreterLock.unlock();
}

void LineYieldScope::Reacquire(void* self) {
  LineYieldScope& line = *static_cast<LineYieldScope*>(self);
  Console& console = line.console_;
  console.interpreterLock.lock();
  const auto waiting = console.waitingCallers.find(line.caller_);
  if (waiting != console.waitingCallers.end() && --waiting->second == 0) console.waitingCallers.erase(waiting);
  console.currentIdentity = std::move(line.identity_);
  console.nesting = line.nesting_;
  console.chosenTurnTokens = std::move(line.chosenTurnTokens_);
  line.chosenTurnTokens_.reset();
}
