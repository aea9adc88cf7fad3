// The threads that serve connections: every connection has a thread of its
// own for as long as it lasts, but a thread whose connection has ended waits
// a while for the next one instead of dying, so a busy resident does not
// pay for creating and destroying a thread per request.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "platform/net.h"

class ConnectionThreads {
 public:
  // At most maxThreads connections are served at once; an idle thread ends
  // after idleMs without work.
  ConnectionThreads(int maxThreads, int idleMs, std::uint16_t serverPort);
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to an idle thread or to a new one. False when every
  // allowed thread is busy or no thread could be started: the connection was
  // not taken, and closes when the caller drops it. The object must outlive
  // its threads (the server's lives as long as the process).
  bool Serve(platform::AcceptedConnection& connection);

 private:
  void Work(platform::AcceptedConnection first);
  void Handle(platform::AcceptedConnection& connection) const;

  // Constant after construction.
  const int maxThreads_;
  const int idleMs_;
  const std::uint16_t serverPort_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<platform::AcceptedConnection> waiting_;  // guarded by mutex_
  int idle_ = 0;   // threads waiting for work; guarded by mutex_
  int live_ = 0;   // threads alive; guarded by mutex_
};
