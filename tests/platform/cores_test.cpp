#include "platform/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

namespace {

// The count follows the thread's affinity mask, whatever the machine has:
// each row holds the thread to that many of the CPUs it may use now.
TEST(UsableCores, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  ASSERT_EQ(platform::UsableCores(), cpus.size());

  for (const std::size_t held : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
    if (held > cpus.size()) continue;
    std::size_t seen = 0;
    std::thread([&] {
      cpu_set_t narrowed;
      CPU_ZERO(&narrowed);
      for (std::size_t i = 0; i < held; ++i) CPU_SET(cpus[i], &narrowed);
      ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
      seen = platform::UsableCores();
    }).join();
    EXPECT_EQ(seen, held) << "held to " << held << " of " << cpus.size();
  }
}

}  // namespace
