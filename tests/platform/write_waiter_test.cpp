// Sends that never wait and the wait for writability, on a real loopback
// connection whose reader holds back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/write_waiter.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Connection {
  Connection() {
    platform::Socket listener = platform::BindListener(0, nullptr);
    platform::Listen(listener, nullptr);
    reader = platform::ConnectLoopback(platform::LocalPort(listener), 5000);
    writer = platform::Accept(listener).socket;
  }
  platform::Socket reader;
  platform::Socket writer;
};

TEST(WriteWaiter, AFullSocketWaitsUntilItsReaderTakesBytes) {
  Connection connection;
  const std::string block(256 * 1024, 'x');
  const std::string_view pieces[] = {"head", block, "tail"};
  long total = 0;
  long n;
  while ((n = platform::SendAvailable(connection.writer, pieces, 3)) > 0) total += n;
  ASSERT_EQ(n, platform::kWouldBlock);
  ASSERT_GT(total, 0);

  platform::WriteWaiter waiter;
  std::vector<bool> ready;
  waiter.Wait({&connection.writer}, 100, ready);
  EXPECT_EQ(ready, std::vector<bool>{false});

  // The reader drains what was sent; the socket becomes writable.
  std::thread drain([&] {
    std::string buffer(1 << 20, '\0');
    for (long got = 0, n = 1; got < total && n > 0; got += n)
      n = platform::Receive(connection.reader, buffer.data(), buffer.size());
  });
  const Clock::time_point start = Clock::now();
  while (!(ready.size() == 1 && ready[0]) && Clock::now() - start < std::chrono::seconds(60))
    waiter.Wait({&connection.writer}, 1000, ready);
  drain.join();
  EXPECT_TRUE(ready[0]);
  EXPECT_GT(platform::SendAvailable(connection.writer, pieces, 1), 0);

  // A socket shut down is reported ready, and its send fails.
  platform::ShutdownBoth(connection.writer);
  waiter.Wait({&connection.writer}, 1000, ready);
  EXPECT_TRUE(ready[0]);
  EXPECT_EQ(platform::SendAvailable(connection.writer, pieces, 1), -1);
}

TEST(WriteWaiter, WakeEndsAWaitWithoutLimitOnceAndEarly) {
  platform::WriteWaiter waiter;
  std::vector<bool> ready;
  // A wake before the wait is kept for it.
  waiter.Wake();
  const Clock::time_point start = Clock::now();
  waiter.Wait({}, -1, ready);
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    waiter.Wake();
  });
  waiter.Wait({}, -1, ready);
  waker.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  // Consumed: the next wait runs to its limit.
  const Clock::time_point quiet = Clock::now();
  waiter.Wait({}, 150, ready);
  EXPECT_GE(Clock::now() - quiet, std::chrono::milliseconds(140));
}

}  // namespace
