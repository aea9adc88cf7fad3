#include "server/connection_threads.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "server/connection.h"

ConnectionThreads::ConnectionThreads(int maxThreads, int idleMs, std::uint16_t serverPort)
    : maxThreads_(maxThreads), idleMs_(idleMs), serverPort_(serverPort) {}

bool ConnectionThreads::Serve(platform::AcceptedConnection& connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each waiting connection needs an idle thread of its own.
    if (static_cast<size_t>(idle_) > waiting_.size()) {
      waiting_.push_back(std::move(connection));
      wake_.notify_one();
      return true;
    }
    if (live_ >= maxThreads_) return false;
    ++live_;
  }
  try {
    std::thread(&ConnectionThreads::Work, this, std::move(connection)).detach();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    --live_;
    return false;
  }
}

void ConnectionThreads::Work(platform::AcceptedConnection first) {
  Handle(first);
  for (;;) {
    platform::AcceptedConnection next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++idle_;
      bool got = wake_.wait_for(lock, std::chrono::milliseconds(idleMs_), [this] { return !waiting_.empty(); });
      --idle_;
      if (!got) {
        --live_;
        return;
      }
      next = std::move(waiting_.front());
      waiting_.pop_front();
    }
    Handle(next);
  }
}

void ConnectionThreads::Handle(platform::AcceptedConnection& connection) const {
  HandleConnection(std::move(connection.socket), connection.peerAddress, connection.loopback, serverPort_);
}
