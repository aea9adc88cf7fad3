// Files hashed (SHA-256) on several threads and handed back in the order
// they were added, through a bounded window: the signature scan's engine.
//
// One consumer thread adds entries and takes them back from the front; the
// hashing threads take waiting entries in order. State below is guarded by
// mutex_. An entry is only ever removed once it is done, and the
// destructor stops and joins the threads before the window goes, so no
// thread ever holds a removed entry.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scanner/digest_set.h"

// Hashes one regular file, opened without following a link as its last
// component and without waiting; reused for many files by one thread.
class FileHasher {
 public:
  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // False when the file is no regular file, cannot be opened or read to its
  // end, or the digest cannot be made; the digest is then unspecified.
  bool Hash(const std::string& path, Digest& digest);

  // A file still being read at this time is given up (Hash is false): an
  // endless file (a kernel file seen through another mount) cannot hold
  // the scan past its time budget.
  void GiveUpAt(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
  // Likewise once the flag is raised (a cancelled scan); it must outlive
  // the hasher.
  void GiveUpWhen(const std::atomic<bool>* flag) { giveUp_ = flag; }

 private:
  struct Context;
  bool GivingUp() const;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  const std::atomic<bool>* giveUp_ = nullptr;
  std::unique_ptr<Context> context_;
  std::vector<char> buffer_;
};

class OrderedHasher {
 public:
  struct Result {
    std::string path;
    bool hashable = false;  // false: an entry that is passed over without a read
    bool hashed = false;    // the digest below is the file's
    Digest digest{};
  };

  // Starts `threads` hashing threads (fewer when the system refuses some;
  // with none the consumer hashes each entry itself as it takes it).
  // Every file still being read at `deadline`, or once `giveUp` is raised
  // (when given), is given up (FileHasher::GiveUpAt, GiveUpWhen).
  OrderedHasher(int threads, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>* giveUp = nullptr);
  ~OrderedHasher();
  OrderedHasher(const OrderedHasher&) = delete;
  OrderedHasher& operator=(const OrderedHasher&) = delete;

  // Adds an entry at the end: to be hashed, or (hashable false) to be
  // handed back as it is.
  void Add(std::string path, bool hashable);

  // The front entry once it is done: with wait, waits for it (hashing it
  // here when no thread has taken it yet); without, false when it is not
  // done yet. False when the window is empty.
  bool TakeFront(Result& out, bool wait);

  std::size_t size() const;

 private:
  struct Entry {
    Result result;
    enum class State { kWaiting, kHashing, kDone } state = State::kWaiting;
  };
  void Work();
  Entry* NextWaiting();  // mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable workArrived_;  // an entry waits, or stopping_
  std::condition_variable entryDone_;
  std::deque<std::unique_ptr<Entry>> window_;  // guarded by mutex_
  std::size_t nextToHash_ = 0;                  // guarded by mutex_: entries before it are taken or done
  bool stopping_ = false;                       // guarded by mutex_
  FileHasher ownHasher_;                        // the consumer's, for entries it hashes itself
  std::vector<std::thread> threads_;            // started in the constructor, joined in the destructor
  const std::chrono::steady_clock::time_point deadline_;
  const std::atomic<bool>* const giveUp_;
};
