// A real resident ("mw boot") against peers that want to exhaust it: huge
// bodies it must refuse unread, slow requests it must cut, floods of idle
// connections that must not lock out loopback. The resident runs with
// MW_TEST_NARROW_LOOPBACK=1, so connections from 127.0.0.2 and up stand for
// peers elsewhere on the network.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "../cli/mw_process.h"
#include "platform/net.h"
#include "test_server.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kHostileMiB = 1 << 20;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A resident child of the test with outside peers played from 127.0.0.2
// and up; killed at the end however the test ends.
class HostileResident {
 public:
  HostileResident() : port_(testing_server::FreePort()) {
    world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && !Healthy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~HostileResident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }
  const MwWorld& world() const { return world_; }

  bool Healthy() const {
    return testing_server::Parse(testing_server::RawExchange(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status ==
           "200 OK";
  }

  // "VmRSS" (now) or "VmHWM" (the peak so far) of the resident, in bytes.
  std::uint64_t Memory(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
  }

 private:
  MwWorld world_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

platform::Socket Connect(std::uint16_t port, const std::string& from) {
  return platform::ConnectLoopback(port, 5000, from);
}

// What arrives until the server closes or timeoutMs pass without a byte.
std::string ReadUntilClosed(const platform::Socket& socket, int timeoutMs) {
  std::string received;
  char buffer[4096];
  long n;
  while ((n = platform::ReceiveWithin(socket, buffer, sizeof buffer, timeoutMs)) > 0)
    received.append(buffer, static_cast<size_t>(n));
  return received;
}

std::string PostHead(const std::string& target, std::uint64_t length, const std::string& headers = "") {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

// Each of these is answered from its head alone: the answer arrives while
// the client has not sent one byte of the body it announced.
TEST(HostilePeers, RefusedRequestsAreAnsweredBeforeTheirBodies) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  struct Case {
    const char* from;
    std::string head;
    const char* status;
    const char* bodyPart;
  } cases[] = {
      {"127.0.0.2", PostHead("/console/exec?bot=cli", 32 * kHostileMiB), "403 Forbidden", "/console/exec is loopback-only"},
      {"127.0.0.1", PostHead("/console/exec?bot=cli", 32 * kHostileMiB), "413 Payload Too Large",
       "command too large (limit 1 MiB)"},
      {"127.0.0.1", PostHead("/nowhere", 32 * kHostileMiB), "404 Not Found", "not found"},
      {"127.0.0.1", PostHead("/console/exec?bot=cli", 100, "Origin: http://evil.example\r\n"), "403 Forbidden",
       "cross-origin"},
      {"127.0.0.3", PostHead("/shutdown", 32 * kHostileMiB), "403 Forbidden", "loopback only"},
      // The agent doors tell their protocols apart by the body, but a peer
      // they refuse is refused from the head.
      {"127.0.0.2", PostHead("/mcp", 32 * kHostileMiB), "403 Forbidden", "mcp is loopback-only"},
      {"127.0.0.2", PostHead("/a2a", 32 * kHostileMiB), "403 Forbidden", "a2a is loopback-only"},
      {"127.0.0.2", PostHead("/", 32 * kHostileMiB), "403 Forbidden", "\"message\":\"loopback only\""},
      {"127.0.0.2", PostHead("/rpc", 1000), "403 Forbidden", "\"message\":\"loopback only\""},
      {"127.0.0.2", PostHead("/v1/chat/completions", kHostileMiB), "403 Forbidden", "oai-gateway is loopback-only"},
      {"127.0.0.2", PostHead("/interp", kHostileMiB), "403 Forbidden", "interp is loopback-only"},
      {"127.0.0.1", PostHead("/mcp", 1000, "Origin: http://evil.example\r\n"), "403 Forbidden",
       "\"message\":\"refused: cross-origin request\""},
      // A body in chunks is refused from the head as well: no chunk is read
      // for a peer the route turns away, nor beyond the route's limit.
      {"127.0.0.2", "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", "403 Forbidden",
       "mcp is loopback-only"},
      {"127.0.0.1", "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "2000000\r\n",
       "413 Payload Too Large", "command too large (limit 1 MiB)"},
  };
  for (const Case& c : cases) {
    platform::Socket socket = Connect(resident.port(), c.from);
    ASSERT_TRUE(socket.Valid());
    ASSERT_TRUE(platform::SendAll(socket, c.head));
    testing_server::Answer answer = testing_server::Parse(ReadUntilClosed(socket, 30000));
    EXPECT_EQ(answer.status, c.status) << c.from << " " << c.head;
    EXPECT_NE(answer.body.find(c.bodyPart), std::string::npos) << answer.body;
  }
}

// 100 peers from outside each send a whole 32 MiB body to /console/exec at
// once: the resident refuses them unread and its peak memory hardly moves.
TEST(HostilePeers, FloodOfLargeOutsideBodiesKeepsMemoryBounded) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  const std::uint64_t peakBefore = resident.Memory("VmHWM");
  ASSERT_GT(peakBefore, 0u);

  const std::string body(32 * kHostileMiB, 'x');
  std::atomic<int> refused{0}, wholeBodySent{0};
  std::vector<std::thread> peers;
  for (int i = 0; i < 100; ++i) {
    peers.emplace_back([&, i] {
      // Spread over four addresses, within what one address may hold.
      platform::Socket socket = Connect(resident.port(), "127.0.0." + std::to_string(2 + i % 4));
      if (!socket.Valid()) return;
      platform::SendAll(socket, PostHead("/console/exec?bot=cli", body.size()));
      if (platform::SendAll(socket, body)) ++wholeBodySent;
      if (ReadUntilClosed(socket, 30000).rfind("HTTP/1.1 403", 0) == 0) ++refused;
    });
  }
  for (std::thread& peer : peers) peer.join();
  // A refused peer may see its connection reset before it reads the
  // answer (it was still sending); most read the 403.
  EXPECT_GT(refused.load(), 0);
  // Nor does the drain after the answer take a whole body in: the server
  // closes after a few KiB, and the rest of each send fails.
  EXPECT_EQ(wholeBodySent.load(), 0);
  EXPECT_LT(resident.Memory("VmHWM") - peakBefore, 64 * kHostileMiB);
  EXPECT_TRUE(resident.Healthy());
}

// The 15 s limit holds for the whole request however slowly it comes, in
// the head or in the body; and after an answer a peer that keeps sending
// is cut within the drain's 2 s. All three run side by side.
TEST(HostilePeers, SlowRequestsAreCutAtTheDeadlineAndTheDrainIsBounded) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  struct Outcome {
    long long closedAfterMs = -1;
    std::string received;
  };
  Outcome slowHead, slowBody, trickle;

  // One byte a second until the server closes (45 s at most); returns what
  // it sent back and when it closed, counted from before the connection
  // (the server's deadline cannot start earlier).
  auto dribble = [&](const std::string& opening, const std::string& endless, Outcome& outcome) {
    Clock::time_point start = Clock::now();
    platform::Socket socket = Connect(resident.port(), "127.0.0.1");
    platform::SendAll(socket, opening);
    for (int i = 0; i < 45; ++i) {
      char buffer[4096];
      long n = platform::ReceiveWithin(socket, buffer, sizeof buffer, 1000);
      if (n > 0) outcome.received.append(buffer, static_cast<size_t>(n));
      if (n == 0 || !platform::SendAll(socket, endless.substr(i % endless.size(), 1))) break;
    }
    outcome.closedAfterMs = MillisecondsSince(start);
  };
  std::thread head(dribble, "GET /health HTTP/1.1\r\n", "X-Slow: 1\r\n", std::ref(slowHead));
  std::thread body(dribble, PostHead("/console/exec?bot=cli", 1000), "fsmk:nosuch", std::ref(slowBody));

  std::thread drain([&] {
    platform::Socket socket = Connect(resident.port(), "127.0.0.1");
    platform::SendAll(socket, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    trickle.received = ReadUntilClosed(socket, 30000);  // the answer, then the half-close
    Clock::time_point answered = Clock::now();
    // Keeps sending after the answer (20 s at most); the server's close
    // turns a send into an error.
    while (MillisecondsSince(answered) < 20000 && platform::SendAll(socket, "x"))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    trickle.closedAfterMs = MillisecondsSince(answered);
  });
  head.join();
  body.join();
  drain.join();

  for (const Outcome* cut : {&slowHead, &slowBody}) {
    EXPECT_EQ(cut->received, "");  // closed without an answer
    // Cut at 15 s; a starved machine may notice late, but not a request
    // that was never cut (45 s).
    EXPECT_GE(cut->closedAfterMs, 14000);
    EXPECT_LE(cut->closedAfterMs, 30000);
  }
  EXPECT_EQ(testing_server::Parse(trickle.received).status, "200 OK");
  EXPECT_LE(trickle.closedAfterMs, 10000);  // the drain's 2 s, not the 20 s an endless one would take
}

// Outside peers take every slot they may; one more from an address at its
// limit, or from anywhere once outside peers hold their total, is closed at
// once. Meanwhile mw and /health on loopback answer as usual.
TEST(HostilePeers, LoopbackIsServedWhileOutsidePeersHoldTheirMaximum) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  constexpr int kPerAddress = 32, kAddresses = 16;  // the resident's outside limits: 32 each, 512 in all

  // Holds n connections from the address; the number the server closed at
  // once is what it refused.
  auto hold = [&](const std::string& from, int n, std::vector<platform::Socket>& held) {
    for (int i = 0; i < n; ++i) held.push_back(Connect(resident.port(), from));
  };

  std::vector<platform::Socket> held;
  Clock::time_point start = Clock::now();
  hold("127.0.0.2", kPerAddress + 1, held);
  EXPECT_EQ(testing_server::ClosedAmong(held, 0, 1), 1);  // the one over the address's limit

  for (int a = 1; a < kAddresses; ++a) hold("127.0.0." + std::to_string(2 + a), kPerAddress, held);
  hold("127.0.0.200", 3, held);
  // Outside peers hold their total: three more are closed, whichever three
  // the server's accepting threads reached last.
  EXPECT_EQ(testing_server::ClosedAmong(held, 0, 4), 4);

  // Loopback: /health and a command line through the real mw, while the
  // outside connections still hold (they are cut at 15 s).
  Clock::time_point asked = Clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(resident.Healthy());
  MwRun run = resident.world().Run(resident.port(), {"fsmk:nosuch"});
  EXPECT_EQ(testing_mw::WithoutNotices(run.err), "ERROR: unknown fsmk op 'nosuch' (file|dir)\n") << run.out;
  // Served while the outside peers held their slots: they are cut 15 s after
  // `start` at the earliest, and the count below shows them still there.
  EXPECT_LT(MillisecondsSince(asked), 10000);
  EXPECT_LT(MillisecondsSince(start), 14000);
  EXPECT_EQ(testing_server::ClosedAmong(held, 0, 4), 4);
}

// Bodies from loopback up to the route's limit are read whole; after bursts
// of them the resident's memory is back near where it was before (the
// margin is the connection threads' stacks, which stay a while).
TEST(HostilePeers, BurstOfBodiesLeavesTheResidentNearItsBaseline) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  const std::string body(kHostileMiB, 'x');
  auto burst = [&](int n) {
    std::atomic<int> read{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < n; ++i) {
      clients.emplace_back([&] {
        // No caller name: refused with 400 after the body was read.
        testing_server::Answer answer = testing_server::Request(resident.port(), "POST", "/console/exec", "", body);
        if (answer.status == "400 Bad Request") ++read;
      });
    }
    for (std::thread& client : clients) client.join();
    return read.load();
  };
  const std::uint64_t baseline = resident.Memory("VmRSS");
  for (int round = 0; round < 4; ++round) EXPECT_EQ(burst(48), 48);
  // The connections' threads finish ending at their own pace on a busy
  // machine: the memory is watched until it is back, within a generous bound.
  std::uint64_t after = resident.Memory("VmRSS");
  for (const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
       after >= baseline + 8 * kHostileMiB && Clock::now() < until; after = resident.Memory("VmRSS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(after, baseline + 8 * kHostileMiB) << "baseline " << baseline << " after " << after;
}

// A local client that sends the whole of a body over the route's limit, as
// mw does with an oversize line, still reads the 413 instead of a reset.
TEST(HostilePeers, LoopbackClientSendingAnOversizeBodyReadsTheRefusal) {
  HostileResident resident;
  ASSERT_TRUE(resident.Healthy());
  const std::string body(20 * kHostileMiB, 'x');
  platform::Socket socket = Connect(resident.port(), "127.0.0.1");
  ASSERT_TRUE(platform::SendAll(socket, PostHead("/console/exec?bot=cli", body.size())));
  EXPECT_TRUE(platform::SendAll(socket, body));
  testing_server::Answer answer = testing_server::Parse(ReadUntilClosed(socket, 15000));
  EXPECT_EQ(answer.status, "413 Payload Too Large");
}
