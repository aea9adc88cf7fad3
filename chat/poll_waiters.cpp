#include "chat/poll_waiters.h"

#include <algorithm>

PollWaiterList::~PollWaiterList() {
  for (PollWaiter* waiter : waiting_) {
    // Woken under its lock: the waiter may return and end the record as
    // soon as it can take the lock again.
    std::lock_guard<std::mutex> hold(waiter->lock);
    waiter->gone = true;
    waiter->wake.notify_one();
  }
}

void PollWaiterList::Remove(PollWaiter* waiter) {
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), waiter), waiting_.end());
}

bool PollWaiterList::HandOver(std::deque<std::string>& queued) {
  if (queued.empty() || waiting_.empty()) return false;
  PollWaiter* waiter = waiting_.front();
  waiting_.erase(waiting_.begin());
  std::lock_guard<std::mutex> hold(waiter->lock);
  waiter->lines.swap(queued);
  waiter->handed = true;
  waiter->wake.notify_one();
  return true;
}
