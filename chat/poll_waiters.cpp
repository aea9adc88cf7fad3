#include "chat/poll_waiters.h"

#include <algorithm>

namespace {

// Handed polls not woken yet, and the lock that guards them (taken alone).
std::mutex& ToWakeLock = *new std::mutex;
std::deque<std::shared_ptr<PollWaiter>>& ToWake = *new std::deque<std::shared_ptr<PollWaiter>>;

bool WakeOne() {
  std::shared_ptr<PollWaiter> waiter;
  {
    std::lock_guard<std::mutex> hold(ToWakeLock);
    if (ToWake.empty()) return false;
    waiter = std::move(ToWake.front());
    ToWake.pop_front();
  }
  waiter->wake.notify_one();
  return true;
}

}  // namespace

void WakeHandedPolls(std::vector<std::shared_ptr<PollWaiter>>& handed) {
  // Lines a poll's own thread took already (woken by its asker check) are
  // not there to answer.
  for (const std::shared_ptr<PollWaiter>& waiter : handed) {
    std::lock_guard<std::mutex> hold(waiter->lock);
    if (waiter->answerHere && !waiter->lines.empty() && !waiter->answered)
      waiter->answered = waiter->answerHere(waiter->lines);
  }
  {
    std::lock_guard<std::mutex> hold(ToWakeLock);
    for (std::shared_ptr<PollWaiter>& waiter : handed) ToWake.push_back(std::move(waiter));
  }
  handed.clear();
  while (WakeOne()) {
  }
}

void WakeMoreHandedPolls() {
  if (WakeOne()) WakeOne();
}

PollWaiterList::~PollWaiterList() {
  for (const std::shared_ptr<PollWaiter>& waiter : waiting_) {
    std::lock_guard<std::mutex> hold(waiter->lock);
    waiter->gone = true;
    waiter->wake.notify_one();
  }
}

void PollWaiterList::Remove(const PollWaiter* waiter) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [waiter](const std::shared_ptr<PollWaiter>& entry) { return entry.get() == waiter; }),
                 waiting_.end());
}

std::shared_ptr<PollWaiter> PollWaiterList::HandOver(std::deque<ChatLine>& queued) {
  if (queued.empty() || waiting_.empty()) return nullptr;
  std::shared_ptr<PollWaiter> waiter = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  std::lock_guard<std::mutex> hold(waiter->lock);
  waiter->lines.swap(queued);
  waiter->handed = true;
  return waiter;
}
