// TCP sockets for the resident's listener and its loopback clients. Every
// descriptor made here is close-on-exec; sends never raise SIGPIPE. Failures
// are values: an invalid Socket or a negative count, with the system's error
// number where the caller may want to print it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An owned socket descriptor, closed when the object dies. Move-only; one
// thread uses a Socket at a time, except ShutdownBoth, which may be called
// from another thread to wake a blocked accept or receive.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return fd_ >= 0; }
  void Close();
  // Hands the descriptor over to a library that takes sockets in (libcurl):
  // the caller owns what is returned, and this Socket is left invalid.
  int Release();

 private:
  friend struct SocketAccess;
  int fd_ = -1;
};

// The text of a system error number (strerror_r).
std::string NetErrorText(int errorNumber);

// Where a listener is bound: every IPv4 interface, or one loopback address.
enum class ListenAddress { kEveryIpv4, kLoopbackIpv4, kLoopbackIpv6 };

// A TCP socket bound at the port to the address, with SO_REUSEADDR (a port
// in TIME_WAIT can be bound again; two live listeners still cannot share
// it); an IPv6 socket serves IPv6 only. Port 0 picks a free port (see
// LocalPort). On failure the result is invalid and *errorNumber holds errno.
Socket BindListener(std::uint16_t port, ListenAddress address, int* errorNumber);
// Bound to every IPv4 interface.
inline Socket BindListener(std::uint16_t port, int* errorNumber) {
  return BindListener(port, ListenAddress::kEveryIpv4, errorNumber);
}

// listen() with the largest backlog the system allows; false with
// *errorNumber on failure.
bool Listen(const Socket& listener, int* errorNumber);

// The port a bound socket has; 0 when it cannot be read.
std::uint16_t LocalPort(const Socket& socket);

// One accepted connection (accept4 with SOCK_CLOEXEC). On failure the socket
// is invalid, errorNumber set, and transient true when accepting again at
// once makes sense (interrupted, connection aborted by the peer); other
// failures (out of descriptors or memory) call for a pause.
// loopback is decided here, once for the connection's life, and is the only
// place any door learns it: a loopback address whose socket a process of
// this account holds (IsLoopbackPeerOfThisAccount, platform/peer_account.h;
// a dual-stack client's ::ffff:127.0.0.1 socket counts as what it is).
// A peer of another account on this machine is a peer from outside.
struct AcceptedConnection {
  Socket socket;
  std::string peerAddress;  // numeric text, "127.0.0.1" or "::1"
  bool loopback = false;    // a loopback peer of this account
  int errorNumber = 0;
  bool transient = false;
};
AcceptedConnection Accept(const Socket& listener);

// True for 127.0.0.0/8, ::1 and ::ffff:127.x.x.x in any numeric text form
// (the address is read, not its spelling compared).
bool IsLoopbackAddress(const std::string& address);

// The block of addresses one party is taken to hold, as a key: an IPv4
// address alone (a /32, also when written IPv4-mapped as ::ffff:a.b.c.d),
// an IPv6 address's first 64 bits ("2001:db8:1:2::/64": one site's subnet,
// whose hosts pick any of the rest), and any other text as it is given.
// What is counted per outside party (messages, password guesses) is
// counted per block, so a second address of the same subnet is no fresh
// allowance.
std::string AddressBlock(const std::string& address);

// The other end's numeric address ("127.0.0.1", "::1", "::ffff:127.0.0.1")
// and port, as the kernel has them for the connected socket; false when it
// has no other end.
bool PeerEndpoint(const Socket& connection, std::string& address, std::uint16_t& port);

// Whether an accepted peer's address counts as loopback: IsLoopbackAddress,
// except that with MW_TEST_NARROW_LOOPBACK=1 in the environment only
// 127.0.0.1 and ::1 do. Tests and benchmarks use this to play peers from
// outside on a machine whose only interface is loopback (127.0.0.2 then
// stands for a remote host); it can only take trust away, never give it.
bool CountsAsLoopbackPeer(const std::string& address);

// A connection to 127.0.0.1 at the port, from the given local address of
// 127.0.0.0/8 when one is named. The connect itself waits at most
// timeoutMs; afterwards receive and send time-outs of timeoutMs are set.
// Invalid on any failure (refused, timed out).
Socket ConnectLoopback(std::uint16_t port, int timeoutMs, const std::string& fromAddress = std::string());

// A bare socket of the given family, type and protocol, close-on-exec, for
// libraries that let the caller open their sockets (libcurl); the caller
// owns the returned descriptor. -1 on failure.
int OpenSocketCloseOnExec(int family, int type, int protocol);

// For such a library, which hands over the address it is about to connect
// to (a sockaddr of `length` bytes): whether that connection would stay on
// this machine's loopback: 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104, or the
// unspecified address (0.0.0.0, ::), which Linux connects to loopback.
bool ReachesLoopback(const void* address, std::size_t length);

// A stream socket of the family, type and protocol, close-on-exec,
// connected to that address within timeoutMs, back in blocking mode with
// receive and send time-outs of timeoutMs. Invalid on any failure.
Socket ConnectAddress(int family, int type, int protocol, const void* address, std::size_t length, int timeoutMs);

// Per-operation time-outs in milliseconds; 0 means none.
bool SetReceiveTimeout(const Socket& socket, int timeoutMs);
bool SetSendTimeout(const Socket& socket, int timeoutMs);
// Turns off send coalescing (TCP_NODELAY): small frames leave at once.
bool SetNoDelay(const Socket& socket);

// Send the whole buffer (MSG_NOSIGNAL, looping over partial sends); true when
// every byte went out, also for an empty buffer.
bool SendAll(const Socket& socket, const std::string& bytes);
// The head and then the body, as if they were one buffer, without joining
// them (a large answer's body is sent from where it lies): gathered sends,
// so the head never leaves alone in a small segment of its own.
bool SendAll(const Socket& socket, std::string_view head, std::string_view body);

// As many of the size bytes as the socket takes at once, never waiting
// (MSG_DONTWAIT | MSG_NOSIGNAL, looping over partial sends): the count sent,
// fewer than size when its buffer is full or the send failed.
std::size_t SendWithoutWaiting(const Socket& socket, const char* data, std::size_t size);

// Up to size bytes: the count, 0 when the peer closed, -1 on an error or a
// time-out (EINTR is retried).
long Receive(const Socket& socket, char* buffer, std::size_t size);

// Everything the peer sends until it closes or a receive fails, read in
// pieces of `piece` bytes.
std::string ReceiveAll(const Socket& socket, std::size_t piece);

// As Receive, but waits at most timeoutMs for the first byte whatever the
// socket's own time-out (0 or less waits not at all): the count, 0 when the
// peer closed, -1 on an error, kTimedOut when nothing came in time. Lets a
// caller hold one deadline over many reads.
inline constexpr long kTimedOut = -2;
long ReceiveWithin(const Socket& socket, char* buffer, std::size_t size, int timeoutMs);

// Waits until a receive would not wait: bytes came, the peer closed or the
// connection broke (the receive then says which). Holds no buffer while it
// waits (EINTR is retried).
void AwaitReadable(const Socket& socket);

// Whether the peer has closed its side or reset the connection, without
// waiting and without taking any byte it sent: lets a request that waits
// long notice that nobody is left to answer.
bool PeerHasClosed(const Socket& socket);

// Half-close the sending direction (after an answer), or both directions
// (wakes another thread blocked on this socket).
void ShutdownSend(const Socket& socket);
void ShutdownBoth(const Socket& socket);

}  // namespace platform
