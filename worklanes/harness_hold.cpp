#include "worklanes/harness_hold.h"

#include "support/chat_mutex.h"

namespace {

thread_local HarnessHold* tHold = nullptr;

}  // namespace

HarnessHold::HarnessHold() : lock_(ChatMutex) { tHold = this; }

HarnessHold::~HarnessHold() { Release(); }

void HarnessHold::Release() {
  if (released_) return;
  released_ = true;
  tHold = nullptr;
  lock_.unlock();
  for (std::function<void()>& work : deferred_) work();
  deferred_.clear();
}

void HarnessHold::Defer(std::function<void()> work) {
  if (tHold == nullptr) {
    work();
    return;
  }
  tHold->deferred_.push_back(std::move(work));
}

bool HarnessHold::Held() { return tHold != nullptr; }
