// The threads that serve connections, and who gets one. Every connection
// has a thread of its own for as long as it lasts, but a thread whose
// connection has ended waits a while for the next one instead of dying, so
// a busy resident does not pay for creating and destroying a thread per
// request.
//
// Slots: the listener serves every interface, and a peer elsewhere on the
// network could otherwise hold every thread with connections that send
// nothing. So peers outside loopback hold at most a part of the slots, in
// total and per address block (ConnectionSlots); the rest stay for loopback
// peers (mw itself, the local user's tools), which are limited only by the
// total. Another account's peer on this machine is outside here too, and
// its 127.0.0.1 is one outside address.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/net.h"
#include "server/connection_slots.h"

class ConnectionThreads {
 public:
  // An idle thread ends after idleMs without work; one whose connection
  // ends while maxIdle threads wait already ends at once, so after a flood
  // of connections only a few threads (and their stacks) stay.
  ConnectionThreads(SlotLimits limits, int idleMs, int maxIdle, std::uint16_t serverPort);
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Hands the connection to an idle thread or to a new one. False when the
  // peer's class has no free slot or no thread could be started: the
  // connection was not taken, and closes when the caller drops it. The
  // object must outlive its threads (the server's lives as long as the
  // process).
  bool Serve(platform::AcceptedConnection& connection);

 private:
  void GiveSlot(bool loopback, const std::string& address);
  void Work(platform::AcceptedConnection first);
  void Handle(platform::AcceptedConnection& connection);

  // Constant after construction.
  const int idleMs_;
  const int maxIdle_;
  const std::uint16_t serverPort_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<platform::AcceptedConnection> waiting_;  // guarded by mutex_
  int idle_ = 0;   // threads waiting for work; guarded by mutex_
  int live_ = 0;   // threads alive; guarded by mutex_
  ConnectionSlots slots_;  // connections taken and not yet ended; guarded by mutex_
};
