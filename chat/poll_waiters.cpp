#include "chat/poll_waiters.h"

#include <algorithm>

namespace {

using Waiters = std::deque<std::shared_ptr<PollWaiter>>;

// Handed polls not woken yet, and the lock that guards them (taken alone).
// ToEnd holds the polls answered by the hand-over: all that is left of them
// is ending their request, so they are woken one after the other, each by
// the one before as it ends, not all at once beside whoever is reading
// their answers.
std::mutex& ToWakeLock = *new std::mutex;
Waiters& ToWake = *new Waiters;
Waiters& ToEnd = *new Waiters;

std::shared_ptr<PollWaiter> TakeFirst(Waiters& waiters) {
  std::lock_guard<std::mutex> hold(ToWakeLock);
  if (waiters.empty()) return nullptr;
  std::shared_ptr<PollWaiter> waiter = std::move(waiters.front());
  waiters.pop_front();
  return waiter;
}

bool WakeOne() {
  std::shared_ptr<PollWaiter> waiter = TakeFirst(ToWake);
  if (!waiter) return false;
  waiter->wake.notify_one();
  return true;
}

}  // namespace

void WakeHandedPolls(std::vector<std::shared_ptr<PollWaiter>>& handed) {
  // Lines a poll's own thread took already (woken by its asker check) are
  // not there to answer.
  std::vector<bool> onlyEnds(handed.size());
  for (std::size_t i = 0; i < handed.size(); ++i) {
    PollWaiter& waiter = *handed[i];
    std::lock_guard<std::mutex> hold(waiter.lock);
    if (!waiter.answerHere || waiter.lines.empty() || waiter.answered) continue;
    const AnsweredHere how = waiter.answerHere(waiter.lines);
    waiter.answered = how != AnsweredHere::kNo;
    onlyEnds[i] = how == AnsweredHere::kWhole;
  }
  {
    std::lock_guard<std::mutex> hold(ToWakeLock);
    for (std::size_t i = 0; i < handed.size(); ++i) (onlyEnds[i] ? ToEnd : ToWake).push_back(std::move(handed[i]));
  }
  handed.clear();
  while (WakeOne()) {
  }
  WakeNextAnsweredPoll();
}

void WakeNextAnsweredPoll() {
  // A poll that ended by itself meanwhile (its asker check) is passed over.
  while (std::shared_ptr<PollWaiter> waiter = TakeFirst(ToEnd)) {
    std::lock_guard<std::mutex> hold(waiter->lock);
    if (!waiter->answerHere) continue;
    waiter->wake.notify_one();
    return;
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
