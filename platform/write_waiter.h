// What one thread needs to write to many sockets without ever waiting on a
// single one: sends that take only what a socket accepts at once, and a
// wait until any of the full sockets takes bytes again or another thread
// has new work.
//
// The sockets stay in blocking mode: a reader on another thread keeps its
// blocking receives on the same descriptor; only these sends do not wait.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/net.h"

namespace platform {

// SendAvailable's answer when the socket took nothing (its buffer is full).
inline constexpr long kWouldBlock = -3;

// Sends the pieces, in order, as far as the socket takes them now
// (MSG_DONTWAIT, MSG_NOSIGNAL): the count of bytes sent (more than 0),
// kWouldBlock when it took none, -1 when the send failed (the peer is gone,
// the socket was shut down). EINTR is retried. Nothing to send counts as 0.
long SendAvailable(const Socket& socket, const std::string_view* pieces, std::size_t count);

// Waits for sockets to become writable. Wake may be called from any
// thread, also during a Wait; one thread waits at a time.
class WriteWaiter {
 public:
  // Opens the wake-up descriptor (an eventfd). Without one (out of
  // descriptors) a wait lasts at most kBlindWaitMs, so wake-ups are late but
  // never lost.
  WriteWaiter();
  ~WriteWaiter();
  WriteWaiter(const WriteWaiter&) = delete;
  WriteWaiter& operator=(const WriteWaiter&) = delete;

  static constexpr int kBlindWaitMs = 10;

  // Ends the current Wait, or the next one if none is running, at once.
  void Wake();

  // Waits until one of the sockets can take bytes or has failed (its next
  // send tells which), Wake was called, or timeoutMs passed (negative: no
  // limit). ready gets one entry per socket, true for those that can be
  // tried again. Consumes the wake-up.
  void Wait(const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& ready);

 private:
  int wake_ = -1;  // eventfd; constant after construction
};

}  // namespace platform
