#include "chat/poll_waiters.h"

#include <algorithm>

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

std::shared_ptr<PollWaiter> PollWaiterList::HandOver(std::deque<std::string>& queued) {
  if (queued.empty() || waiting_.empty()) return nullptr;
  std::shared_ptr<PollWaiter> waiter = std::move(waiting_.front());
  waiting_.erase(waiting_.begin());
  std::lock_guard<std::mutex> hold(waiter->lock);
  waiter->lines.swap(queued);
  waiter->handed = true;
  return waiter;
}
