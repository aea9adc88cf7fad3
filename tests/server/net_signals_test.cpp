// The socket and signal layer under the server: loopback recognition,
// time-outs, and the shutdown event.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "platform/net.h"
#include "platform/signals.h"

TEST(Net, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.0.0.2", true},        {"127.255.255.254", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"128.0.0.1", false},      {"192.168.1.5", false},
      {"::", false},         {"::ffff:10.0.0.1", false}, {"", false},               {"localhost", false},
      // The address is read, not its spelling: a mapped loopback address in
      // any form is loopback (a client must judge it), the v4-compatible
      // form is not IPv4 at all.
      {"::FFFF:127.0.0.1", true}, {"0:0:0:0:0:ffff:7f00:2", true}, {"::ffff:7f00:1", true}, {"::127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsLoopbackAddress(c.address), c.loopback) << c.address;
}

// What one party is taken to hold: an IPv4 address alone, however it is
// written; an IPv6 address's /64, so every host of one subnet is one key;
// text that is no address as it is.
TEST(Net, AddressBlocks) {
  struct Case {
    const char* address;
    const char* block;
  } cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"203.0.113.8", "203.0.113.8"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"::FFFF:cb00:7107", "203.0.113.7"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:fffe", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:a:b:c:d", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"not an address", "not an address"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::AddressBlock(c.address), c.block) << c.address;
}

TEST(Net, ListenerAcceptsLoopbackClientAndReportsPeer) {
  int error = 0;
  platform::Socket listener = platform::BindListener(0, &error);
  ASSERT_TRUE(listener.Valid()) << platform::NetErrorText(error);
  ASSERT_TRUE(platform::Listen(listener, &error));
  std::uint16_t port = platform::LocalPort(listener);
  ASSERT_NE(port, 0);

  platform::Socket client = platform::ConnectLoopback(port, 1000);
  ASSERT_TRUE(client.Valid());
  platform::AcceptedConnection accepted = platform::Accept(listener);
  ASSERT_TRUE(accepted.socket.Valid());
  EXPECT_EQ(accepted.peerAddress, "127.0.0.1");
  EXPECT_TRUE(accepted.loopback);

  ASSERT_TRUE(platform::SendAll(client, "ping"));
  char buffer[16];
  ASSERT_EQ(platform::Receive(accepted.socket, buffer, sizeof buffer), 4);

  // A receive with nothing coming ends at its time-out.
  platform::SetReceiveTimeout(accepted.socket, 100);
  EXPECT_EQ(platform::Receive(accepted.socket, buffer, sizeof buffer), -1);
  // A wait of its own is told apart from an error and never ends early.
  for (int timeoutMs : {0, 1, 7, 120}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::ReceiveWithin(accepted.socket, buffer, sizeof buffer, timeoutMs), platform::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(timeoutMs));
  }

  // Bytes waiting to be read are not a close, and the probe takes none of them.
  EXPECT_FALSE(platform::PeerHasClosed(accepted.socket));
  ASSERT_TRUE(platform::SendAll(client, "next"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(platform::PeerHasClosed(accepted.socket));

  // A send to a peer that has gone must fail, not kill the process.
  client.Close();
  // The close reaches the peer a moment later; a starved machine may take longer.
  bool closed = false;
  for (int i = 0; i < 3000 && !(closed = platform::PeerHasClosed(accepted.socket)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(closed);
  EXPECT_EQ(platform::ReceiveWithin(accepted.socket, buffer, sizeof buffer, 100), 4);
  bool sent = true;
  for (int i = 0; i < 50 && sent; ++i) sent = platform::SendAll(accepted.socket, std::string(65536, 'x'));
  EXPECT_FALSE(sent);
}

TEST(Net, SecondListenerOnSamePortFails) {
  platform::Socket first = platform::BindListener(0, nullptr);
  ASSERT_TRUE(platform::Listen(first, nullptr));
  int error = 0;
  platform::Socket second = platform::BindListener(platform::LocalPort(first), &error);
  EXPECT_FALSE(second.Valid());
  EXPECT_NE(error, 0);
}

TEST(Net, ConnectToClosedPortFails) {
  std::uint16_t port;
  {
    platform::Socket probe = platform::BindListener(0, nullptr);
    port = platform::LocalPort(probe);
  }
  EXPECT_FALSE(platform::ConnectLoopback(port, 500).Valid());
}

TEST(Signals, ShutdownEventIsStickyAndWakesEveryWaiter) {
  platform::ClearShutdown();
  EXPECT_FALSE(platform::ShutdownRequested());
  EXPECT_FALSE(platform::WaitForShutdownFor(20));

  std::thread a([] { platform::WaitForShutdown(); });
  std::thread b([] { platform::WaitForShutdown(); });
  platform::RequestShutdown();
  a.join();
  b.join();
  EXPECT_TRUE(platform::ShutdownRequested());
  EXPECT_TRUE(platform::WaitForShutdownFor(0));
  platform::ClearShutdown();
  EXPECT_FALSE(platform::ShutdownRequested());
}

TEST(Signals, TermAndIntSetTheEventInsteadOfEndingTheProcess) {
  platform::InstallShutdownSignals();
  for (int signal : {SIGTERM, SIGINT}) {
    platform::ClearShutdown();
    std::raise(signal);
    EXPECT_TRUE(platform::WaitForShutdownFor(1000)) << signal;
  }
  std::raise(SIGPIPE);  // ignored
  platform::ClearShutdown();
}
