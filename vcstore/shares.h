// Work over a large range split among a few threads, for the walks over
// whole trees whose per-item cost is mostly waiting (path lookups in the
// kernel, cache misses in large maps).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Runs work(begin, end) over [0, count): on this thread alone when count is
// below 2 * minPerShare, else in up to eight shares of at least minPerShare
// items, one per thread, this thread taking the first. Returns when every
// share is done. A share whose thread cannot be started runs on this thread.
// The work must only read what other shares write, or write its own items.
void RunInShares(std::size_t count, std::size_t minPerShare, const std::function<void(std::size_t, std::size_t)>& work);

// RunInShares for work whose cost per item varies: the same threads, each
// taking the next `chunk` items (work(begin, end) once per chunk) until none
// are left, so no thread idles while another still holds a long share.
void RunInChunks(std::size_t count, std::size_t chunk, const std::function<void(std::size_t, std::size_t)>& work);

// Hands out the chunks of [0, count) to one caller after another; safe on
// any thread.
class ChunkTaker {
 public:
  ChunkTaker(std::size_t count, std::size_t chunk) : count_(count), chunk_(chunk == 0 ? 1 : chunk) {}
  // The next chunk [begin, end), or false once none is left.
  bool Next(std::size_t& begin, std::size_t& end) {
    begin = next_.fetch_add(chunk_);
    if (begin >= count_) return false;
    end = begin + chunk_ < count_ ? begin + chunk_ : count_;
    return true;
  }
  std::size_t count() const { return count_; }
  // How many threads were meant to take chunks (set before any of them
  // starts; fewer when the system would not start them all).
  std::size_t takers() const { return takers_; }
  void SetTakers(std::size_t takers) { takers_ = takers == 0 ? 1 : takers; }

 private:
  const std::size_t count_;
  const std::size_t chunk_;
  std::size_t takers_ = 1;
  std::atomic<std::size_t> next_{0};
};

// For a pass that opens many small files: up to eight threads started for
// it (no more than the cores, nor than half the chunks), each with a descriptor
// table of its own (platform/thread_files.h), run perThread(chunks), which
// takes chunks until none is left. What a thread opens may stay open
// across its chunks but must never reach another thread. When no thread
// can be started, perThread runs on the caller, with the shared table.
void RunOnFileThreads(std::size_t count, std::size_t chunk, const std::function<void(ChunkTaker&)>& perThread);

// Work run on a thread of its own beside what the caller does meanwhile
// (what the two share is the caller's to order); Join (or the end of the object) waits for it. When no
// thread can be had, the work runs at once on the caller's thread. Declare it
// after everything the work touches, so it is joined before those go.
class BesideThis {
 public:
  explicit BesideThis(const std::function<void()>& work);
  ~BesideThis() { Join(); }
  BesideThis(const BesideThis&) = delete;
  BesideThis& operator=(const BesideThis&) = delete;
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// Work several threads wait for, done by others beside them: Wait returns
// once Done was called `count` times. Its mutex guards the count alone.
class ReadyGate {
 public:
  explicit ReadyGate(int count) : left_(count) {}
  void Done() {
    std::lock_guard<std::mutex> hold(lock_);
    if (--left_ <= 0) ready_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return left_ <= 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  int left_;
};

// Which chunks of a pass (RunInChunks) are done, for a thread that takes
// their results in order while the pass goes on. Its mutex guards the flags.
class ChunksDone {
 public:
  explicit ChunksDone(std::size_t chunks) : done_(chunks, false) {}
  void Done(std::size_t chunk) {
    std::lock_guard<std::mutex> hold(lock_);
    done_[chunk] = true;
    changed_.notify_all();
  }
  void Wait(std::size_t chunk) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return done_[chunk]; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<bool> done_;
};
