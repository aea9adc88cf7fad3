// Orphans that cleared their environment and left their session, started by
// a shell line or a terminal job of the real resident, come back to the
// resident (their child subreaper): a clean stop and kill -9 both end them,
// one that ignores SIGHUP and SIGTERM too, and those that end by themselves
// leave no zombie. No marker finds them, so the test kills what it started.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "resident_pid.h"

namespace {

using std::chrono::seconds;

// Running processes whose command line holds the text and whose
// environment is empty: the orphans of one test.
std::vector<int> OrphansWith(const std::string& text) {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses()) {
    if (info.state == 'Z') continue;
    if (testing_proc::CommandLineOf(info.pid).find(text) != std::string::npos &&
        testing_proc::EnvironmentOf(info.pid).empty())
      found.push_back(info.pid);
  }
  return found;
}

// Whether the process holds a pidfd of the pid (/proc/<holder>/fdinfo).
bool HoldsPidfdOf(int holder, int pid) {
  std::error_code error;
  const std::string folder = "/proc/" + std::to_string(holder) + "/fdinfo";
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line))
      if (line == "Pid:\t" + std::to_string(pid)) return true;
  }
  return false;
}

class ResidentOrphans : public ::testing::Test {
 protected:
  ~ResidentOrphans() override {
    for (int pid : OrphansWith(tag_)) kill(pid, SIGKILL);
    if (resident_ > 0) {
      kill(resident_, SIGKILL);
      waitpid(resident_, nullptr, 0);
    }
  }

  void Boot() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    resident_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port_) == kProbeSameVersion; }, seconds(60)));
  }

  // A shell line through the real mw; returns once it answered.
  void Line(const std::string& line) {
    const testing_mw::MwRun run = world_.Run(port_, {"!" + line});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  }

  // The resident's guard, -1 when it has none.
  int Guard() const {
    const std::vector<int> guards = testing_mw::GuardsOf(resident_);
    return guards.empty() ? -1 : guards[0];
  }

  bool NoneLeftBy(std::chrono::steady_clock::time_point until) {
    while (!OrphansWith(tag_).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return OrphansWith(tag_).empty();
  }

  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t resident_ = -1;
  // In the orphans' command lines: theirs alone among parallel tests.
  const std::string tag_ = "905" + std::to_string(port_);
};

enum class OrphanEnding { kShutdownRoute, kKillNine };

struct OrphanRow {
  const char* name;
  OrphanEnding ending;
};

void PrintTo(const OrphanRow& row, std::ostream* out) { *out << row.name; }

class ResidentOrphanEnd : public ResidentOrphans, public ::testing::WithParamInterface<OrphanRow> {};

TEST_P(ResidentOrphanEnd, EndsOrphansOfShellLinesAndTerminals) {
  Boot();
  ASSERT_GT(resident_, 0);
  // A terminal's job whose parent ends at once: it comes back later than
  // the line's, with nothing to wait for but the resident's own look.
  const std::string opened = testing_server::Request(port_, "POST", "/term/open", "", "sh").body;
  const std::size_t at = opened.find("\"id\":\"");
  ASSERT_NE(at, std::string::npos) << opened;
  const std::string id = opened.substr(at + 6, opened.find('"', at + 6) - at - 6);
  ASSERT_EQ(testing_server::Request(port_, "POST", "/term/send?id=" + id, "",
                                    "(env -i setsid sleep " + tag_ + "1 >/dev/null 2>&1 &)")
                .status,
            "200 OK");
  ASSERT_TRUE(testing_proc::Eventually(
      [&] {
        const std::vector<int> found = OrphansWith(tag_ + "1");
        return found.size() == 1 && HoldsPidfdOf(Guard(), found[0]);
      },
      seconds(30)))
      << "the terminal's orphan never reached the guard";
  // The line's: a plain one and one that ignores SIGHUP and SIGTERM. The
  // line waits until both left its session (what stays in it ends with
  // the line); the resident ends right after the line answered.
  const std::string left = world_.work() + "/left" + tag_;
  Line("(env -i setsid sh -c 'touch " + left + "2; exec sleep " + tag_ + "2' >/dev/null 2>&1 &); " +
       "(env -i setsid sh -c 'trap \"\" HUP TERM; touch " + left + "3; exec sleep " + tag_ + "3' >/dev/null 2>&1 &); " +
       "while [ ! -e " + left + "2 ] || [ ! -e " + left + "3 ]; do sleep 0.02; done");
  const auto ended = std::chrono::steady_clock::now();
  if (GetParam().ending == OrphanEnding::kShutdownRoute) {
    EXPECT_TRUE(testing_mw::StopResident(port_, world_.conf()));
  } else {
    kill(resident_, SIGKILL);
  }
  ASSERT_TRUE(testing_proc::Eventually([&] { return waitpid(resident_, nullptr, WNOHANG) == resident_; }, seconds(30)));
  resident_ = -1;
  if (GetParam().ending == OrphanEnding::kShutdownRoute) {
    // The stop ends them before the resident's process is gone.
    EXPECT_TRUE(OrphansWith(tag_).empty()) << OrphansWith(tag_).size() << " orphans outlived the clean stop";
  }
  EXPECT_TRUE(NoneLeftBy(ended + seconds(5)))
      << OrphansWith(tag_).size() << " orphans outlived " << GetParam().name;
}

const OrphanRow kOrphanEndings[] = {
    {"ShutdownRoute", OrphanEnding::kShutdownRoute},
    {"KillNine", OrphanEnding::kKillNine},
};

INSTANTIATE_TEST_SUITE_P(Endings, ResidentOrphanEnd, ::testing::ValuesIn(kOrphanEndings),
                         [](const ::testing::TestParamInfo<OrphanRow>& info) { return std::string(info.param.name); });

TEST_F(ResidentOrphans, OrphansThatEndLeaveNoZombie) {
  Boot();
  ASSERT_GT(resident_, 0);
  testing_mw::ResidentGuard stop(port_, world_.conf());
  // Fifty at once, each ending when the file appears; the line waits until
  // all of them left its session.
  const std::string file = world_.work() + "/go" + tag_;
  const std::string left = world_.work() + "/left" + tag_;
  Line("mkdir " + left + "; i=0; while [ $i -lt 50 ]; do (env -i setsid sh -c 'touch " + left + "/$$; while [ ! -e " +
       file + " ]; do sleep 0.05; done' >/dev/null 2>&1 &); i=$((i+1)); done; " +
       "while [ $(ls " + left + " | wc -l) -lt 50 ]; do sleep 0.02; done");
  ASSERT_TRUE(testing_proc::Eventually(
      [&] {
        std::size_t adopted = 0;
        for (int pid : OrphansWith(file)) {
          testing_proc::ProcInfo info;
          if (testing_proc::ReadInfo(pid, info) && info.ppid == resident_) ++adopted;
        }
        return adopted == 50;
      },
      seconds(30)))
      << "not every orphan came back to the resident";
  std::ofstream(file) << "";
  ASSERT_TRUE(testing_proc::Eventually([&] { return OrphansWith(file).empty(); }, seconds(30)));
  EXPECT_TRUE(testing_proc::Eventually([&] { return testing_proc::ZombieChildrenOf(resident_).empty(); }, seconds(30)))
      << testing_proc::ZombieChildrenOf(resident_).size() << " zombies under the resident";
}

}  // namespace
