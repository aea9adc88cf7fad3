// ChatMutex held for harness work, with the disk work that work decides put
// off until the lock is let go.
//
// The harness never holds ChatMutex across a file write: what it decides
// under the lock (a task file to rewrite, a review log line, a bot's inbox
// line) is queued on the hold and done once the lock is released, on the
// same thread, before the verb or route returns, in the order queued.
// Operations that take no hold parameter (SendHarnessDm, SaveHarnessTask)
// find the thread's hold themselves; on a thread that holds ChatMutex
// without a HarnessHold they do the work at once. ChatMutex is not
// recursive, so a thread has one hold at a time.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

class HarnessHold {
 public:
  // Takes ChatMutex.
  HarnessHold();
  // Releases (when still held) and does the queued work.
  ~HarnessHold();
  HarnessHold(const HarnessHold&) = delete;
  HarnessHold& operator=(const HarnessHold&) = delete;

  // Lets ChatMutex go and does the queued work now; later Defer calls on
  // this thread no longer reach this hold. Once only.
  void Release();

  // Queues work for after the release of this thread's hold, or does it
  // now when the thread has none.
  static void Defer(std::function<void()> work);

  // Whether this thread holds a hold that has not let the lock go yet.
  static bool Held();

 private:
  std::unique_lock<std::mutex> lock_;
  std::vector<std::function<void()>> deferred_;
  bool released_ = false;
};
