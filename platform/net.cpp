#include "platform/net.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/peer_account.h"
#include "platform/socket_access.h"

namespace platform {

namespace {

int FdOf(const Socket& socket) { return SocketAccess::Fd(socket); }

bool SetTimeoutOption(const Socket& socket, int option, int timeoutMs) {
  if (!socket.Valid()) return false;
  timeval tv{};
  tv.tv_sec = timeoutMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
  return setsockopt(FdOf(socket), SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

std::string NumericAddress(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string NumericIpv4(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

bool IsLoopbackIpv4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// ::1, or an IPv4 loopback address as a dual-stack socket writes it.
bool IsLoopbackIpv6(const in6_addr& address) {
  if (IN6_IS_ADDR_LOOPBACK(&address)) return true;
  return IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
}

// Connects the non-blocking socket within timeoutMs, then puts it back in
// blocking mode with receive and send time-outs of timeoutMs: the
// per-operation time-outs bound every later call. Invalid on any failure.
Socket ConnectWithin(Socket socket, const sockaddr* address, socklen_t length, int timeoutMs) {
  const int fd = FdOf(socket);
  if (::connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) return Socket();
    pollfd waiter{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiter, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready != 1) return Socket();
    int error = 0;
    socklen_t errorLength = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) return Socket();
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Socket();
  if (!SetReceiveTimeout(socket, timeoutMs) || !SetSendTimeout(socket, timeoutMs)) return Socket();
  return socket;
}

}  // namespace

Socket::~Socket() { Close(); }

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string NetErrorText(int errorNumber) {
  char buffer[256] = {0};
  // The GNU form returns a pointer that may or may not be the buffer.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

Socket BindListener(std::uint16_t port, ListenAddress where, int* errorNumber) {
  const bool v6 = where == ListenAddress::kLoopbackIpv6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (errorNumber) *errorNumber = errno;
    return Socket();
  }
  Socket listener(fd);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (v6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_loopback;
    a6->sin6_port = htons(port);
    length = sizeof *a6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
    a4->sin_family = AF_INET;
    a4->sin_addr.s_addr = htonl(where == ListenAddress::kEveryIpv4 ? INADDR_ANY : INADDR_LOOPBACK);
    a4->sin_port = htons(port);
    length = sizeof *a4;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errorNumber) *errorNumber = errno;
    return Socket();
  }
  return listener;
}

bool Listen(const Socket& listener, int* errorNumber) {
  if (::listen(FdOf(listener), SOMAXCONN) != 0) {
    if (errorNumber) *errorNumber = errno;
    return false;
  }
  return true;
}

std::uint16_t LocalPort(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(FdOf(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

AcceptedConnection Accept(const Socket& listener) {
  AcceptedConnection accepted;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int fd = ::accept4(FdOf(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  if (fd < 0) {
    accepted.errorNumber = errno;
    accepted.transient = errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EPROTO;
    return accepted;
  }
  accepted.socket = Socket(fd);
  accepted.peerAddress = NumericAddress(peer);
  accepted.loopback = IsLoopbackPeerOfThisAccount(accepted.socket);
  return accepted;
}

bool IsLoopbackAddress(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return IsLoopbackIpv4(v4);
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IsLoopbackIpv6(v6);
}

std::string AddressBlock(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return NumericIpv4(v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return NumericIpv4(v4);
  }
  std::memset(v6.s6_addr + 8, 0, 8);
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

bool CountsAsLoopbackPeer(const std::string& address) {
  static const bool narrow = [] {
    const char* value = std::getenv("MW_TEST_NARROW_LOOPBACK");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  if (!IsLoopbackAddress(address)) return false;
  if (!narrow) return true;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return std::memcmp(&v6.s6_addr[12], "\x7f\0\0\x01", 4) == 0;
  }
  return address == "127.0.0.1";
}

bool PeerEndpoint(const Socket& connection, std::string& address, std::uint16_t& port) {
  sockaddr_storage theirs{};
  socklen_t length = sizeof theirs;
  if (::getpeername(FdOf(connection), reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return false;
  if (theirs.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in&>(theirs).sin_port);
  } else if (theirs.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(theirs).sin6_port);
  } else {
    return false;
  }
  address = NumericAddress(theirs);
  return true;
}

bool ReachesLoopback(const void* address, std::size_t length) {
  sockaddr_storage to{};
  std::memcpy(&to, address, std::min(length, sizeof to));
  if (to.ss_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const in_addr& v4 = reinterpret_cast<const sockaddr_in&>(to).sin_addr;
    return v4.s_addr == htonl(INADDR_ANY) || IsLoopbackIpv4(v4);
  }
  if (to.ss_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(to).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6) && std::memcmp(&v6.s6_addr[12], "\0\0\0\0", 4) == 0) return true;
    return IN6_IS_ADDR_UNSPECIFIED(&v6) || IsLoopbackIpv6(v6);
  }
  return false;
}

Socket ConnectAddress(int family, int type, int protocol, const void* address, std::size_t length, int timeoutMs) {
  Socket socket(::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
  if (!socket.Valid()) return Socket();
  return ConnectWithin(std::move(socket), static_cast<const sockaddr*>(address), static_cast<socklen_t>(length),
                       timeoutMs);
}

Socket ConnectLoopback(std::uint16_t port, int timeoutMs, const std::string& fromAddress) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) return Socket();
  if (!fromAddress.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr) != 1) return Socket();
    if (::bind(FdOf(socket), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return Socket();
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return ConnectWithin(std::move(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address, timeoutMs);
}

int OpenSocketCloseOnExec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

bool SetReceiveTimeout(const Socket& socket, int timeoutMs) {
  return SetTimeoutOption(socket, SO_RCVTIMEO, timeoutMs);
}

bool SetSendTimeout(const Socket& socket, int timeoutMs) {
  return SetTimeoutOption(socket, SO_SNDTIMEO, timeoutMs);
}

bool SetNoDelay(const Socket& socket) {
  int on = 1;
  return socket.Valid() && ::setsockopt(FdOf(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool SendAll(const Socket& socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(FdOf(socket), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(const Socket& socket, std::string_view head, std::string_view body) {
  std::size_t sent = 0;
  const std::size_t total = head.size() + body.size();
  while (sent < total) {
    iovec parts[2];
    int count = 0;
    if (sent < head.size()) {
      parts[count++] = iovec{const_cast<char*>(head.data() + sent), head.size() - sent};
      if (!body.empty()) parts[count++] = iovec{const_cast<char*>(body.data()), body.size()};
    } else {
      const std::size_t at = sent - head.size();
      parts[count++] = iovec{const_cast<char*>(body.data() + at), body.size() - at};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    ssize_t n = ::sendmsg(FdOf(socket), &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t SendWithoutWaiting(const Socket& socket, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(FdOf(socket), data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

long Receive(const Socket& socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(FdOf(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

std::string ReceiveAll(const Socket& socket, std::size_t piece) {
  std::string answer;
  std::string buffer(piece, '\0');
  for (;;) {
    const long n = Receive(socket, buffer.data(), buffer.size());
    if (n <= 0) return answer;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

long ReceiveWithin(const Socket& socket, char* buffer, std::size_t size, int timeoutMs) {
  pollfd waiter{FdOf(socket), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Rounded up, so the wait never ends before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = ::poll(&waiter, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      return kTimedOut;
    }
    // Readable: data, the peer's close or an error; recv tells which.
    ssize_t n = ::recv(FdOf(socket), buffer, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n < 0 ? -1 : static_cast<long>(n);
  }
}

void AwaitReadable(const Socket& socket) {
  pollfd waiter{FdOf(socket), POLLIN, 0};
  while (::poll(&waiter, 1, -1) < 0 && errno == EINTR) {
  }
}

bool PeerHasClosed(const Socket& socket) {
  pollfd probe{FdOf(socket), POLLRDHUP, 0};
  int ready;
  do ready = ::poll(&probe, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void ShutdownSend(const Socket& socket) { ::shutdown(FdOf(socket), SHUT_WR); }
void ShutdownBoth(const Socket& socket) { ::shutdown(FdOf(socket), SHUT_RDWR); }

}  // namespace platform
