#include "server/connection_threads.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "server/connection.h"

ConnectionThreads::ConnectionThreads(SlotLimits limits, int idleMs, int maxIdle, std::uint16_t serverPort)
    : idleMs_(idleMs), maxIdle_(maxIdle), serverPort_(serverPort), slots_(limits) {}

void ConnectionThreads::GiveSlot(bool loopback, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.Give(loopback, address);
}

bool ConnectionThreads::Serve(platform::AcceptedConnection& connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!slots_.Take(connection.loopback, connection.peerAddress)) return false;
    // Each waiting connection needs an idle thread of its own.
    if (static_cast<size_t>(idle_) > waiting_.size()) {
      waiting_.push_back(std::move(connection));
      wake_.notify_one();
      return true;
    }
    ++live_;
  }
  const bool loopback = connection.loopback;
  const std::string address = connection.peerAddress;
  try {
    std::thread(&ConnectionThreads::Work, this, std::move(connection)).detach();
    return true;
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --live_;
    }
    GiveSlot(loopback, address);
    return false;
  }
}

void ConnectionThreads::Work(platform::AcceptedConnection first) {
  Handle(first);
  for (;;) {
    platform::AcceptedConnection next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (idle_ >= maxIdle_ && waiting_.empty()) {
        --live_;
        return;
      }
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

void ConnectionThreads::Handle(platform::AcceptedConnection& connection) {
  const bool loopback = connection.loopback;
  const std::string address = connection.peerAddress;
  HandleConnection(std::move(connection.socket), address, loopback, serverPort_);
  GiveSlot(loopback, address);
}
