// One resident per port: the claim is a lock that another process sees,
// and the headless tray loop ends on the shutdown event.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../platform/temp_folder.h"
#include "cli/single_instance.h"
#include "platform/signals.h"
#include "stand_in.h"

namespace {

// The claims of one test in a lock folder of its own: a holder that dies
// leaves its lock file for the next holder to remove, never in the
// account's own folder.
struct InstanceWorld {
  testing_files::TempFolder runtime;
  testing_files::EnvGuard env;
  InstanceWorld() { env.Set("XDG_RUNTIME_DIR", runtime.path()); }
};

}  // namespace

TEST(SingleInstance, ClaimHeldByAnotherProcessIsRefused) {
  InstanceWorld world;
  std::uint32_t port = testing_client::FreePort();
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    char byte = ClaimResidentInstance(port).outcome == InstanceClaim::kClaimed ? '1' : '0';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char claimed = 0;
  ASSERT_EQ(read(ready[0], &claimed, 1), 1);
  EXPECT_EQ(claimed, '1');

  EXPECT_EQ(ClaimResidentInstance(port).outcome, InstanceClaim::kHeldElsewhere);
  EXPECT_EQ(ClaimResidentInstance(port + 1).outcome, InstanceClaim::kClaimed);  // another port is another resident
  ReleaseResidentInstance();

  (void)!write(release[1], "x", 1);
  waitpid(child, nullptr, 0);
  // The kernel let go of the dead holder's lock.
  EXPECT_EQ(ClaimResidentInstance(port).outcome, InstanceClaim::kClaimed);
  ReleaseResidentInstance();
}

TEST(SingleInstance, TrayLoopEndsOnShutdownAndReleasesTheClaim) {
  InstanceWorld world;
  std::uint32_t port = testing_client::FreePort();
  platform::ClearShutdown();
  ASSERT_EQ(ClaimResidentInstance(port).outcome, InstanceClaim::kClaimed);
  std::thread tray([] { RunTrayLoop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  platform::RequestShutdown();
  tray.join();
  // Released: a child process can claim the port now.
  pid_t child = fork();
  if (child == 0) _exit(ClaimResidentInstance(port).outcome == InstanceClaim::kClaimed ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  platform::ClearShutdown();
}
