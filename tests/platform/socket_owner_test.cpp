// Who holds the other end of a loopback connection, as the kernel says:
// from either side, before and after the accept, over IPv4 and IPv6, and
// for a peer of another account (a child that gives up root; skipped where
// the test cannot change its user).
#include "platform/socket_owner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/net.h"

namespace {

constexpr unsigned kNobody = 65534;

struct Listening {
  platform::Socket socket;
  std::uint16_t port = 0;
};

Listening Listen(platform::ListenAddress where) {
  Listening listening;
  listening.socket = platform::BindListener(0, where, nullptr);
  if (!listening.socket.Valid() || !platform::Listen(listening.socket, nullptr)) return Listening{};
  listening.port = platform::LocalPort(listening.socket);
  return listening;
}

// Both ways, read through sock_diag and through the tables: the same owner.
void ExpectOwner(const platform::Socket& connection, unsigned uid, bool accepted) {
  for (const platform::SocketOwner& owner :
       {platform::OtherEndOwner(connection), platform::OtherEndOwnerFromTables(connection)}) {
    ASSERT_TRUE(owner.found) << owner.reason;
    EXPECT_EQ(owner.uid, uid);
    EXPECT_EQ(owner.inode != 0, accepted);
  }
}

TEST(SocketOwner, EitherSideFindsTheOtherBeforeAndAfterTheAccept) {
  Listening listening = Listen(platform::ListenAddress::kLoopbackIpv4);
  ASSERT_TRUE(listening.socket.Valid());
  platform::Socket client = platform::ConnectLoopback(listening.port, 2000);
  ASSERT_TRUE(client.Valid());
  // Still in the listener's queue: the account is known, no process holds it.
  ExpectOwner(client, platform::EffectiveUser(), false);
  platform::AcceptedConnection accepted = platform::Accept(listening.socket);
  ASSERT_TRUE(accepted.socket.Valid());
  ExpectOwner(client, platform::EffectiveUser(), true);
  ExpectOwner(accepted.socket, platform::EffectiveUser(), true);
  // A socket with no other end has no owner to find.
  EXPECT_FALSE(platform::OtherEndOwner(listening.socket).found);
}

TEST(SocketOwner, AnIpv6PeerIsFoundToo) {
  Listening listening = Listen(platform::ListenAddress::kLoopbackIpv6);
  if (!listening.socket.Valid()) GTEST_SKIP() << "no IPv6 loopback here";
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  platform::Socket client(fd);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_addr = in6addr_loopback;
  to.sin6_port = htons(listening.port);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  platform::AcceptedConnection accepted = platform::Accept(listening.socket);
  ASSERT_TRUE(accepted.socket.Valid());
  ExpectOwner(accepted.socket, platform::EffectiveUser(), true);
  ExpectOwner(client, platform::EffectiveUser(), true);
}

// An IPv6 socket bound to ::ffff:127.0.0.1 (or connected to it) holds an
// IPv4 connection: a dual-stack listener, a dual-stack client.
platform::Socket DualStackListener() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  platform::Socket listener(fd);
  const int off = 0;
  sockaddr_in6 at{};
  at.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &at.sin6_addr);
  if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || !platform::Listen(listener, nullptr)) {
    return platform::Socket();
  }
  return listener;
}

platform::Socket DualStackClient(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  platform::Socket client(fd);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return platform::Socket();
  return client;
}

// Whichever end is a dual-stack socket, each side finds the other as the
// IPv4 connection it is, through sock_diag and through the tables (the
// dual-stack end's row is in /proc/net/tcp6, its addresses mapped).
TEST(SocketOwner, AnIpv4ConnectionHeldByADualStackSocketIsFoundFromEitherEnd) {
  const struct {
    const char* what;
    bool dualStackListener;
    bool dualStackClient;
  } cases[] = {
      {"a dual-stack client of an IPv4 listener", false, true},
      {"an IPv4 client of a dual-stack listener", true, false},
      {"a dual-stack client of a dual-stack listener", true, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    platform::Socket listener = row.dualStackListener ? DualStackListener() : Listen(platform::ListenAddress::kLoopbackIpv4).socket;
    ASSERT_TRUE(listener.Valid());
    const std::uint16_t port = platform::LocalPort(listener);
    platform::Socket client = row.dualStackClient ? DualStackClient(port) : platform::ConnectLoopback(port, 2000);
    ASSERT_TRUE(client.Valid());
    platform::AcceptedConnection accepted = platform::Accept(listener);
    ASSERT_TRUE(accepted.socket.Valid());
    ExpectOwner(client, platform::EffectiveUser(), true);
    ExpectOwner(accepted.socket, platform::EffectiveUser(), true);
    EXPECT_TRUE(accepted.loopback) << accepted.peerAddress;
  }
}

TEST(SocketOwner, APeerOfAnotherAccountIsThatAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
  Listening listening = Listen(platform::ListenAddress::kLoopbackIpv4);
  ASSERT_TRUE(listening.socket.Valid());
  int hold[2];
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    platform::Socket mine = platform::ConnectLoopback(listening.port, 2000);
    char byte;
    // Holds the connection until the test closes its end of the pipe.
    ::close(hold[1]);
    while (::read(hold[0], &byte, 1) < 0) {
    }
    ::_exit(mine.Valid() ? 0 : 4);
  }
  ::close(hold[0]);
  platform::AcceptedConnection accepted = platform::Accept(listening.socket);
  ASSERT_TRUE(accepted.socket.Valid());
  ExpectOwner(accepted.socket, kNobody, true);
  EXPECT_NE(platform::AccountName(kNobody).find("uid 65534"), std::string::npos);
  ::close(hold[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
