#include "platform/ready_wait.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_access.h"

namespace platform {

bool WaitForInputOrSockets(bool* inputReady, std::vector<WatchedSocket>& sockets, int timeoutMs) {
  std::vector<pollfd> waiters;
  waiters.reserve(sockets.size() + 1);
  for (const WatchedSocket& watched : sockets)
    waiters.push_back({SocketAccess::Fd(*watched.socket), static_cast<short>(watched.toSend ? POLLOUT : POLLIN), 0});
  if (inputReady != nullptr) waiters.push_back({STDIN_FILENO, POLLIN, 0});
  const int result = ::poll(waiters.data(), waiters.size(), timeoutMs);
  for (std::size_t i = 0; i < sockets.size(); ++i) sockets[i].ready = result > 0 && waiters[i].revents != 0;
  if (inputReady != nullptr) *inputReady = result > 0 && waiters.back().revents != 0;
  return result >= 0 || errno == EINTR;
}

long ReceiveAvailable(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(SocketAccess::Fd(socket), buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : -1;
  }
}

}  // namespace platform
