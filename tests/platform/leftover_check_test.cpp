// The suite's last test (tests/leftover_processes.sh) beside residents that
// are not a test's: a cgroup named after a resident no process here is (a
// resident in another pid namespace names its cgroup with the pids it
// sees there) stays while a guard holds it, as the product's own sweep
// leaves it; a cgroup no guard holds and that holds a process carrying the
// run's mark is ended and reported. The script runs for real, looking only
// below a cgroup folder of this test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../configurator/run_program.h"
#include "cgroup_fixture.h"
#include "process_scan.h"

namespace {

using testing_cgroup::TestCgroup;

// Starts "sleep 300" inside the cgroup folder with exactly the environment
// entry given; with `hold`, it holds the folder's flock as a guard does.
// The pid, or -1.
pid_t SleeperIn(const std::string& folder, const std::string& entry, bool hold) {
  const std::string procs = folder + "/cgroup.procs";
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!platform::MoveSelfToCgroup(procs.c_str())) _exit(125);
    if (hold) {
      const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY);  // kept across the exec
      if (held < 0 || flock(held, LOCK_EX) != 0) _exit(124);
    }
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
    char* const envp[] = {const_cast<char*>(entry.c_str()), nullptr};
    execve("/bin/sleep", argv, envp);
    _exit(127);
  }
  return child;
}

bool LeftoverSleeping(pid_t pid) { return testing_proc::CommandLineOf(pid).rfind("sleep", 0) == 0; }

// Whether someone holds the folder's flock (a probe that lets go at once).
bool LeftoverHeld(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

void EndSleeper(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(LeftoverCheck, EndsOnlyWhatNoGuardHoldsOrATestStarted) {
  std::unique_ptr<TestCgroup> place;
  for (platform::CgroupKind kind : {platform::CgroupKind::kUnified, platform::CgroupKind::kFreezer}) {
    place = std::make_unique<TestCgroup>(kind);
    if (!place->path().empty()) break;
  }
  if (place->path().empty()) GTEST_SKIP() << "this account can make no cgroup here";
  // Names of residents that no process here is: pids beyond any pid_max.
  const std::string self = std::to_string(getpid());
  const std::string guarded = place->path() + "/Marrowin-999999999-" + self;
  const std::string left = place->path() + "/Marrowin-999999998-" + self;
  const std::string mark = "MW_TEST_RUN=" + place->path();
  const std::vector<std::string> check = {"/bin/bash", std::string(MW_SOURCE_DIR) + "/tests/leftover_processes.sh",
                                          mark, place->path()};
  const configurator_testing::Environment env = {{"PATH", "/usr/bin:/bin"}};

  ASSERT_EQ(mkdir(guarded.c_str(), 0755), 0);
  const pid_t guard = SleeperIn(guarded, "NOT_A_TEST=1", true);
  ASSERT_GT(guard, 0);
  ASSERT_TRUE(testing_proc::Eventually([&] { return LeftoverSleeping(guard) && LeftoverHeld(guarded); },
                                       std::chrono::seconds(30)));
  const configurator_testing::ProgramRun quiet = configurator_testing::RunProgram(check, env, "/");
  EXPECT_EQ(quiet.exitCode, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out, "no process started by a test is left\nno cgroup of a resident that is gone is left\n");
  EXPECT_TRUE(std::filesystem::exists(guarded));
  EXPECT_TRUE(LeftoverSleeping(guard)) << "a resident the test did not start was ended";

  ASSERT_EQ(mkdir(left.c_str(), 0755), 0);
  const pid_t marked = SleeperIn(left, mark, false);
  ASSERT_GT(marked, 0);
  ASSERT_TRUE(testing_proc::Eventually([&] { return LeftoverSleeping(marked); }, std::chrono::seconds(30)));
  const configurator_testing::ProgramRun loud = configurator_testing::RunProgram(check, env, "/");
  EXPECT_EQ(loud.exitCode, 1) << loud.out << loud.err;
  EXPECT_NE(loud.out.find("processes started by tests are still running"), std::string::npos) << loud.out;
  EXPECT_NE(loud.out.find("cgroups of residents that are gone are still there after 10 s:\n" + left + ": "),
            std::string::npos)
      << loud.out;
  EXPECT_EQ(loud.out.find(guarded), std::string::npos) << loud.out;
  EXPECT_FALSE(std::filesystem::exists(left));
  EXPECT_TRUE(std::filesystem::exists(guarded));
  EXPECT_TRUE(LeftoverSleeping(guard));
  EndSleeper(marked);
  EndSleeper(guard);
}

}  // namespace
