// One write at a time on a thread of its own, while its caller goes on:
// the thesaurus's trace of a first open of a large context is megabytes
// appended in pieces, and each append held up the learning of the words
// after it. The writes run in the order posted, each whole, and never two
// at once, so they go out as they would have one after another.
//
// One thread posts and waits; the write runs on the thread held here.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class WriteBehind {
 public:
  // Null when no thread could be started: the caller then writes itself.
  static std::unique_ptr<WriteBehind> Start(std::function<void()> write);
  // Waits for the write posted, then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Returns once the write posted last has ended.
  void WaitIdle();
  // Starts one write, once the one before has ended.
  void Post();

 private:
  explicit WriteBehind(std::function<void()> write);
  void Loop();

  const std::function<void()> write_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool posted_ = false;  // a write posted and not yet ended (guarded by mutex_)
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is built
};
