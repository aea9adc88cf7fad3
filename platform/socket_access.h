// The descriptor inside a Socket, for the platform files that make system
// calls on it. Nothing outside platform/ includes this.
#pragma once

#include "platform/net.h"

namespace platform {

struct SocketAccess {
  static int Fd(const Socket& socket) { return socket.fd_; }
};

}  // namespace platform
