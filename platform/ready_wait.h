// What one thread needs to serve standard input and many sockets at once
// without a thread per stream: one wait on all of them, and receives that
// take only what has come in.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/net.h"

namespace platform {

// A socket one wait watches: for bytes to read (or its close), or for room
// to send. ready is set by the wait: the next call on the socket will not
// wait (it may tell of a close or an error).
struct WatchedSocket {
  const Socket* socket = nullptr;
  bool toSend = false;
  bool ready = false;
};

// Waits until standard input can be read (when inputReady is not null: it
// is set then), one of the sockets is ready, or timeoutMs passed (negative:
// no limit). A signal ends the wait early with nothing ready. False only
// when the wait itself failed.
bool WaitForInputOrSockets(bool* inputReady, std::vector<WatchedSocket>& sockets, int timeoutMs);

// ReceiveAvailable's answer when nothing has come in yet.
inline constexpr long kNothingYet = -4;

// Up to size bytes that have come in, never waiting (MSG_DONTWAIT): the
// count, 0 when the peer closed, kNothingYet, -1 on an error. EINTR is
// retried.
long ReceiveAvailable(const Socket& socket, char* buffer, std::size_t size);

}  // namespace platform
