#include "interpreter/line_yield.h"

#include "interpreter/console.h"

LineYieldScope::LineYieldScope(Console& console, const std::string& callerName)
    : console_(console),
      caller_(callerName.empty() ? "console" : callerName),
      between_(console.currentIdentity),
      previous_(SetInterpreterYield({&LineYieldScope::Release, &LineYieldScope::Reacquire, this})) {}

LineYieldScope::~LineYieldScope() { SetInterpreterYield(previous_); }

void LineYieldScope::Release(void* self) {
  LineYieldScope& line = *static_cast<LineYieldScope*>(self);
  Console& console = line.console_;
  line.identity_ = console.currentIdentity;
  console.currentIdentity = line.between_;
  line.nesting_ = console.nesting;
  console.nesting = 0;
  line.chosenTurnTokens_ = std::move(console.chosenTurnTokens);
  console.chosenTurnTokens.reset();
  ++console.waitingCallers[line.caller_];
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
