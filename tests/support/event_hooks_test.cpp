#include "support/event_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

TEST(EventHooks, EmptyHooksDoNothing) {
  FireVersionHook("cli", "a.txt", 2, 3);
  FireFileStateHook("cli", "/d", "a.txt", true, 2, 3);
  FireIngestHook("/d", "a.txt", 1, 1, 1, 1);
  FireLockGrantHook("bob", "a.txt");
  FireTaskStepHook("t", "l", 1, "s", "start", "");
  FireWorkerStageHook("inprogress", "t", "s", 0, 1, "x");
  FireWorkerDivideHook("t", "s", 1, 2, "d");
}

TEST(EventHooks, FiringPassesArgumentsAndInstallReplaces) {
  std::vector<std::tuple<std::string, std::string, int, int>> first, second;
  InstallVersionHook([&](const std::string& a, const std::string& p, int prev, int next) {
    first.emplace_back(a, p, prev, next);
  });
  FireVersionHook("cli", "a.txt", 2, 3);
  InstallVersionHook([&](const std::string& a, const std::string& p, int prev, int next) {
    second.emplace_back(a, p, prev, next);
  });
  FireVersionHook("external", "b.txt", 0, 1);
  InstallVersionHook(nullptr);
  FireVersionHook("cli", "c.txt", 1, 2);

  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], std::make_tuple(std::string("cli"), std::string("a.txt"), 2, 3));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0], std::make_tuple(std::string("external"), std::string("b.txt"), 0, 1));
}

TEST(EventHooks, ReplacedCallableIsDestroyed) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  InstallLockGrantHook([token](const std::string&, const std::string&) {});
  token.reset();
  EXPECT_FALSE(watch.expired());
  InstallLockGrantHook(nullptr);
  EXPECT_TRUE(watch.expired());
}

// Installing while other threads fire must never expose a half-made callable
// nor destroy one that is running (the sanitizer builds catch both).
TEST(EventHooks, InstallingWhileFiringIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> firers;
  for (int i = 0; i < 4; ++i) {
    firers.emplace_back([&] {
      while (!stop.load()) FireLockGrantHook("h", "p");
    });
  }
  for (int i = 0; i < 2000; ++i) {
    auto payload = std::make_shared<std::vector<int>>(16, i);
    InstallLockGrantHook([payload, &calls](const std::string&, const std::string&) {
      calls += static_cast<long>(payload->size());
    });
  }
  stop = true;
  for (auto& t : firers) t.join();
  InstallLockGrantHook(nullptr);
  EXPECT_EQ(calls.load() % 16, 0);
}

}  // namespace
