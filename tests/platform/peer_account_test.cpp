// Who counts as a loopback peer: the decision over every kind of answer the
// kernel may give about the other end, and the accept that applies it to a
// real connection.
#include "platform/peer_account.h"

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ClassifyPeer(c.loopbackAddress, c.owner, kMe), c.kind) << c.what;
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
