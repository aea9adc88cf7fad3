// Looking again at growing intervals until a deadline, for a wait on what
// the kernel will show soon (a connection a listener is about to accept):
// the first looks come close together, since such a change comes within
// microseconds, and a slow one costs a few looks a second. One thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

class GrowingPause {
 public:
  explicit GrowingPause(int waitMs)
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0))) {}

  // Sleeps the next pause and says true, or says false at once when that
  // pause would end past the deadline.
  bool Next() {
    if (std::chrono::steady_clock::now() + pause_ > deadline_) return false;
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, kLongest);
    return true;
  }

 private:
  static constexpr std::chrono::microseconds kLongest{5000};
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::microseconds pause_{50};
};

}  // namespace platform
