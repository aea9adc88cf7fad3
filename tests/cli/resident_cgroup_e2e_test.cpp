// The real resident keeps what it starts in a cgroup of its own: twenty
// jobs started by a shell line that fork twice, leave their session, ignore
// SIGHUP and SIGTERM and clear their environment (found by no marker,
// session or parent) are gone within 5 s however the resident ends: a clean
// stop, its guard killed and then itself, or both killed at once (the next
// start on the data root then ends them). No cgroup folder and no record of
// it is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/cgroup_fixture.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "resident_pid.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

enum class CgroupEnding { kCleanStop, kGuardThenResident, kBothKilled };

struct CgroupEndRow {
  const char* name;
  CgroupEnding ending;
};

void PrintTo(const CgroupEndRow& row, std::ostream* out) { *out << row.name; }

// Polls the condition every 20 ms until it holds or the deadline passed.
bool HoldsBy(steady_clock::time_point deadline, const std::function<bool()>& condition) {
  while (!condition() && steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return condition();
}

class ResidentCgroupEnd : public ::testing::TestWithParam<CgroupEndRow> {
 protected:
  ~ResidentCgroupEnd() override {
    for (int pid : testing_cgroup::RunningWith("sleep " + tag_)) kill(pid, SIGKILL);
    if (resident_ > 0) {
      testing_mw::StopResident(port_, world_.conf());
      kill(resident_, SIGKILL);
      waitpid(resident_, nullptr, 0);
    }
    // Only after a failure: what the resident should have removed.
    if (!cgroup_.empty()) platform::EndCgroup(cgroup_.c_str(), kind_, 10000);
  }

  pid_t Boot() {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    return pid;
  }

  bool Serving() {
    return testing_proc::Eventually([&] { return ProbeResident(port_) == kProbeSameVersion; }, seconds(60));
  }

  // The resident's guard, -1 when it has none.
  static int GuardOf(pid_t resident) {
    const std::vector<int> guards = testing_mw::GuardsOf(resident);
    return guards.empty() ? -1 : guards[0];
  }

  bool NoJobBy(steady_clock::time_point deadline) {
    return HoldsBy(deadline, [&] { return testing_cgroup::RunningWith("sleep " + tag_).empty(); });
  }

  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t resident_ = -1;
  std::string cgroup_;  // the first resident's, and its hierarchy
  platform::CgroupKind kind_ = platform::CgroupKind::kUnified;
  // The jobs' sleep, in seconds: theirs alone among parallel tests.
  const std::string tag_ = "806" + std::to_string(port_);
};

TEST_P(ResidentCgroupEnd, LeavesNoJobAndNoCgroup) {
  if (!testing_cgroup::MachineLetsMakeCgroup()) GTEST_SKIP() << "this machine lets this account make no cgroup";
  resident_ = Boot();
  ASSERT_TRUE(Serving());
  for (const platform::CgroupPlace& place : testing_cgroup::PlacesOf(resident_))
    if (std::filesystem::path(place.folder).filename().string().rfind(
            std::string(platform::kOwnCgroupPrefix) + std::to_string(resident_) + "-", 0) == 0) {
      cgroup_ = place.folder;
      kind_ = place.kind;
    }
  const std::string cgroup = cgroup_;
  ASSERT_FALSE(cgroup.empty()) << "the resident is in no cgroup of its own";
  const std::string record =
      world_.conf() + "/.resident-cgroups/" + std::filesystem::path(cgroup).filename().string();
  EXPECT_TRUE(std::filesystem::exists(record));
  const int guard = GuardOf(resident_);
  ASSERT_GT(guard, 0);
  EXPECT_NE(testing_cgroup::FolderOf(guard, kind_), cgroup) << "the guard is inside the cgroup it ends";

  const testing_mw::MwRun run =
      world_.Run(port_, {"!python3 '" + testing_cgroup::LeavingJobsScript() + "' 20 " + tag_});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(testing_cgroup::RunningWith("sleep " + tag_).size(), 20u);

  steady_clock::time_point ended;
  switch (GetParam().ending) {
    case CgroupEnding::kCleanStop:
      ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf()));
      waitpid(resident_, nullptr, 0);
      resident_ = -1;
      ended = steady_clock::now();
      EXPECT_TRUE(testing_cgroup::RunningWith("sleep " + tag_).empty()) << "jobs outlived the clean stop";
      break;
    case CgroupEnding::kGuardThenResident: {
      kill(guard, SIGKILL);
      // Its successor is started a moment later, inside the cgroup, and
      // moves out.
      int next = -1;
      ASSERT_TRUE(testing_proc::Eventually(
          [&] {
            next = GuardOf(resident_);
            return next > 0 && next != guard && testing_cgroup::FolderOf(next, kind_) != cgroup;
          },
          seconds(60)));
      kill(resident_, SIGKILL);
      ended = steady_clock::now();
      waitpid(resident_, nullptr, 0);
      resident_ = -1;
      break;
    }
    case CgroupEnding::kBothKilled:
      kill(resident_, SIGKILL);
      kill(guard, SIGKILL);
      ended = steady_clock::now();
      waitpid(resident_, nullptr, 0);
      // Nothing of the dead resident runs to end them: the next start on
      // the data root does.
      resident_ = Boot();
      break;
  }
  EXPECT_TRUE(NoJobBy(ended + seconds(5)))
      << testing_cgroup::RunningWith("sleep " + tag_).size() << " jobs outlived " << GetParam().name;
  EXPECT_TRUE(HoldsBy(ended + seconds(5), [&] { return !std::filesystem::exists(cgroup); }))
      << cgroup << " is left";
  EXPECT_TRUE(HoldsBy(ended + seconds(5), [&] { return !std::filesystem::exists(record); })) << record << " is left";
  if (resident_ > 0) {
    EXPECT_TRUE(Serving());
  }
}

const CgroupEndRow kCgroupEndings[] = {
    {"CleanStop", CgroupEnding::kCleanStop},
    {"GuardThenResident", CgroupEnding::kGuardThenResident},
    {"BothKilledThenNextStart", CgroupEnding::kBothKilled},
};

INSTANTIATE_TEST_SUITE_P(Endings, ResidentCgroupEnd, ::testing::ValuesIn(kCgroupEndings),
                         [](const ::testing::TestParamInfo<CgroupEndRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
