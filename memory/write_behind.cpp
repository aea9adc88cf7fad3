#include "memory/write_behind.h"

#include <system_error>
#include <utility>

std::unique_ptr<WriteBehind> WriteBehind::Start(std::function<void()> write) {
  try {
    return std::unique_ptr<WriteBehind>(new WriteBehind(std::move(write)));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

WriteBehind::WriteBehind(std::function<void()> write) : write_(std::move(write)), thread_([this] { Loop(); }) {}

WriteBehind::~WriteBehind() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !posted_; });
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void WriteBehind::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !posted_; });
}

void WriteBehind::Post() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !posted_; });
    posted_ = true;
  }
  changed_.notify_all();
}

void WriteBehind::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return posted_ || stop_; });
    if (!posted_) return;
    lock.unlock();
    write_();  // the caller's write handles its own failures
    lock.lock();
    posted_ = false;
    changed_.notify_all();
  }
}
