#include "platform/write_waiter.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/socket_access.h"

namespace platform {

namespace {

// Pieces handed to one sendmsg; the rest go in the next call.
constexpr std::size_t kPiecesPerSend = 64;

}  // namespace

long SendAvailable(const Socket& socket, const std::string_view* pieces, std::size_t count) {
  long total = 0;
  std::size_t next = 0;
  while (next < count) {
    iovec vectors[kPiecesPerSend];
    std::size_t used = 0;
    std::size_t bytes = 0;
    for (; next + used < count && used < kPiecesPerSend; ++used) {
      vectors[used].iov_base = const_cast<char*>(pieces[next + used].data());
      vectors[used].iov_len = pieces[next + used].size();
      bytes += pieces[next + used].size();
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    ssize_t n = ::sendmsg(SocketAccess::Fd(socket), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return total > 0 ? total : kWouldBlock;
    if (n < 0) return -1;
    total += n;
    if (static_cast<std::size_t>(n) < bytes) return total;  // full for now
    next += used;
  }
  return total;
}

WriteWaiter::WriteWaiter() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WriteWaiter::~WriteWaiter() {
  if (wake_ >= 0) ::close(wake_);
}

void WriteWaiter::Wake() {
  if (wake_ < 0) return;
  const std::uint64_t one = 1;
  // Fails only when the counter is at its limit: a wake-up is pending anyway.
  (void)!::write(wake_, &one, sizeof one);
}

void WriteWaiter::Wait(const std::vector<const Socket*>& sockets, int timeoutMs, std::vector<bool>& ready) {
  std::vector<pollfd> waiters;
  waiters.reserve(sockets.size() + 1);
  for (const Socket* socket : sockets) waiters.push_back({SocketAccess::Fd(*socket), POLLOUT, 0});
  if (wake_ >= 0) {
    waiters.push_back({wake_, POLLIN, 0});
  } else if (timeoutMs < 0 || timeoutMs > kBlindWaitMs) {
    timeoutMs = kBlindWaitMs;
  }
  int result;
  do {
    result = ::poll(waiters.data(), waiters.size(), timeoutMs);
  } while (result < 0 && errno == EINTR);
  ready.assign(sockets.size(), false);
  if (result <= 0) return;
  for (std::size_t i = 0; i < sockets.size(); ++i) ready[i] = waiters[i].revents != 0;
  if (wake_ >= 0 && waiters.back().revents != 0) {
    std::uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  }
}

}  // namespace platform
