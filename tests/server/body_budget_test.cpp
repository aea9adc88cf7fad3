// The ceiling on request bodies held at once: outside peers get their share
// or an immediate no; loopback peers wait for room until their deadline.
#include <gtest/gtest.h>

#include <thread>

#include "server/body_budget.h"

using Clock = std::chrono::steady_clock;

TEST(BodyBudget, OutsidePeersGetTheirShareLoopbackWaitsForRoom) {
  BodyBudget budget(100, 30);
  const Clock::time_point now = Clock::now();
  BodyBudget::Hold a, b, c, d;

  EXPECT_TRUE(budget.Reserve(20, false, now, a));
  EXPECT_FALSE(budget.Reserve(11, false, now + std::chrono::seconds(5), b));  // share spent: no wait
  EXPECT_TRUE(budget.Reserve(10, false, now, b));
  EXPECT_TRUE(budget.Reserve(70, true, now, c));
  EXPECT_EQ(budget.InUse(), 100u);
  EXPECT_EQ(budget.OutsideInUse(), 30u);
  EXPECT_FALSE(budget.Reserve(101, true, now + std::chrono::seconds(5), d));  // could never fit
  EXPECT_FALSE(budget.Reserve(1, true, Clock::now() + std::chrono::milliseconds(50), d));  // full: waits, then no

  // Room made while a loopback peer waits is handed to it.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c = BodyBudget::Hold();
  });
  EXPECT_TRUE(budget.Reserve(60, true, Clock::now() + std::chrono::seconds(5), d));
  release.join();
  EXPECT_EQ(budget.InUse(), 90u);

  // Holds give back what they took when they die or are moved over.
  a = std::move(b);
  EXPECT_EQ(budget.OutsideInUse(), 10u);
  a = BodyBudget::Hold();
  d = BodyBudget::Hold();
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.OutsideInUse(), 0u);
}

// A body in chunks grows one hold chunk by chunk; the hold gives all of it
// back at once, and a chunk without room leaves what was held.
TEST(BodyBudget, ReserveMoreGrowsOneHold) {
  BodyBudget budget(100, 30);
  const Clock::time_point now = Clock::now();
  BodyBudget::Hold chunks;
  EXPECT_TRUE(budget.ReserveMore(10, false, now, chunks));
  EXPECT_TRUE(budget.ReserveMore(15, false, now, chunks));
  EXPECT_EQ(budget.OutsideInUse(), 25u);
  EXPECT_FALSE(budget.ReserveMore(6, false, now, chunks));  // past the outside share
  EXPECT_EQ(budget.OutsideInUse(), 25u);
  EXPECT_TRUE(budget.ReserveMore(5, false, now, chunks));
  EXPECT_EQ(budget.InUse(), 30u);
  chunks = BodyBudget::Hold();
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.OutsideInUse(), 0u);
}
