// The long polls waiting on one name, and how a queued line reaches them.
//
// Each waiting poll owns one PollWaiter (on its own stack) and enters it in
// its presence's PollWaiterList under ChatMutex. Queuing for a name with a
// waiter marks the name; once the lock hold that queued ends, one hand-over
// thread gives each marked name's whole queue to its oldest waiter and wakes
// that one alone. So a line for one bot never wakes the polls of other bots,
// the lines one operation queues (a join, the roster, the line itself)
// arrive in one answer, and the woken poll takes its lines from its own
// record without queuing on ChatMutex behind the others.
//
// Locks: a list is guarded by ChatMutex. A waiter's fields are guarded by
// its own lock, taken after ChatMutex or alone, never the other way round.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct PollWaiter {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::string> lines;  // handed over, oldest first
  bool handed = false;            // lines came; the waiter has left its list
  bool gone = false;              // the presence was removed; the list no longer exists
};

class PollWaiterList {
 public:
  PollWaiterList() = default;
  // A copied or moved presence waits for nobody: a waiter belongs to the
  // entry it entered, and that entry's end tells it so.
  PollWaiterList(const PollWaiterList&) {}
  PollWaiterList& operator=(const PollWaiterList&) { return *this; }
  // Wakes every waiter with `gone` (a retired bot's poll ends at once).
  ~PollWaiterList();

  void Add(PollWaiter* waiter) { waiting_.push_back(waiter); }
  void Remove(PollWaiter* waiter);
  bool Empty() const { return waiting_.empty(); }

  // Set while a hand-over is due for this name: lines are queued for its
  // waiters once the lock hold that queued them ends.
  bool armed = false;

  // Moves everything queued into the oldest waiter, takes it off the list
  // and wakes it. False (and the queue left as it is) when nothing is
  // queued or nobody waits.
  bool HandOver(std::deque<std::string>& queued);

 private:
  std::vector<PollWaiter*> waiting_;  // oldest first; not owned
};
