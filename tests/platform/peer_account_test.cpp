// Who counts as a loopback peer: the decision over every kind of answer the
// kernel may give about the other end, and the accept that applies it to a
// real connection.
#include "platform/peer_account.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

platform::SocketOwner Owner(bool found, bool readable, unsigned uid, unsigned long long inode) {
  platform::SocketOwner owner;
  owner.found = found;
  owner.readable = readable;
  owner.uid = uid;
  owner.inode = inode;
  return owner;
}

}  // namespace

TEST(PeerAccount, OnlyALoopbackSocketHeldByThisAccountIsALoopbackPeer) {
  using platform::PeerKind;
  constexpr unsigned kMe = 0, kOther = 65534;
  struct Case {
    const char* what;
    bool loopbackAddress;
    platform::SocketOwner owner;
    PeerKind kind;
    std::vector<unsigned> named = {};
  } cases[] = {
      {"this account's process", true, Owner(true, true, kMe, 4242), PeerKind::kThisAccount},
      {"another account's process", true, Owner(true, true, kOther, 4242), PeerKind::kOtherAccount},
      {"an address outside loopback, whatever holds it", false, Owner(true, true, kMe, 4242),
       PeerKind::kOutsideAddress},
      // The kernel cannot tell: fail closed.
      {"neither sock_diag nor the tables readable", true, Owner(false, false, 0, 0), PeerKind::kUnreadable},
      {"no such socket shown", true, Owner(false, true, 0, 0), PeerKind::kNotShown},
      // Closed by its maker before the accept: the kernel reports uid 0 and
      // no inode, which must not pass for a resident that runs as root.
      {"a socket no process holds", true, Owner(true, true, kMe, 0), PeerKind::kNotShown},
      // A server of an account the settings name (outbound only).
      {"an account the caller names", true, Owner(true, true, kOther, 4242), PeerKind::kNamedAccount, {kOther}},
      {"a named account's socket no process holds", true, Owner(true, true, kOther, 0), PeerKind::kNotShown, {kOther}},
      {"another account than the named one", true, Owner(true, true, kOther, 4242), PeerKind::kOtherAccount, {7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ClassifyPeer(c.loopbackAddress, c.owner, kMe, c.named), c.kind) << c.what;
  }
}

// A server's end belongs to no process until it accepts: the judgement of
// a connection this process opened waits for that, and a server that never
// accepts is not taken for this account's.
TEST(PeerAccount, TheOpenedSideWaitsForTheServersAccept) {
  using platform::ConnectionSide;
  platform::Socket listener = platform::BindListener(0, platform::ListenAddress::kLoopbackIpv4, nullptr);
  ASSERT_TRUE(listener.Valid() && platform::Listen(listener, nullptr));
  const std::uint16_t port = platform::LocalPort(listener);

  platform::Socket unaccepted = platform::ConnectLoopback(port, 2000);
  ASSERT_TRUE(unaccepted.Valid());
  const platform::OtherEnd waiting = platform::JudgeOtherEnd(unaccepted, ConnectionSide::kOpened, {}, 200);
  EXPECT_EQ(waiting.kind, platform::PeerKind::kNotShown);
  EXPECT_EQ(waiting.address, "127.0.0.1");
  EXPECT_EQ(waiting.port, port);

  platform::Socket later = platform::ConnectLoopback(port, 2000);
  ASSERT_TRUE(later.Valid());
  platform::AcceptedConnection first, second;
  std::thread server([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first = platform::Accept(listener);
    second = platform::Accept(listener);
  });
  EXPECT_EQ(platform::JudgeOtherEnd(later, ConnectionSide::kOpened, {}, 60000).kind, platform::PeerKind::kThisAccount);
  server.join();
}

TEST(PeerAccount, TheAcceptDecidesFromTheRealSocket) {
  platform::Socket listener = platform::BindListener(0, platform::ListenAddress::kLoopbackIpv4, nullptr);
  ASSERT_TRUE(listener.Valid() && platform::Listen(listener, nullptr));
  const std::uint16_t port = platform::LocalPort(listener);

  platform::Socket mine = platform::ConnectLoopback(port, 2000);
  ASSERT_TRUE(mine.Valid());
  platform::AcceptedConnection held = platform::Accept(listener);
  ASSERT_TRUE(held.socket.Valid());
  EXPECT_TRUE(held.loopback);

  // Sent and closed before the accept: nobody holds the other end any more.
  platform::Socket gone = platform::ConnectLoopback(port, 2000);
  ASSERT_TRUE(gone.Valid());
  ASSERT_TRUE(platform::SendAll(gone, "GET /health HTTP/1.1\r\n\r\n"));
  gone.Close();
  platform::AcceptedConnection orphan = platform::Accept(listener);
  ASSERT_TRUE(orphan.socket.Valid());
  EXPECT_FALSE(orphan.loopback);
}
